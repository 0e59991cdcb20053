/*
 * Draws the connection reference pictures with QPainter once, at construction, and shows one at a
 * time in a label under a row of checkable buttons. Anonymous helpers draw the parts: photo paints
 * a front view of the device, block draws a box with terminals and returns where their wires
 * start, wire joins two such ends, and canvas starts a white picture with a caption and opens the
 * caller's painter on it. The button group's ids are the Picture values, so a click goes straight
 * to ShowPicture, which also keeps the checked button in step when called from code.
 */
#include "gui/project/TfrScheme.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

const QColor Board(0x1F, 0x5F, 0x3A);
const QColor Case(0xE8, 0xE8, 0xE4);
const QColor Ink(0x20, 0x2A, 0x36);
const QColor Terminal(0x2E, 0x7D, 0x32);
// Wire colours by role, used alike on every diagram: index 0 for +12V, 1 for GND, 2 for the A line
// and 3 for the B line.
const QColor Wire[4] = {QColor(0xD3, 0x2F, 0x2F), QColor(0x1E, 0x1E, 0x1E), QColor(0x19, 0x76, 0xD2),
                        QColor(0xF9, 0xA8, 0x25)};

// A screw terminal block of `count` terminals with their labels under it.
void terminals(QPainter &p, QPointF at, const QStringList &labels) {
    p.setFont(QFont(p.font().family(), 7));
    for (int i = 0; i < labels.size(); ++i) {
        // Terminals sit 22 px apart and are 20 px wide, so six of them span 130 px; each label is
        // centred in a 28 px strip just under its terminal.
        const QRectF t(at.x() + i * 22, at.y(), 20, 18);
        p.setPen(QPen(Ink, 1));
        p.setBrush(Terminal);
        p.drawRect(t);
        p.setBrush(QColor(0xC0, 0xC0, 0xC0));
        // The screw head is a 5 px circle with a diagonal slot across it.
        p.drawEllipse(t.center(), 5, 5);
        p.drawLine(t.center() - QPointF(3, 3), t.center() + QPointF(3, 3));
        p.setPen(Ink);
        p.drawText(QRectF(t.x() - 4, t.bottom() + 2, 28, 12), Qt::AlignCenter, labels[i]);
    }
}

void led(QPainter &p, QPointF at, const QColor &colour, const QString &label) {
    // The gradient is lighter at the centre and gives the lamp a lit look; its label is centred in
    // a 40 px strip just under the 5 px lamp.
    QRadialGradient g(at, 6);
    g.setColorAt(0, colour.lighter(170));
    g.setColorAt(1, colour);
    p.setPen(QPen(Ink, 0.8));
    p.setBrush(g);
    p.drawEllipse(at, 5, 5);
    p.setFont(QFont(p.font().family(), 7));
    p.drawText(QRectF(at.x() - 20, at.y() + 7, 40, 12), Qt::AlignCenter, label);
}

