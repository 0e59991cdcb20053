#pragma once

#include <QFrame>

#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;
class TzDevice;
class TzT240X4Controller;

// The T240-X4's analog input settings ("Аналоговые входы"): sampling, averaging, filters,
// voltage limits with hysteresis and the scaling of each input, one input at a time (its
// selector). "Применить #n" writes them; they take effect at once. Main thread only.
class TzT240AnalogPanel : public QFrame {
    Q_OBJECT
public:
    explicit TzT240AnalogPanel(TzT240X4Controller *module, QWidget *parent = nullptr);

    void Fill(TzDevice *device);
    void SelectInput(int n);
    void DefaultClick();
    bool ApplyClick();

    QPushButton *Selector(int n) const { return fSelectors[size_t(n - 1)]; }
    QSpinBox *Period() const { return fPeriod; }
    QSpinBox *Average() const { return fAverage; }
    QCheckBox *Filter50() const { return fFilter50; }
    QCheckBox *FilterMinMax() const { return fMinMax; }
    QSpinBox *Minimum() const { return fMin; }
    QSpinBox *Maximum() const { return fMax; }
    QSpinBox *Hysteresis() const { return fHyst; }
    QSpinBox *Val0() const { return fVal0; }
    QSpinBox *Val10() const { return fVal10; }
    QSpinBox *DotPos() const { return fDot; }
    QPushButton *ApplyButton() const { return fApply; }

private:
    TzT240X4Controller *fModule;
    TzDevice *fDevice = nullptr;
    int fCurrent = 1;
    std::vector<QPushButton *> fSelectors;
    std::vector<QLabel *> fLeds;
    QSpinBox *fPeriod, *fAverage, *fMin, *fMax, *fHyst, *fVal0, *fVal10, *fDot;
    QCheckBox *fFilter50, *fMinMax;
    QPushButton *fDefault, *fApply;
};
