#pragma once

#include <QTimer>
#include <QWidget>

// A spinning busy indicator: an arc that turns while the indicator is shown and stops
// turning (no timer runs) while it is hidden. Enabling one is showing it; stopping it is
// hiding it. Main thread only.
class TzBusySpinner : public QWidget {
    Q_OBJECT
public:
    static constexpr int StepMs = 60;
    explicit TzBusySpinner(QWidget *parent = nullptr, int size = 18);
    // Shows and spins (true) or hides and stops (false).
    void SetSpinning(bool on);
    bool Spinning() const { return !isHidden(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer fTimer;
    int fAngle = 0; // degrees
};