// The device as seen from the front: case, label, lamps and terminals; v3.0 has a narrower
// case, a network socket and its terminals on one side.
QPixmap photo(QSize size, bool v3) {
    QPixmap pm(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient bg(0, 0, 0, size.height());
    bg.setColorAt(0, QColor(0xF4, 0xF6, 0xF8));
    bg.setColorAt(1, QColor(0xCF, 0xD6, 0xDE));
    p.fillRect(pm.rect(), bg);
    // The v3 body is narrower and taller; every later part is placed relative to it.
    const QRectF body = v3 ? QRectF(120, 40, 280, 220) : QRectF(70, 45, 380, 200);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 50));
    // The shadow is the body's shape shifted 6 px right and 8 px down, drawn first so the body
    // covers most of it.
    p.drawRoundedRect(body.translated(6, 8), 14, 14);
    QLinearGradient shell(body.topLeft(), body.bottomLeft());
    shell.setColorAt(0, Case.lighter(106));
    shell.setColorAt(1, Case.darker(112));
    p.setBrush(shell);
    p.setPen(QPen(QColor(0x9A, 0xA0, 0xA6), 1.5));
    p.drawRoundedRect(body, 14, 14);
    const QRectF label(body.x() + 20, body.y() + 40, body.width() - 40, 70);
    p.setBrush(QColor(0x05, 0x6B, 0xAE));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(label, 6, 6);
    p.setPen(Qt::white);
    p.setFont(QFont(p.font().family(), 20, QFont::Bold));
    // The 70 px label is split in two: the name fills its top 4..44 px and the subtitle 38..66 px.
    p.drawText(label.adjusted(0, 4, 0, -26), Qt::AlignCenter, QStringLiteral("Q500-GW"));
    p.setFont(QFont(p.font().family(), 9));
    p.drawText(label.adjusted(0, 38, 0, -4), Qt::AlignCenter,
               v3 ? QStringLiteral("Преобразователь протокола v3.0")
                  : QStringLiteral("Преобразователь протокола v2.0"));
    // The lamps sit 25 px under the label, 60 px apart, starting 40 px into the body.
    const qreal ly = label.bottom() + 25;
    led(p, QPointF(body.x() + 40, ly), QColor(0x2E, 0xB8, 0x4B), QStringLiteral("Питание"));
    led(p, QPointF(body.x() + 100, ly), QColor(0xF5, 0xA6, 0x23), QStringLiteral("RS-485"));
    led(p, QPointF(body.x() + 160, ly), QColor(0xE5, 0x39, 0x35), QStringLiteral("Тревога"));
    if (v3) {
        // The socket sits at the right end of the lamp row and is drawn only on the v3 view.
        const QRectF jack(body.right() - 70, ly - 14, 46, 38);
        p.setPen(QPen(Ink, 1));
        p.setBrush(QColor(0x55, 0x5B, 0x61));
        p.drawRect(jack);
        p.setBrush(QColor(0x22, 0x22, 0x22));
        p.drawRect(jack.adjusted(8, 8, -8, -12));
        p.setFont(QFont(p.font().family(), 7));
        p.drawText(QRectF(jack.x() - 10, jack.bottom() + 2, 66, 12), Qt::AlignCenter,
                   QStringLiteral("Ethernet"));
    }
    // The terminal block starts 24 px in and 40 px above the body's bottom; the v2 view has two
    // more terminals than v3.
    terminals(p, QPointF(body.x() + 24, body.bottom() - 40),
              v3 ? QStringList{QStringLiteral("+12V"), QStringLiteral("GND"), QStringLiteral("A"),
                               QStringLiteral("B"), QStringLiteral("A1"), QStringLiteral("B1")}
                 : QStringList{QStringLiteral("+12V"), QStringLiteral("GND"), QStringLiteral("A"),
                               QStringLiteral("B"), QStringLiteral("A1"), QStringLiteral("B1"),
                               QStringLiteral("ЭКР"), QStringLiteral("GND")});
    return pm;
}

