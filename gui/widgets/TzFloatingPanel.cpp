/*
 * Builds a floating frame from a title strip and a body, and keeps it draggable and sized to its
 * content. A TzDragHandle on the strip and caption moves the panel through a Place function that
 * clamps it inside the parent, and raises it on each press. The panel starts hidden and ShowAt
 * sizes, places, shows and raises it. While fFitsContent is set, each layout request on a visible
 * panel resizes it again.
 */
#include "gui/widgets/TzFloatingPanel.h"

#include "gui/widgets/TzDragHandle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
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
    // Dragged by the title strip, kept where its title can still be reached.
    auto *drag = new TzDragHandle(this, {fTitle, fCaption});
    // With no parent Place does nothing, so the panel cannot be dragged. In an 800×600 parent a
    // panel 300 wide may go from x -240 to 739, which keeps at least 60 pixels of it visible. y
    // runs from 0 to 569, which keeps the 30-pixel strip inside the parent; the max keeps that
    // range valid when the parent is shorter than the strip.
    drag->Place = [this](const QPoint &wanted) {
        if (!parentWidget()) return;
        const QRect area = parentWidget()->rect();
        move(std::clamp(wanted.x(), area.left() - width() + 60, area.right() - 60),
             std::clamp(wanted.y(), area.top(), std::max(area.top(), area.bottom() - fTitle->height())));
    };
    // A pressed panel comes above its sibling panels.
    connect(drag, &TzDragHandle::Pressed, this, &QWidget::raise);
    connect(drag, &TzDragHandle::DoubleClicked, this, &TzFloatingPanel::TitleDoubleClicked);
    outer->addWidget(fTitle);

    fBody = new QWidget(this);
    fBodyLayout = new QVBoxLayout(fBody);
    fBodyLayout->setContentsMargins(10, 10, 10, 10);
    fBodyLayout->setSpacing(6);
    outer->addWidget(fBody, 1);
    // Hidden until ShowAt.
    hide();
}

void TzFloatingPanel::ShowAt(const QPoint &pos) {
    // The panel is sized to its content before it is placed and shown.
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
