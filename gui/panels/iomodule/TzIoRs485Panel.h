#pragma once

#include <QFrame>

class QComboBox;
class QPushButton;
class QSpinBox;
class TzDevice;
class TzIoModuleController;

// "Устройство": the module's RS-485 address, baud rate, frame format and network time-out,
// written on "Принять" and taken by the module after its next restart. Main thread only.
class TzIoRs485Panel : public QFrame {
    Q_OBJECT
public:
    TzIoRs485Panel(TzIoModuleController *module, QWidget *parent = nullptr);

    // The device's address, its line's baud rate and format, the time-out the module reported.
    void Fill(TzDevice *device);
    void ShowTimeout(int seconds);
    // "Принять": false, with the field at fault blinking red, when nothing was sent (no baud
    // rate or format chosen, or the line is not connected).
    bool ApplyClick();

    QSpinBox *Address() const { return fAddress; }
    QComboBox *Baud() const { return fBaud; }
    QComboBox *Format() const { return fFormat; }
    QSpinBox *Timeout() const { return fTimeout; }
    QPushButton *ApplyButton() const { return fApply; }

signals:
    void Applied();

private:
    TzIoModuleController *fModule;
    TzDevice *fDevice = nullptr;
    QSpinBox *fAddress, *fTimeout;
    QComboBox *fBaud, *fFormat;
    QPushButton *fApply;
};
