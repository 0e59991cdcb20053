#pragma once

#include "core/devices/t340rz/TzT340RzController.h"

// The T340-RZ-1020 (type code 74): twelve discrete inputs with pulse counters (inputs 1..6
// with a bounce filter), six outputs with PWM and gating logic, a clock. The template's
// counters block 160071 is polled; the controller adds, per input n, the counter-reset coil
// 128n-127 and the bounce-filter coil 128n-126.
class TzT340Rz1020Controller final : public TzT340RzController {
    Q_OBJECT
public:
    static constexpr int TypeCodeValue = 74;
    static constexpr int OutputsID = 60062, InputsID = 60070, FiltersID = 60018, CountersID = 160071;
    // The delay register of output 6: the last logic tag of the template, so that in the full
    // read its answer comes after those of the other logic tags.
    static constexpr int LastLogicID = 4756;
    static constexpr int Outputs = T340RZ1020::Outputs, Inputs = T340RZ1020::Inputs;

    TzT340Rz1020Controller();

    TzIoModuleState *ModuleState(TzDevice *device) const override { return State(device); }
    TzT340_RZ_1020_AltObject *State(TzDevice *device) const;

    void DoDeviceBinding(TzDevice *aDevice) override;
    // "get_din": 12 texts "on"/"off"; "get_dout": 6 texts "off", "on", "wait", "shim";
    // anything else: nothing.
    QStringList GetParamArray(TzDevice *aDevice, const QString &aParam) override;

protected:
    TzIoGroups BusyGroups() const override;
    void ResetState(TzIoModuleState &s) override;
    QList<int> statusReads() const override;
    bool parse(TzTag *tag, TzT340RzState &state) override;

private:
    void parseLogic(TzDevice *device, TzT340_RZ_1020_AltObject &s);
};
