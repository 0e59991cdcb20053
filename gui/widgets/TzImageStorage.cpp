/*
 * Draws the program's pictures in code and hands them out by name. Each name maps, in the table
 * that painters() builds once, to a function that paints into an s-by-s square using only
 * fractions of s, so one routine serves any size. Picture looks the name up, paints a transparent
 * square of the requested size and caches it under the name and size, so each pair is painted only
 * on first request. Icon wraps Picture and Names lists the table sorted. Logo paints a wider
 * picture with the program name beside it and is not cached.
 */
#include "gui/widgets/TzImageStorage.h"

#include "gui/widgets/TzTheme.h"

#include <QCoreApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <functional>

namespace {

using Painter = std::function<void(QPainter &, qreal)>; // draws into a square of side s

// Palette shared by the drawing functions; Logo uses Green and repeats the values of Blue and Soft
// literally.
const QColor White(0xFF, 0xFF, 0xFF);
const QColor Soft(0xDC, 0xE6, 0xF0);
const QColor Blue(0x2A, 0x8F, 0xD4);
const QColor Green(0x32, 0xCD, 0x32);
const QColor Red(0xE0, 0x3A, 0x3A);
const QColor Amber(0xF0, 0xB4, 0x29);

// Round caps and joins keep short strokes and corners from looking clipped at small sizes; callers
// pass the width as a fraction of s.
QPen pen(const QColor &c, qreal w) {
    QPen p(c, w);
    p.setCapStyle(Qt::RoundCap);
    p.setJoinStyle(Qt::RoundJoin);
    return p;
}

// A DIN-rail module with two indicators.
void drawModule(QPainter &p, qreal s, const QColor &led1, const QColor &led2) {
    // At s = 32 the body is the rectangle (7.04, 3.2, 17.92, 25.6) with corners rounded by 2.56.
    p.setPen(pen(Soft, s * 0.06));
    p.setBrush(QColor(0x2B, 0x3E, 0x52));
    p.drawRoundedRect(QRectF(s * 0.22, s * 0.1, s * 0.56, s * 0.8), s * 0.08, s * 0.08);
    p.setPen(Qt::NoPen);
    p.setBrush(led1);
    // The two indicators sit at 0.38 and 0.62 of the width, each with radius 0.07 s.
    p.drawEllipse(QPointF(s * 0.38, s * 0.28), s * 0.07, s * 0.07);
    p.setBrush(led2);
    p.drawEllipse(QPointF(s * 0.62, s * 0.28), s * 0.07, s * 0.07);
    p.setBrush(Soft);
    // Three slots at 0.48, 0.60 and 0.72 of the height.
    for (int i = 0; i < 3; ++i)
        p.drawRect(QRectF(s * 0.32, s * (0.48 + 0.12 * i), s * 0.36, s * 0.05));
}

// A switch in a rounded track: knob right and green when on, left and grey when off, in the
// middle and amber while a switch waits for the device's answer; a blue track with a pulse
// train under the knob for an output running as PWM.
enum RelayLook { grsOff, grsOn, grsMid, grsPwm };
void drawRelay(QPainter &p, qreal s, RelayLook look) {
    // grsOff falls through to the last colour.
    const QColor track = look == grsOn    ? Green.darker(160)
                         : look == grsMid ? Amber.darker(170)
                         : look == grsPwm ? Blue.darker(170)
                                          : QColor(0x2B, 0x3E, 0x52);
    p.setPen(pen(QColor(0x6A, 0x7C, 0x8E), s * 0.05));
    p.setBrush(track);
    p.drawRoundedRect(QRectF(s * 0.06, s * 0.3, s * 0.88, s * 0.4), s * 0.2, s * 0.2);
    p.setPen(Qt::NoPen);
    // The pulse train replaces the knob, so the function returns without drawing one.
    if (look == grsPwm) {
        p.setPen(pen(White, s * 0.05));
        QPainterPath wave;
        wave.moveTo(s * 0.16, s * 0.58);
        // Each pulse rises at x, stays high for 0.08 s, falls, and stays low for another 0.08 s.
        // Four pulses starting at 0.16 end at 0.80, inside the track that runs to 0.94.
        for (qreal x : {0.16, 0.32, 0.48, 0.64}) {
            wave.lineTo(s * x, s * 0.42);
            wave.lineTo(s * (x + 0.08), s * 0.42);
            wave.lineTo(s * (x + 0.08), s * 0.58);
            wave.lineTo(s * (x + 0.16), s * 0.58);
        }
        p.drawPath(wave);
        return;
    }
    p.setBrush(look == grsOn ? Green : look == grsMid ? Amber : Soft);
    // At s = 20 the off knob is centred at (5.2, 10) with radius 3.2; the on knob is centred at
    // 14.8.
    const qreal x = look == grsOn ? 0.74 : look == grsMid ? 0.5 : 0.26;
    p.drawEllipse(QPointF(s * x, s * 0.5), s * 0.16, s * 0.16);
}

// A warning triangle pointing down (too low) or up (too high).
void drawAlarm(QPainter &p, qreal s, bool high) {
    // A high alarm is drawn red and a low one amber, each filled with a darker shade of its
    // colour.
    p.setPen(pen(high ? Red : Amber, s * 0.06));
    p.setBrush((high ? Red : Amber).darker(150));
    QPolygonF t;
    if (high)
        t << QPointF(s * 0.5, s * 0.12) << QPointF(s * 0.9, s * 0.84) << QPointF(s * 0.1, s * 0.84);
    else
        t << QPointF(s * 0.1, s * 0.16) << QPointF(s * 0.9, s * 0.16) << QPointF(s * 0.5, s * 0.88);
    p.drawPolygon(t);
    p.setPen(pen(White, s * 0.1));
    // The exclamation mark moves with the triangle's wide part. A high triangle has its bar from
    // 0.38 to 0.62 and its dot at 0.75; a low one has its bar from 0.30 to 0.54 and its dot at
    // 0.67.
    const qreal top = high ? 0.38 : 0.3, bottom = high ? 0.62 : 0.54;
    p.drawLine(QPointF(s * 0.5, s * top), QPointF(s * 0.5, s * bottom));
    p.drawPoint(QPointF(s * 0.5, s * (bottom + 0.13)));
}

// Built on the first call and kept for the program's life. Names are case-sensitive keys, and a
// name missing from the table yields no picture.
const QHash<QString, Painter> &painters() {
    static const QHash<QString, Painter> table{
        {QStringLiteral("menu"),
         [](QPainter &p, qreal s) {
             // Three bars: the main menu.
             p.setPen(pen(White, s * 0.1));
             for (qreal y : {0.28, 0.5, 0.72})
                 p.drawLine(QPointF(s * 0.2, s * y), QPointF(s * 0.8, s * y));
         }},
        {QStringLiteral("MaximizeA"),
         [](QPainter &p, qreal s) {
             p.setPen(pen(White, s * 0.09));
             p.drawRect(QRectF(s * 0.2, s * 0.22, s * 0.6, s * 0.56));
             p.drawLine(QPointF(s * 0.2, s * 0.32), QPointF(s * 0.8, s * 0.32));
         }},
        {QStringLiteral("MaximizeB"),
         [](QPainter &p, qreal s) {
             p.setPen(pen(White, s * 0.08));
             p.drawRect(QRectF(s * 0.34, s * 0.16, s * 0.48, s * 0.44));
             // The front square is filled, so it hides the part of the back square behind it.
             p.setBrush(QColor(ThemeHeaderColor));
             p.drawRect(QRectF(s * 0.16, s * 0.38, s * 0.48, s * 0.44));
         }},
        {QStringLiteral("admin"),
         [](QPainter &p, qreal s) {
             // A shield.
             QPainterPath path;
             path.moveTo(s * 0.5, s * 0.08);
             path.lineTo(s * 0.86, s * 0.22);
             path.cubicTo(s * 0.86, s * 0.62, s * 0.7, s * 0.82, s * 0.5, s * 0.94);
             // Two curves meet at the bottom point and close the shield back to its top.
             path.cubicTo(s * 0.3, s * 0.82, s * 0.14, s * 0.62, s * 0.14, s * 0.22);
             path.closeSubpath();
             p.setPen(pen(Amber.darker(130), s * 0.06));
             p.setBrush(Amber);
             p.drawPath(path);
         }},
        {QStringLiteral("rock"),
         [](QPainter &p, qreal s) {
             // A thick tick mark from the lower left down to a bend, then up to the upper right.
             p.setPen(pen(Green, s * 0.14));
             p.drawPolyline(QPolygonF(
                 {QPointF(s * 0.18, s * 0.52), QPointF(s * 0.42, s * 0.76), QPointF(s * 0.84, s * 0.26)}));
         }},
        {QStringLiteral("comport"),
         [](QPainter &p, qreal s) {
             // A D-sub connector face.
             QPainterPath path;
             // A trapezoid that narrows towards the bottom, with five pins above four.
             path.moveTo(s * 0.08, s * 0.3);
             path.lineTo(s * 0.92, s * 0.3);
             path.lineTo(s * 0.8, s * 0.72);
             path.lineTo(s * 0.2, s * 0.72);
             path.closeSubpath();
             p.setPen(pen(Soft, s * 0.06));
             p.setBrush(QColor(0x05, 0x6B, 0xAE));
             p.drawPath(path);
             p.setPen(Qt::NoPen);
             p.setBrush(White);
             for (int i = 0; i < 5; ++i)
                 p.drawEllipse(QPointF(s * (0.24 + 0.13 * i), s * 0.44), s * 0.04, s * 0.04);
             for (int i = 0; i < 4; ++i)
                 p.drawEllipse(QPointF(s * (0.3 + 0.13 * i), s * 0.59), s * 0.04, s * 0.04);
         }},
        {QStringLiteral("ethernet"),
         [](QPainter &p, qreal s) {
             p.setPen(pen(Soft, s * 0.07));
             p.setBrush(QColor(0x05, 0x6B, 0xAE));
             p.drawRoundedRect(QRectF(s * 0.16, s * 0.2, s * 0.68, s * 0.5), s * 0.06, s * 0.06);
             p.setBrush(White);
             p.setPen(Qt::NoPen);
             // Four contact strips, 0.13 s apart, inside the socket.
             for (int i = 0; i < 4; ++i)
                 p.drawRect(QRectF(s * (0.27 + 0.13 * i), s * 0.3, s * 0.06, s * 0.16));
             p.setPen(pen(Soft, s * 0.07));
             p.drawLine(QPointF(s * 0.5, s * 0.7), QPointF(s * 0.5, s * 0.9));
         }},
        {QStringLiteral("device"), [](QPainter &p, qreal s) { drawModule(p, s, Green, Amber); }},
        // A device that does not answer: both indicators red, a red frame.
        {QStringLiteral("deviceFailing"),
         [](QPainter &p, qreal s) {
             drawModule(p, s, Red, Red);
             p.setPen(pen(Red, s * 0.08));
             p.setBrush(Qt::NoBrush);
             // The red frame is drawn outside the module body, which spans 0.22 to 0.78 across.
             p.drawRoundedRect(QRectF(s * 0.14, s * 0.04, s * 0.72, s * 0.92), s * 0.1, s * 0.1);
         }},
        {QStringLiteral("start"),
         [](QPainter &p, qreal s) {
             p.setPen(Qt::NoPen);
             p.setBrush(Green);
             p.drawPolygon(QPolygonF(
                 {QPointF(s * 0.26, s * 0.14), QPointF(s * 0.86, s * 0.5), QPointF(s * 0.26, s * 0.86)}));
         }},
        {QStringLiteral("stop"),
         [](QPainter &p, qreal s) {
             p.setPen(Qt::NoPen);
             p.setBrush(Red);
             p.drawRoundedRect(QRectF(s * 0.2, s * 0.2, s * 0.6, s * 0.6), s * 0.08, s * 0.08);
         }},
        {QStringLiteral("play"),
         [](QPainter &p, qreal s) {
             p.setPen(Qt::NoPen);
             p.setBrush(White);
             p.drawPolygon(QPolygonF(
                 {QPointF(s * 0.3, s * 0.18), QPointF(s * 0.82, s * 0.5), QPointF(s * 0.3, s * 0.82)}));
         }},
        {QStringLiteral("pause"),
         [](QPainter &p, qreal s) {
             p.setPen(Qt::NoPen);
             p.setBrush(White);
             p.drawRect(QRectF(s * 0.26, s * 0.2, s * 0.16, s * 0.6));
             p.drawRect(QRectF(s * 0.58, s * 0.2, s * 0.16, s * 0.6));
         }},
        {QStringLiteral("refresh"),
         [](QPainter &p, qreal s) {
             p.setPen(pen(White, s * 0.1));
             const QRectF r(s * 0.2, s * 0.2, s * 0.6, s * 0.6);
             // Angles are in sixteenths of a degree. The arc starts at 60 degrees and sweeps 280
             // degrees counter-clockwise, leaving an 80-degree gap between 340 and 60 degrees.
             p.drawArc(r, 60 * 16, 280 * 16);
             p.setPen(Qt::NoPen);
             p.setBrush(White);
             // The tip is the arc's start point on the circle of radius 0.3 s. At s = 20 it is
             // (13, about 4.8), and the arrow head is built around it.
             const QPointF tip(s * 0.5 + s * 0.3 * std::cos(M_PI / 3),
                               s * 0.5 - s * 0.3 * std::sin(M_PI / 3));
             p.drawPolygon(QPolygonF({tip + QPointF(-s * 0.2, -s * 0.06), tip + QPointF(s * 0.06, s * 0.2),
                                      tip + QPointF(s * 0.1, -s * 0.14)}));
         }},
        {QStringLiteral("finder"),
         [](QPainter &p, qreal s) {
             p.setPen(pen(White, s * 0.1));
             p.drawEllipse(QPointF(s * 0.42, s * 0.42), s * 0.24, s * 0.24);
             p.setPen(pen(White, s * 0.14));
             p.drawLine(QPointF(s * 0.6, s * 0.6), QPointF(s * 0.84, s * 0.84));
         }},
        {QStringLiteral("monitor"),
         [](QPainter &p, qreal s) {
             p.setPen(pen(Green, s * 0.09));
             p.drawPolyline(QPolygonF({QPointF(s * 0.08, s * 0.55), QPointF(s * 0.3, s * 0.55),
                                       QPointF(s * 0.4, s * 0.2), QPointF(s * 0.55, s * 0.82),
                                       QPointF(s * 0.66, s * 0.45), QPointF(s * 0.92, s * 0.45)}));
         }},
        {QStringLiteral("services"),
         [](QPainter &p, qreal s) {
             p.setPen(Qt::NoPen);
             p.setBrush(White);
             // A 3×3 grid with a step of 0.24 s and cells of 0.16 s fills the square from 0.18 to
             // 0.82.
             for (int i = 0; i < 3; ++i)
                 for (int j = 0; j < 3; ++j)
                     p.drawRoundedRect(
                         QRectF(s * (0.18 + 0.24 * i), s * (0.18 + 0.24 * j), s * 0.16, s * 0.16), s * 0.03,
                         s * 0.03);
         }},
        {QStringLiteral("line"),
         [](QPainter &p, qreal s) {
             p.setPen(pen(White, s * 0.1));
             p.drawLine(QPointF(s * 0.5, s * 0.2), QPointF(s * 0.5, s * 0.8));
             p.drawLine(QPointF(s * 0.2, s * 0.5), QPointF(s * 0.8, s * 0.5));
         }},
        {QStringLiteral("info"),
         [](QPainter &p, qreal s) {
             p.setPen(pen(Blue, s * 0.08));
             p.setBrush(Qt::NoBrush);
             p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.4, s * 0.4);
             p.setPen(pen(White, s * 0.11));
             p.drawLine(QPointF(s * 0.5, s * 0.45), QPointF(s * 0.5, s * 0.72));
             // The dot above the bar makes the letter i.
             p.drawPoint(QPointF(s * 0.5, s * 0.3));
         }},
        {QStringLiteral("circleOn"),
         [](QPainter &p, qreal s) {
             p.setPen(Qt::NoPen);
             p.setBrush(Green);
             p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.36, s * 0.36);
         }},
        {QStringLiteral("circleOff"),
         [](QPainter &p, qreal s) {
             p.setPen(pen(QColor(0x6A, 0x7C, 0x8E), s * 0.08));
             p.setBrush(QColor(0x2B, 0x3E, 0x52));
             p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.34, s * 0.34);
         }},
        {QStringLiteral("delete"),
         [](QPainter &p, qreal s) {
             p.setPen(pen(Red, s * 0.13));
             p.drawLine(QPointF(s * 0.25, s * 0.25), QPointF(s * 0.75, s * 0.75));
             p.drawLine(QPointF(s * 0.75, s * 0.25), QPointF(s * 0.25, s * 0.75));
         }},
        {QStringLiteral("relayOn"), [](QPainter &p, qreal s) { drawRelay(p, s, grsOn); }},
        {QStringLiteral("relayOff"), [](QPainter &p, qreal s) { drawRelay(p, s, grsOff); }},
        {QStringLiteral("relayMid"), [](QPainter &p, qreal s) { drawRelay(p, s, grsMid); }},
        {QStringLiteral("relayPwm"), [](QPainter &p, qreal s) { drawRelay(p, s, grsPwm); }},
        {QStringLiteral("alarmLow"), [](QPainter &p, qreal s) { drawAlarm(p, s, false); }},
        {QStringLiteral("alarmHigh"), [](QPainter &p, qreal s) { drawAlarm(p, s, true); }},
        {QStringLiteral("circleWait"),
         [](QPainter &p, qreal s) {
             p.setPen(pen(Amber, s * 0.08));
             p.setBrush(Amber.darker(170));
             p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.34, s * 0.34);
         }},
        {QStringLiteral("clock"),
         [](QPainter &p, qreal s) {
             p.setPen(pen(White, s * 0.08));
             p.setBrush(Qt::NoBrush);
             p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.38, s * 0.38);
             // The short hand points up and the longer one towards the lower right, both from the
             // centre.
             p.drawLine(QPointF(s * 0.5, s * 0.5), QPointF(s * 0.5, s * 0.26));
             p.drawLine(QPointF(s * 0.5, s * 0.5), QPointF(s * 0.68, s * 0.6));
         }},
        {QStringLiteral("folder"),
         [](QPainter &p, qreal s) {
             p.setPen(pen(Amber.darker(140), s * 0.05));
             p.setBrush(Amber);
             QPainterPath path;
             // The tab rises between 0.1 and 0.48 across, then the body runs at full width down to
             // 0.8.
             path.moveTo(s * 0.1, s * 0.25);
             path.lineTo(s * 0.4, s * 0.25);
             path.lineTo(s * 0.48, s * 0.33);
             path.lineTo(s * 0.9, s * 0.33);
             path.lineTo(s * 0.9, s * 0.8);
             path.lineTo(s * 0.1, s * 0.8);
             path.closeSubpath();
             p.drawPath(path);
         }},
    };
    return table;
}

} // namespace

