/*
 * Runs the blink overlay. BlinkControl replaces any running blink on the control with a new child
 * widget. A 75 ms timer calls tick, which shows and hides the widget, counts the blinks down and
 * finally deletes it. The event filter keeps the widget on the control's rectangle, and paintEvent
 * draws the glow.
 */
#include "gui/widgets/TzBlinker.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

TzBlinker *TzBlinker::BlinkControl(QWidget *control, QRgb colour, int count) {
    if (!control || count < 1) return nullptr;
    // Find skips a blinker that has finished, so one already waiting for deleteLater is not
    // deleted twice.
    delete Find(control);
    return new TzBlinker(control, colour, count);
}

TzBlinker *TzBlinker::Find(const QWidget *control) {
    if (!control) return nullptr;
    const auto blinkers = control->findChildren<TzBlinker *>(QString(), Qt::FindDirectChildrenOnly);
    for (TzBlinker *b : blinkers)
        if (!b->fDone) return b;
    return nullptr;
}

TzBlinker::TzBlinker(QWidget *control, QRgb colour, int count)
    : QWidget(control), fControl(control), fColour(colour), fCounter(count) {
    setObjectName(QStringLiteral("TzBlinker"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(control->rect());
    control->installEventFilter(this);
    hide();
    fTimer.setInterval(HalfBlinkMs);
    connect(&fTimer, &QTimer::timeout, this, &TzBlinker::tick);
    fTimer.start();
}

// Two ticks make one blink. With count 2 the ticks run lit, dark (1 left), lit, dark (0 left); the
// fifth tick, at 375 ms, ends it.
void TzBlinker::tick() {
    if (fCounter > 0) {
        fLit = !fLit;
        if (!fLit) --fCounter;
        if (fLit) {
            // The blinker is refitted and raised on each lit phase, so siblings added or raised
            // since the last blink do not cover it.
            setGeometry(parentWidget()->rect());
            raise();
            show();
        } else {
            hide();
        }
        return;
    }
    fTimer.stop();
    fLit = false;
    // Marked done so Find ignores it while deletion is pending.
    fDone = true;
    hide();
    emit Finished();
    deleteLater();
}

bool TzBlinker::eventFilter(QObject *watched, QEvent *event) {
    if (watched == fControl && event->type() == QEvent::Resize) setGeometry(fControl->rect());
    return QWidget::eventFilter(watched, event);
}

void TzBlinker::paintEvent(QPaintEvent *) {
    // An inner glow: rings that fade from the edge inwards.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    constexpr int rings = 6;
    for (int i = 0; i < rings; ++i) {
        QColor c = QColor::fromRgba(fColour);
        // Alpha fades inwards: ring 0 is 0.95, ring 3 is 0.475, ring 5 is about 0.16. The 0.75
        // inset keeps the 1.5-wide pen inside the edge.
        c.setAlphaF(0.95 * (1.0 - double(i) / rings));
        p.setPen(QPen(c, 1.5));
        p.setBrush(Qt::NoBrush);
        const qreal inset = 0.75 + i;
        p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 3, 3);
    }
}
