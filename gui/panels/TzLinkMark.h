#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

class QDateTime;
class QGraphicsOpacityEffect;
class QHBoxLayout;
class TzDevice;
class TzDeviceLink;
class TzLine;

// How the desktop program shows a device its line has lost (TzDeviceLink): the texts of the
// project tree and of the views' headers, the header mark every view carries, and the
// stale look of the values a view last drew for the device. Times are kept in UTC and
// shown local. Main thread only.

// The text colour of whatever stands for a lost device or line.
inline constexpr QRgb LinkLostColor = 0xFFFF6B6B;
// What values read before the link was lost are drawn at (opacity), or, in cells of a table,
// their text colour. An opacity effect blends with what was drawn under the widget, so it is
// for widgets whose parent paints under them, never for a scroll area or what holds one.
inline constexpr qreal StaleOpacity = 0.4;
inline constexpr QRgb StaleTextColor = 0xFF6F7F90;

// A moment of the link as shown: "02:09:58" when it is today, else "13.12.2026 23:59:58".
QString LinkTimeText(const QDateTime &utc);
// "последний ответ 02:09:58", or "ответов не было" for a device that never answered.
QString LinkLastAnswerText(const TzDeviceLink &link);
// "Нет связи с 14.12.2026 02:10:05; последний ответ 02:09:58" (the last part only after
// an answer).
QString LinkLostText(const TzDeviceLink &link);
// "Нет связи · последний ответ 02:09:58", or "Нет связи · ответов не было".
QString LinkHeaderText(const TzDeviceLink &link);
// A line none of whose devices answers: "Нет связи ни с одним устройством линии с <since>",
// since the last of its devices was lost; a line whose port did not open says so instead.
QString LineLostText(const TzLine &line);
// When the last of the line's lost (enabled) devices was lost; invalid when none is.
QDateTime LineLostSince(const TzLine &line);

// The widget's opacity effect (its children included), made at opacity 1 on first use and
// owned by the widget; it replaces any other effect the widget had.
QGraphicsOpacityEffect *OpacityEffect(QWidget *widget);
// Draws the widget at `opacity` (1: as it is); a widget drawn as it is gets no effect.
void SetOpacity(QWidget *widget, qreal opacity);
qreal Opacity(const QWidget *widget);

// The header mark of a device view: hidden while the device answers or is not polled;
// while the line has lost it, "Нет связи" with the time of the last answer, and since when
// in its tooltip.
class TzLinkMark : public QLabel {
    Q_OBJECT
public:
    explicit TzLinkMark(QWidget *parent = nullptr);
    // Shows the state of the device (nullptr: hidden). True while the device is lost.
    bool Refresh(const TzDevice *device);
};

// Lays out a view's header (margins 12, 6): its fields go into the returned row; under them,
// on a line of its own so that a full header keeps its fields, the mark of a lost link.
QHBoxLayout *HeaderRows(QWidget *header, TzLinkMark *&mark);