namespace TzImageStorage {

// Pixmaps must go before the application object does: the cache is emptied by a post
// routine of the application, not by static destruction.
static QHash<QString, QPixmap> &cache() {
    // The cache is separate from the painter table and grows by one entry per name and size asked
    // for.
    static QHash<QString, QPixmap> c;
    // The post routine is registered only once, on the first call, through this static
    // initialiser.
    static const bool registered = [] {
        qAddPostRoutine([] { cache().clear(); });
        return true;
    }();
    Q_UNUSED(registered);
    return c;
}

QPixmap Picture(const QString &name, int size) {
    const auto it = painters().constFind(name);
    // An unknown name or a size below 1 gives a null pixmap, and nothing is cached.
    if (it == painters().cend() || size < 1) return {};
    // "menu" at 24 is cached under "menu/24", so each size of a picture is kept apart.
    const QString key = name + u'/' + QString::number(size);
    if (const auto c = cache().constFind(key); c != cache().cend()) return *c;
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        (*it)(p, qreal(size));
    }
    cache().insert(key, pm);
    return pm;
}

QIcon Icon(const QString &name, int size) {
    const QPixmap pm = Picture(name, size);
    // A null pixmap becomes an empty QIcon, which callers can test with isNull.
    return pm.isNull() ? QIcon() : QIcon(pm);
}

