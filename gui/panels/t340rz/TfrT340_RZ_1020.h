#pragma once

#include "gui/panels/iomodule/TzIoModuleView.h"

#include <array>

class QLabel;
class QPushButton;
class TzIoClockPanel;
class TzIoInputsPanel;
class TzIoLogicPanel;
class TzIoRs485Panel;
class TzT340Rz1020Controller;

// The view of the T340-RZ-1020: the clock in the header, the inputs 1..6 (24 V) and 7..12
// (220 V), the six outputs with their buttons, and the settings panels "Устройство",
// "Фильтр дребезга" (inputs 1..6), "Счётчик импульсов" (inputs 1..12), "Логика и ШИМ"
// (outputs 1..6) and "Системные настройки" beside the restart. Main thread only.
class TfrT340_RZ_1020 : public TzIoModuleView {
    Q_OBJECT
public:
    TfrT340_RZ_1020(TzT340Rz1020Controller *controller, TzDeviceViewRegistry &registry,
                    QWidget *parent = nullptr);
    // The registry's factory: a view for this type's controller, nullptr for any other.
    static TzDeviceView *Create(TzDeviceController *controller, TzDeviceViewRegistry &registry,
                                QWidget *parent);

    void OutputButtonClick(int n);

    QPushButton *OutputButton(int n) const { return fDoutButtons[size_t(n - 1)]; }
    QLabel *OutputPicture(int n) const { return fDoutPictures[size_t(n - 1)]; }
    QLabel *InputPicture(int n) const { return fDinPictures[size_t(n - 1)]; }
    QPushButton *SettingsButton(int k) const { return fSettingsButtons[size_t(k)]; }
    TzIoRs485Panel *Rs485Panel() const { return fRs485; }
    TzIoInputsPanel *FilterPanel() const { return fFilters; }
    TzIoInputsPanel *CounterPanel() const { return fCounters; }
    TzIoLogicPanel *LogicPanel() const { return fLogic; }
    TzIoClockPanel *ClockPanel() const { return fClock; }

protected:
    void LoadState(TzIoModuleState &s) override;
    void DrawState(TzIoModuleState &s) override;
    void GroupUpdated(TzIoModuleState &s, int group) override;

private:
    QWidget *buildOutputs();

    TzIoRs485Panel *fRs485;
    TzIoInputsPanel *fFilters, *fCounters;
    TzIoLogicPanel *fLogic;
    TzIoClockPanel *fClock;
    std::array<QPushButton *, 5> fSettingsButtons{};
    std::array<QLabel *, 12> fDinPictures{};
    std::array<QPushButton *, 6> fDoutButtons{};
    std::array<QLabel *, 6> fDoutPictures{};
};