// A box with a title and terminals on its left and right edges; returns where each terminal's
// wire starts, left ones first.
QList<QPointF> block(QPainter &p, const QRectF &r, const QString &title, const QStringList &left,
                     const QStringList &right = {}) {
    p.setPen(QPen(Ink, 1.5));
    p.setBrush(QColor(0xFA, 0xFB, 0xFC));
    p.drawRoundedRect(r, 8, 8);
    p.setFont(QFont(p.font().family(), 11, QFont::Bold));
    p.drawText(r.adjusted(0, 8, 0, 0), Qt::AlignHCenter | Qt::AlignTop, title);
    QList<QPointF> ends;
    p.setFont(QFont(p.font().family(), 8));
    // Pins spread over the box's height less 50 px, by the count of the side with more pins;
    // qMax(1, …) keeps a box without pins from dividing by zero. A 230 px box with four left pins
    // gives a 45 px step, so the pins sit 64.5, 109.5, 154.5 and 199.5 px below its top.
    const qreal step = (r.height() - 50) / qMax(1, int(qMax(left.size(), right.size())));
    // Left pins are appended before right ones: in scheme the converter's indices 0..3 are +12V,
    // GND, A and B, and 4..5 are A1 and B1, while a box with only right pins starts its list at 0.
    for (bool onRight : {false, true}) {
        const QStringList &pins = onRight ? right : left;
        for (int i = 0; i < pins.size(); ++i) {
            const qreal y = r.y() + 42 + step * (i + 0.5);
            const QPointF pin(onRight ? r.right() : r.left(), y);
            p.setBrush(Terminal);
            p.drawRect(QRectF(pin.x() - 5, y - 5, 10, 10));
            // Each label sits inside the box, flush to the edge its pin is on.
            p.drawText(QRectF(onRight ? r.right() - 70 : r.left() + 10, y - 8, 60, 16),
                       (onRight ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, pins[i]);
            ends << pin;
        }
    }
    return ends;
}

void wire(QPainter &p, QPointF a, QPointF b, const QColor &colour) {
    QPainterPath path(a);
    // Both control points share the horizontal midpoint, so the curve leaves and enters
    // horizontally; a wire from x 124 to x 170 bends around x 147.
    const qreal mid = (a.x() + b.x()) / 2;
    path.cubicTo(QPointF(mid, a.y()), QPointF(mid, b.y()), b);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(colour, 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(path);
}

QPixmap canvas(QSize size, const QString &caption, QPainter &p) {
    QPixmap pm(size);
    pm.fill(Qt::white);
    // Opens the caller's painter on the picture; the caller draws on it and ends the painter
    // before returning the picture.
    p.begin(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Ink);
    p.setFont(QFont(p.font().family(), 10, QFont::Bold));
    p.drawText(QRectF(0, 6, size.width(), 20), Qt::AlignCenter, caption);
    return pm;
}

// Power and both RS-485 buses of the device: the computer's bus and the alarm panel's.
QPixmap scheme(QSize size) {
    QPainter p;
    QPixmap pm = canvas(size, QStringLiteral("Схема подключения Q500-GW v2.0"), p);
    const auto gw =
        block(p, QRectF(170, 40, 140, 230), QStringLiteral("Q500-GW"),
              {QStringLiteral("+12V"), QStringLiteral("GND"), QStringLiteral("A"), QStringLiteral("B")},
              {QStringLiteral("A1"), QStringLiteral("B1")});
    const auto psu = block(p, QRectF(14, 40, 110, 90), QStringLiteral("БП 12 В"), {},
                           {QStringLiteral("+12V"), QStringLiteral("GND")});
    const auto pc = block(p, QRectF(14, 160, 110, 110), QStringLiteral("ПК, RS-485"), {},
                          {QStringLiteral("A"), QStringLiteral("B")});
    const auto panel = block(p, QRectF(356, 60, 110, 110), QStringLiteral("Прибор"),
                             {QStringLiteral("A"), QStringLiteral("B")});
    // The supply's +12V and GND go to the converter's first two pins, the computer's bus to its A
    // and B, and A1/B1 to the panel's A and B; both buses use the same A and B colours.
    wire(p, psu[0], gw[0], Wire[0]);
    wire(p, psu[1], gw[1], Wire[1]);
    wire(p, pc[0], gw[2], Wire[2]);
    wire(p, pc[1], gw[3], Wire[3]);
    wire(p, gw[4], panel[0], Wire[2]);
    wire(p, gw[5], panel[1], Wire[3]);
    p.setPen(Ink);
    p.setFont(QFont(p.font().family(), 8));
    p.drawText(QRectF(320, 200, 150, 60), Qt::AlignCenter | Qt::TextWordWrap,
               QStringLiteral("На концах линии — резистор 120 Ом"));
    p.end();
    return pm;
}

// The converter between the computer (Modbus RTU) and a P280 panel.
QPixmap p280(QSize size) {
    QPainter p;
    QPixmap pm = canvas(size, QStringLiteral("Подключение P280-Modbus"), p);
    const auto pc = block(p, QRectF(20, 80, 150, 150), QStringLiteral("Компьютер"), {},
                          {QStringLiteral("A (D+)"), QStringLiteral("B (D-)"), QStringLiteral("GND")});
    const auto gw =
        block(p, QRectF(260, 60, 150, 280), QStringLiteral("Q500-GW"),
              {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("GND")},
              {QStringLiteral("A1"), QStringLiteral("B1"), QStringLiteral("+12V"), QStringLiteral("GND")});
    const auto panel =
        block(p, QRectF(500, 80, 150, 230), QStringLiteral("P280"),
              {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("+12V"), QStringLiteral("GND")});
    // The computer's A and B take the bus colours and its GND (i == 2) the ground colour; gw 0..2
    // are the converter's three left pins.
    for (int i = 0; i < 3; ++i)
        wire(p, pc[i], gw[i], i == 2 ? Wire[1] : Wire[2 + i]);
    // The converter's right pins start at index 3 (A1, B1, +12V, GND) and meet the panel's four
    // left pins in the same order.
    const QColor toPanel[4] = {Wire[2], Wire[3], Wire[0], Wire[1]};
    for (int i = 0; i < 4; ++i)
        wire(p, gw[3 + i], panel[i], toPanel[i]);
    p.setPen(Ink);
    p.setFont(QFont(p.font().family(), 9));
    p.drawText(QRectF(20, 350, 630, 40), Qt::AlignCenter | Qt::TextWordWrap,
               QStringLiteral("Modbus RTU: адрес, скорость и формат как у линии проекта; "
                              "шина прибора P280 — клеммы A1, B1"));
    p.end();
    return pm;
}

} // namespace

TfrScheme::TfrScheme(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TfrScheme"));
    // The widget's size is fixed; the widest picture is 670 px against its 680.
    setFixedSize(680, 500);
    // Each picture is drawn once here, in Picture order, so fPictures takes the same index as the
    // buttons.
    fPictures = {photo(QSize(518, 295), false), photo(QSize(518, 303), true), scheme(QSize(480, 295)),
                 p280(QSize(670, 403))};
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *tabs = new QTabWidget(this);
    outer->addWidget(tabs);
    auto *page = new QWidget(tabs);
    tabs->addTab(page, QStringLiteral("Q500-GW"));
    auto *l = new QVBoxLayout(page);
    l->setContentsMargins(8, 8, 8, 8);
    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    row->addStretch(1);
    auto *group = new QButtonGroup(this);
    const QStringList texts{QStringLiteral("Фото v2.0"), QStringLiteral("Фото v3.0"),
                            QStringLiteral("Схема v2.0"), QStringLiteral("P280-Modbus")};
    for (int i = 0; i < PictureCount; ++i) {
        auto *b = new QPushButton(texts[i], page);
        b->setCheckable(true);
        b->setMinimumWidth(110);
        // The outer buttons have rounded outer corners: the row reads as one control.
        const QString radius =
            i == 0 ? QStringLiteral("border-top-left-radius: 8px; border-bottom-left-radius: 8px;")
            : i == PictureCount - 1
                ? QStringLiteral("border-top-right-radius: 8px; border-bottom-right-radius: 8px;")
                : QString();
        b->setStyleSheet(QStringLiteral("QPushButton { border-radius: 0; %1 }").arg(radius));
        // The id is the Picture value, which idClicked passes as is to ShowPicture.
        group->addButton(b, i);
        row->addWidget(b);
        fButtons[size_t(i)] = b;
    }
    row->addStretch(1);
    l->addLayout(row);
    l->addSpacing(16);
    fArea = new QLabel(page);
    fArea->setObjectName(QStringLiteral("imgScheme"));
    fArea->setAlignment(Qt::AlignCenter);
    l->addWidget(fArea, 1);
    connect(group, &QButtonGroup::idClicked, this, &TfrScheme::ShowPicture);
    // The first picture is checked and shown, so the page never opens empty.
    fButtons[PhotoV2]->setChecked(true);
    ShowPicture(PhotoV2);
}

void TfrScheme::ShowPicture(int picture) {
    // An out-of-range value does nothing and the shown picture stays.
    if (picture < 0 || picture >= PictureCount) return;
    fArea->clear();
    fArea->setPixmap(fPictures[size_t(picture)]);
    // Checking the button here keeps the row right when the picture is chosen from code; the group
    // is exclusive, so the previous button unchecks.
    fButtons[size_t(picture)]->setChecked(true);
    fShown = picture;
}
