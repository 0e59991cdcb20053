#pragma once

#include "gui/panels/iomodule/TzIoModuleView.h"

#include <array>

class QLabel;
class QLineEdit;
class QPushButton;
class TzIoClockPanel;
class TzIoInputsPanel;
class TzIoLogicPanel;
class TzIoRs485Panel;
class TzT240AnalogPanel;
class TzT240X4Controller;

// The view of the T240-X4 (TfrT240_X4): inputs, outputs with their buttons and
// descriptions, analog values with their alarm marks, case and supplies, and the five
// settings panels (RS-485, inputs, logic and PWM, analog inputs, clock). Main thread only.
class TfrT240_X4 : public TzIoModuleView {
    Q_OBJECT
public:
    TfrT240_X4(TzT240X4Controller *controller, TzDeviceViewRegistry &registry, QWidget *parent = nullptr);
    // The registry's factory: a view for a T240-X4 controller, nullptr for any other.
    static TzDeviceView *Create(TzDeviceController *controller, TzDeviceViewRegistry &registry,
                                QWidget *parent);

    // --- operator actions (also used by tests) ----------------------------------------
    // "Реле #n": switches output n the other way (nothing while it waits for its state).
    void OutputButtonClick(int n);
    void DescriptionEdited(int n, const QString &text);

    // --- controls ---------------------------------------------------------------------
    QPushButton *SettingsButton(int k) const { return fSettingsButtons[size_t(k)]; } // 0..4, in column order
    TzIoRs485Panel *Rs485Panel() const { return fRs485; }
    TzIoInputsPanel *InputsPanel() const { return fInputs; }
    TzIoLogicPanel *LogicPanel() const { return fLogic; }
    TzT240AnalogPanel *AnalogPanel() const { return fAnalog; }
    TzIoClockPanel *ClockPanel() const { return fClock; }
    QLabel *InputPicture(int n) const { return fDinPictures[size_t(n - 1)]; }
    QPushButton *OutputButton(int n) const { return fDoutButtons[size_t(n - 1)]; }
    QLabel *OutputPicture(int n) const { return fDoutPictures[size_t(n - 1)]; }
    QLineEdit *OutputDescription(int n) const { return fDoutEdits[size_t(n - 1)]; }
    QLabel *AnalogValue(int n) const { return fAinValues[size_t(n - 1)]; }
    QLabel *AnalogAlarm(int n) const { return fAinAlarms[size_t(n - 1)]; }
    QLabel *BoxLabel() const { return fLabBox; }
    QLabel *PowerLabel(int n) const { return n == 1 ? fLabPower1 : fLabPower2; }
    // The name of the picture a label shows ("circleOn", "relayMid", ...).
    static QString PictureName(const QLabel *label);

protected:
    void LoadState(TzIoModuleState &s) override;
    void DrawState(TzIoModuleState &s) override;
    void GroupUpdated(TzIoModuleState &s, int group) override;

private:
    QWidget *buildOutputs();
    QWidget *buildAnalog();
    QWidget *buildCaseAndSupplies();

    TzT240X4Controller *fT240;
    TzIoRs485Panel *fRs485;
    TzIoInputsPanel *fInputs;
    TzIoLogicPanel *fLogic;
    TzT240AnalogPanel *fAnalog;
    TzIoClockPanel *fClock;
    std::array<QPushButton *, 5> fSettingsButtons{};
    std::array<QLabel *, 4> fDinPictures{};
    std::array<QPushButton *, 4> fDoutButtons{};
    std::array<QLabel *, 4> fDoutPictures{};
    std::array<QLineEdit *, 4> fDoutEdits{};
    std::array<QLabel *, 4> fAinPictures{};
    std::array<QLabel *, 4> fAinValues{};
    std::array<QLabel *, 4> fAinAlarms{};
    QLabel *fLabBox, *fLabPower1, *fLabPower2;
};
