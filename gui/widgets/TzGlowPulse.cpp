/*
 * Attaches a named drop-shadow effect to a widget and animates its blur radius from 4 to 22 and
 * back, forever. Start replaces whatever effect the widget had. Stop and IsRunning act only on an
 * effect carrying this name. The animation is a child of the effect, so removing the effect frees
 * both.
 */
#include "gui/widgets/TzGlowPulse.h"

#include <QGraphicsDropShadowEffect>
#include <QPropertyAnimation>
#include <QWidget>

namespace {
const char *const EffectName = "TzGlowPulse";
}

namespace TzGlowPulse {

void Start(QWidget *widget, const QColor &colour, int halfCycleMs) {
    if (!widget) return;
    Stop(widget);
    auto *effect = new QGraphicsDropShadowEffect(widget);
    effect->setObjectName(QString::fromLatin1(EffectName));
    effect->setOffset(0, 0);
    effect->setColor(colour);
    effect->setBlurRadius(4);
    widget->setGraphicsEffect(effect); // the widget owns it from here
    auto *anim = new QPropertyAnimation(effect, "blurRadius", effect);
    // A halfCycleMs of 500 gives a 1000 ms loop whose peak of 22 falls at 500 ms.
    anim->setDuration(2 * halfCycleMs);
    anim->setKeyValueAt(0, 4.0);
    anim->setKeyValueAt(0.5, 22.0);
    anim->setKeyValueAt(1, 4.0);
    anim->setLoopCount(-1);
    anim->start();
}

void Stop(QWidget *widget) {
    if (IsRunning(widget)) widget->setGraphicsEffect(nullptr); // deletes the effect and its animation
}

bool IsRunning(const QWidget *widget) {
    return widget && widget->graphicsEffect() &&
           widget->graphicsEffect()->objectName() == QLatin1String(EffectName);
}

} // namespace TzGlowPulse
