#include "gui/widgets/TzBusySpinner.h"

#include <QPainter>

TzBusySpinner::TzBusySpinner(QWidget *parent, int size) : QWidget(parent) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    fTimer.setInterval(StepMs);
    connect(&fTimer, &QTimer::timeout, this, [this] {
        fAngle = (fAngle + 30) % 360;
        update();
    });
    hide();
}

void TzBusySpinner::SetSpinning(bool on) {
    setVisible(on);
}

void TzBusySpinner::showEvent(QShowEvent *) {
    fTimer.start();
}

void TzBusySpinner::hideEvent(QHideEvent *) {
    fTimer.stop();
}

void TzBusySpinner::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = width() * 0.14;
    const QRectF r = QRectF(rect()).adjusted(w, w, -w, -w);
    p.setPen(QPen(QColor(0x6A, 0x7C, 0x8E), w));
    p.drawEllipse(r);
    QPen arc(QColor(0x2A, 0x8F, 0xD4), w);
    arc.setCapStyle(Qt::RoundCap);
    p.setPen(arc);
    p.drawArc(r, -fAngle * 16, 100 * 16);
}
