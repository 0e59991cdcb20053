#pragma once

#include <QColor>
#include <QPointer>
#include <QTimer>
#include <QWidget>

// Colours of field blinks (ARGB).
inline constexpr QRgb BlinkRejected = 0xFFFF0000;  // rejected input, 6 blinks
inline constexpr QRgb BlinkAttention = 0xFF32CD32; // refreshed lists, fields filled for the operator

// A field that glows in a colour for a number of blinks: 75 ms lit, 75 ms dark, per blink.
// The glow is an overlay painted over the control's edge, so it does not disturb effects
// the control already carries, and any number of controls may blink at once. The blinker
// is a child of its control (it goes with the control) and deletes itself when done.
// A new blink on the same control replaces the running one. Main thread only.
class TzBlinker : public QWidget {
    Q_OBJECT
public:
    static constexpr int HalfBlinkMs = 75;

    // Starts a blink; nullptr (nothing happens) without a control or with count < 1.
    static TzBlinker *BlinkControl(QWidget *control, QRgb colour, int count);
    // Rejected input: red, six times.
    static TzBlinker *BlinkRed(QWidget *control) { return BlinkControl(control, BlinkRejected, 6); }
    // The blink running on a control, or nullptr.
    static TzBlinker *Find(const QWidget *control);

    QRgb Colour() const { return fColour; }
    // Blinks still to show.
    int Counter() const { return fCounter; }
    bool Lit() const { return fLit; }

signals:
    void Finished();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TzBlinker(QWidget *control, QRgb colour, int count);
    void tick();

    QPointer<QWidget> fControl;
    QTimer fTimer;
    QRgb fColour;
    int fCounter;
    bool fLit = false;
    bool fDone = false;
};