QPixmap Logo(int height) {
    // A device module with radiating signal arcs, and the program name beside it.
    const int h = std::max(height, 16);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(int(h * 0.5));
    const QString name = QStringLiteral("DORVIK");
    const int textWidth = QFontMetrics(font).horizontalAdvance(name);
    // The module and arcs take 1.25 h, then comes the text, then a margin of h/6. With h = 40 the
    // width is 56 plus the text width.
    QPixmap pm(int(h * 1.25) + textWidth + h / 6, h);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = h;
    p.setPen(pen(QColor(0x2A, 0x8F, 0xD4), s * 0.06));
    p.setBrush(QColor(ThemeHeaderColor));
    p.drawRoundedRect(QRectF(s * 0.1, s * 0.22, s * 0.42, s * 0.6), s * 0.06, s * 0.06);
    p.setPen(Qt::NoPen);
    p.setBrush(Green);
    p.drawEllipse(QPointF(s * 0.31, s * 0.38), s * 0.06, s * 0.06);
    p.setBrush(QColor(0x2A, 0x8F, 0xD4));
    p.drawRect(QRectF(s * 0.2, s * 0.54, s * 0.22, s * 0.05));
    p.drawRect(QRectF(s * 0.2, s * 0.66, s * 0.22, s * 0.05));
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 3; ++i) {
        QColor c(0x2A, 0x8F, 0xD4);
        // The three arcs have radii of 0.16, 0.28 and 0.40 s, alphas of 1.0, 0.72 and 0.44, and
        // span -50 to +50 degrees, facing right from the module.
        c.setAlphaF(1.0 - 0.28 * i);
        p.setPen(pen(c, s * 0.05));
        const qreal r = s * (0.16 + 0.12 * i);
        p.drawArc(QRectF(s * 0.56 - r, s * 0.5 - r, 2 * r, 2 * r), -50 * 16, 100 * 16);
    }
    p.setPen(QColor(0xDC, 0xE6, 0xF0));
    p.setFont(font);
    // The text starts at 1.2 h, just inside the 1.25 h left for the picture, and is centred
    // vertically in the full height.
    p.drawText(QRectF(s * 1.2, 0, textWidth + s, s), Qt::AlignVCenter | Qt::AlignLeft, name);
    return pm;
}

QStringList Names() {
    // The names are sorted because QHash gives no fixed key order.
    QStringList n = painters().keys();
    n.sort();
    return n;
}

} // namespace TzImageStorage
