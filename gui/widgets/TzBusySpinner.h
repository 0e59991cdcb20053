#pragma once

#include <QTimer>
#include <QWidget>

// The spinning busy indicator a panel shows beside a group whose values have not been read
// yet. To enable it is to show it and let it spin; to stop it is to hide it. It turns only
// while visible. Main thread only.
class TzBusySpinner : public QWidget {
    Q_OBJECT
public:
    static constexpr int StepMs = 80;

    explicit TzBusySpinner(QWidget *parent = nullptr, int size = 16);
    // Shows and spins, or stops and hides.
    void SetBusy(bool busy) { setVisible(busy); }
    bool IsBusy() const { return !isHidden(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer fTimer;
    int fStep = 0; // of 12 per turn
};
