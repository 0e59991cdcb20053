#pragma once

#include <QFrame>

class QDateEdit;
class QPushButton;
class QTimeEdit;
class TzDevice;
class TzIoModuleController;

// "Системные настройки": the module's clock. Opening it sets the fields to now; "Принять"
// writes them. Main thread only.
class TzIoClockPanel : public QFrame {
    Q_OBJECT
public:
    TzIoClockPanel(TzIoModuleController *module, QWidget *parent = nullptr);

    void Fill(TzDevice *device) { fDevice = device; }
    void SetNow();
    bool ApplyClick();

    QDateEdit *DateField() const { return fDate; }
    QTimeEdit *TimeField() const { return fTime; }
    QPushButton *ApplyButton() const { return fApply; }

signals:
    void Applied();

private:
    TzIoModuleController *fModule;
    TzDevice *fDevice = nullptr;
    QDateEdit *fDate;
    QTimeEdit *fTime;
    QPushButton *fApply;
};
