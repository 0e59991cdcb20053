/*
 * Paints twelve fading spokes and turns them one step per timer tick. showEvent starts the timer
 * and hideEvent stops it, so it ticks only while the widget is shown. Each tick advances fStep
 * modulo 12 and repaints.
 */
#include "gui/widgets/TzBusySpinner.h"

#include <QPainter>

TzBusySpinner::TzBusySpinner(QWidget *parent, int size) : QWidget(parent) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    fTimer.setInterval(StepMs);
    connect(&fTimer, &QTimer::timeout, this, [this] {
        fStep = (fStep + 1) % 12;
        update();
    });
}

void TzBusySpinner::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    const double r = std::min(width(), height()) / 2.0;
    // Twelve spokes, the leading one brightest and the others fading behind it.
    for (int i = 0; i < 12; ++i) {
        QColor c(0x2A, 0x8F, 0xD4);
        // Spoke fStep is the faintest and spoke fStep-1 the brightest. With fStep 3, spoke 3 gets
        // (3+12-3)%12 = 0, alpha 0.15; spoke 2 gets 11, alpha 1.0.
        c.setAlphaF(0.15 + 0.85 * ((i + 12 - fStep) % 12) / 11.0);
        p.setPen(QPen(c, std::max(1.5, r / 5), Qt::SolidLine, Qt::RoundCap));
        p.save();
        p.rotate(30.0 * i);
        p.drawLine(QPointF(0, -r * 0.45), QPointF(0, -r * 0.9));
        p.restore();
    }
}

void TzBusySpinner::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    fTimer.start();
}

void TzBusySpinner::hideEvent(QHideEvent *event) {
    fTimer.stop();
    QWidget::hideEvent(event);
}
