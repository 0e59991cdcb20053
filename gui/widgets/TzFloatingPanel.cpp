#include "gui/widgets/TzFloatingPanel.h"

#include "gui/widgets/TzMouseEvent.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

TzFloatingPanel::TzFloatingPanel(const QString &caption, QWidget *parent, bool closeBox) : QFrame(parent) {
    setProperty("floating", true);
    setAttribute(Qt::WA_StyledBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, 1, 1, 1);
    outer->setSpacing(0);

    fTitle = new QWidget(this);
    fTitle->setProperty("titleStrip", true);
    fTitle->setAttribute(Qt::WA_StyledBackground);
    fTitle->setFixedHeight(30);
    auto *tl = new QHBoxLayout(fTitle);
    tl->setContentsMargins(10, 0, 2, 0);
    fCaption = new QLabel(caption, fTitle);
    tl->addWidget(fCaption, 1);
    if (closeBox) {
        fClose = new QToolButton(fTitle);
        fClose->setText(QStringLiteral("X"));
        fClose->setProperty("closeBox", true);
        fClose->setCursor(Qt::PointingHandCursor);
        tl->addWidget(fClose);
        connect(fClose, &QToolButton::clicked, this, &TzFloatingPanel::CloseRequested);
    }
    fTitle->installEventFilter(this);
    fCaption->installEventFilter(this);
    outer->addWidget(fTitle);

    fBody = new QWidget(this);
    fBodyLayout = new QVBoxLayout(fBody);
    fBodyLayout->setContentsMargins(10, 10, 10, 10);
    fBodyLayout->setSpacing(6);
    outer->addWidget(fBody, 1);
    hide();
}

void TzFloatingPanel::ShowAt(const QPoint &pos) {
    adjustSize();
    move(pos);
    show();
    raise();
}

bool TzFloatingPanel::event(QEvent *event) {
    const bool done = QFrame::event(event);
    // A panel is in no layout: nothing else gives it room when its content grows, and its
    // rows would be pushed over each other.
    if (event->type() == QEvent::LayoutRequest && fFitsContent && isVisible()) adjustSize();
    return done;
}

bool TzFloatingPanel::eventFilter(QObject *watched, QEvent *event) {
    QMouseEvent *me = AsMouseEvent(event);
    if ((watched != fTitle && watched != fCaption) || !me) return QFrame::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        if (me->button() == Qt::LeftButton) {
            fDragging = true;
            fDragOffset = me->globalPosition().toPoint() - pos();
            raise();
            return true;
        }
        break;
    }
    case QEvent::MouseMove:
        if (fDragging && parentWidget()) {
            QPoint p = me->globalPosition().toPoint() - fDragOffset;
            const QRect area = parentWidget()->rect();
            p.setX(std::clamp(p.x(), area.left() - width() + 60, area.right() - 60));
            p.setY(std::clamp(p.y(), area.top(), std::max(area.top(), area.bottom() - fTitle->height())));
            move(p);
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        fDragging = false;
        break;
    case QEvent::MouseButtonDblClick:
        emit TitleDoubleClicked();
        return true;
    default:
        break;
    }
    return QFrame::eventFilter(watched, event);
}
