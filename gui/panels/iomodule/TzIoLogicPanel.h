#pragma once

#include <QFrame>

#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimeEdit;
class TzDevice;
class TzIoModuleController;
enum class TzLogicApplyResult;

// "Логика и ШИМ": PWM and gating logic of the outputs of a module that has them, one output
// at a time (its selector), with the PWM calculator "Расчёт ШИМ". Fields are filled from
// the device's state; "Применить #n" writes them. Main thread only.
class TzIoLogicPanel : public QFrame {
    Q_OBJECT
public:
    TzIoLogicPanel(TzIoModuleController *module, int outputs, QWidget *parent = nullptr);

    void Fill(TzDevice *device);
    // Output selector n: the fields take its parameters.
    void SelectOutput(int n);
    // "По умолчанию": the fields as a new module has them (nothing written).
    void DefaultClick();
    TzLogicApplyResult ApplyClick();
    // " Установить": period and duties from the two times; false (both blink red) when the
    // whole period is below 100 ms or above 6553500 ms.
    bool SetTimesClick();
    // "Примеры" entry k (0..3): the times of the example.
    void ExampleChosen(int k);

    QWidget *SelectorRow() const { return fSelectorRow; }
    QPushButton *Selector(int n) const { return fSelectors[size_t(n - 1)]; }
    QLabel *SelectorLed(int n) const { return fLeds[size_t(n - 1)]; }
    QSpinBox *Period() const { return fPeriod; }
    QSpinBox *Duty() const { return fDuty; }
    QSpinBox *SafeDuty() const { return fSafe; }
    QComboBox *Function() const { return fFunc; }
    QComboBox *DelayType() const { return fDelayType; }
    QSpinBox *Delay() const { return fDelay; }
    QComboBox *SourceX() const { return fX; }
    QComboBox *SourceY() const { return fY; }
    QCheckBox *Inversion() const { return fInv; }
    QTimeEdit *Closed() const { return fClosed; }
    QTimeEdit *Open() const { return fOpen; }
    QPushButton *ApplyButton() const { return fApply; }

signals:
    // An apply was sent (the view shows "!").
    void Applied();

private:
    void recalc();
    void updateEnabling();

    TzIoModuleController *fModule;
    TzDevice *fDevice = nullptr;
    int fCurrent = 1;
    QWidget *fSelectorRow;
    std::vector<QPushButton *> fSelectors;
    std::vector<QLabel *> fLeds;
    QSpinBox *fPeriod, *fDuty, *fSafe, *fDelay;
    QComboBox *fFunc, *fDelayType, *fX, *fY, *fExamples;
    QCheckBox *fInv;
    std::vector<QWidget *> fLogicFields; // with their captions
    QWidget *fDelayCaption, *fYCaption;
    QTimeEdit *fClosed, *fOpen;
    QPushButton *fDefault, *fApply, *fSetTimes;
};
