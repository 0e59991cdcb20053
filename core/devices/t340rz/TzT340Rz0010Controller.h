#pragma once

#include "core/devices/t340rz/TzT340RzController.h"

#include <optional>

// The T340-RZ-0010 (type code 73): twenty relay outputs that can run as PWM outputs, one
// supply voltage. Per output n (B = 4096 + 128 (n-1)) it adds the state coil B "Реле #n"
// (saved with the project; a device that already holds it from the project file keeps that
// tag), the PWM count unit, period and duty B+3..B+5 and the safe-state coil B+8.
class TzT340Rz0010Controller final : public TzT340RzController {
    Q_OBJECT
public:
    static constexpr int TypeCodeValue = 73;
    static constexpr int SupplyID = 24582, PowerStatusID = 36881;
    static constexpr int SafeHighID = 60013, SafeLowID = 60014, StateHighID = 60015, StateLowID = 60016;
    static constexpr int Shim1ID = 600170, Shim2ID = 600470; // outputs 1..10, 11..20
    static constexpr int Outputs = T340RZ0010::Outputs;

    TzT340Rz0010Controller();

    TzIoModuleState *ModuleState(TzDevice *device) const override { return State(device); }
    TzT340_RZ_0010_AltObject *State(TzDevice *device) const;

    void DoDeviceBinding(TzDevice *aDevice) override;
    // "get_dout": 20 texts "off", "on", "wait", "shim"; "get_power": the supply in volts
    // with two decimals; anything else: nothing.
    QStringList GetParamArray(TzDevice *aDevice, const QString &aParam) override;

    // Writes count unit, period, duty and safe state of output n and shows the output as PWM
    // while the duty is 1 or more. False, with nothing written, when a value is out of its
    // range (1..240, 50..36000, 0..1000) or the line is not connected.
    bool ApplyShim(TzDevice *device, int n, int scale, int period, int koef, bool safeClosed);

    // The PWM calculator: closed and open time (ms) of count unit S (10 ms each), period P
    // (count units) and duty K (0.1 %). K <= 0 gives 0 and 0. A time that cannot be shown
    // (24 hours or more) is nullopt, and so is the open time after it; values out of their
    // ranges give nullopt for both.
    struct ShimTimes {
        std::optional<qint64> Closed, Open;
    };
    static ShimTimes CalcShim(int scale, int period, int koef);

protected:
    TzIoGroups BusyGroups() const override;
    void ResetState(TzIoModuleState &s) override;
    QList<int> statusReads() const override;
    QList<int> firstReads() const override;
    bool parse(TzTag *tag, TzT340RzState &state) override;

private:
    void parseStates(TzTag *tag, TzT340_RZ_0010_AltObject &s);
    void parseShim(TzTag *tag, TzT340_RZ_0010_AltObject &s);
};
