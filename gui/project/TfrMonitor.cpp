/*
 * Builds and moves the sliding monitor panel: a fixed-height caption with a close box over the
 * port observer, stretched across the workspace's full width. Toggle flips fShown, tells
 * ShownChanged and slides the panel with a position animation. Place and the caption drag both set
 * fHeight, which the next slide-in reuses.
 */
#include "gui/project/TfrMonitor.h"

#include "gui/tools/TfrPortObserver.h"
#include "gui/widgets/TzDragHandle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int AnimMs = 250;
constexpr int CaptionHeight = 28; // px

} // namespace

TfrMonitor::TfrMonitor(QWidget *workspace) : QFrame(workspace), fWorkspace(workspace) {
    setObjectName(QStringLiteral("panMonitor"));
    setProperty("floating", true);
    auto *ml = new QVBoxLayout(this);
    ml->setContentsMargins(1, 1, 1, 1);
    ml->setSpacing(0);
    fCaption = new QWidget(this);
    fCaption->setProperty("titleStrip", true);
    fCaption->setAttribute(Qt::WA_StyledBackground);
    fCaption->setFixedHeight(CaptionHeight);
    fCaption->setCursor(Qt::SizeVerCursor);
    auto *cl = new QHBoxLayout(fCaption);
    cl->setContentsMargins(10, 0, 4, 0);
    cl->addWidget(new QLabel(QStringLiteral("Мониторинг порта"), fCaption), 1);
    fClose = new QToolButton(fCaption);
    fClose->setText(QStringLiteral("X"));
    fClose->setProperty("closeBox", true);
    cl->addWidget(fClose);
    ml->addWidget(fCaption);
    fObserver = new TfrPortObserver(this);
    ml->addWidget(fObserver, 1);
    // The caption drags the panel up and down; it always reaches the workspace's bottom.
    auto *drag = new TzDragHandle(this, {fCaption});
    drag->Place = [this](const QPoint &wanted) {
        const int h = fWorkspace->height();
        // The top stays between 40 px and one caption height above the bottom, so the caption
        // can't leave the workspace; a 600 px workspace allows tops 40..572, that is heights
        // 560..28.
        const int top = std::clamp(wanted.y(), 40, std::max(40, h - CaptionHeight));
        fHeight = h - top;
        setGeometry(0, top, fWorkspace->width(), fHeight);
    };
    // Only a shown panel slides out; a click during a slide-out does nothing.
    connect(fClose, &QToolButton::clicked, this, [this] {
        if (fShown) Toggle();
    });
    hide();
}

void TfrMonitor::Place() {
    const int h = fWorkspace->height();
    // The first placement takes a third of the workspace, at least 160 px: 200 px of 600.
    if (fHeight <= 0) fHeight = std::max(h / 3, 160);
    // Kept between one caption height and the workspace less 40 px, the same limits the drag
    // keeps.
    fHeight = std::clamp(fHeight, CaptionHeight, std::max(CaptionHeight, h - 40));
    // During a slide the geometry is left to the animation, so a resize doesn't make the panel
    // jump.
    if (!fAnim || fAnim->state() != QAbstractAnimation::Running)
        setGeometry(0, fShown ? h - fHeight : h, fWorkspace->width(), fHeight);
}

void TfrMonitor::animate(int toTop, bool hideAfter) {
    // Stopping the old slide deletes it (it runs DeleteWhenStopped), which clears fAnim; a stopped
    // slide emits no finished, so an interrupted slide-out does not hide the panel.
    if (fAnim) fAnim->stop();
    auto *anim = new QPropertyAnimation(this, "pos", this);
    anim->setDuration(AnimMs);
    anim->setStartValue(pos());
    anim->setEndValue(QPoint(0, toTop));
    if (hideAfter) connect(anim, &QPropertyAnimation::finished, this, &QWidget::hide);
    fAnim = anim;
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

void TfrMonitor::Toggle() {
    const int h = fWorkspace->height();
    fShown = !fShown;
    emit ShownChanged(fShown);
    if (fShown) {
        Place();
        // Starts just below the workspace so that it slides in from the bottom.
        setGeometry(0, h, fWorkspace->width(), fHeight);
        show();
        raise();
        animate(h - fHeight, false);
    } else {
        animate(h, true);
    }
}
