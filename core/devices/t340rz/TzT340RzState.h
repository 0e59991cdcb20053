#pragma once

#include "core/devices/iomodule/TzIoModuleState.h"

#include <array>

namespace T340RZ0010 {

// One output. PWM: ShimScale count units of 10 ms (1..240), ShimPeriod count units
// (50..36000), ShimKoef duty in 0.1 % (0..1000); ShimSafe 1 = closed at power-up.
struct TzDiscretOutParams {
    TzDiscretOutStatus Status = dosOFF;
    TzDiscretOutStatus StatusSafe = dosOFF; // the state the module sets at power-up
    QString Hint;                           // the operator's description, saved with the project
    int ShimScale = 1;
    int ShimPeriod = 100;
    int ShimKoef = 0;
    int ShimSafe = 0;
};

inline constexpr int Outputs = 20;

} // namespace T340RZ0010

namespace T340RZ1020 {
inline constexpr int Outputs = 6, Inputs = 12, FilterInputs = 6;
} // namespace T340RZ1020

// What both relay modules keep beyond the shared module state. Main thread only.
class TzT340RzState : public TzIoModuleState {
public:
    // The tag whose answer ends this cycle's status reads (0: none pending): the device is
    // free for its next poll cycle once it has been answered.
    int StatusLastID = 0;
};

// Per-device state of a T340-RZ-0010 (TzDevice::AltObject).
class TzT340_RZ_0010_AltObject final : public TzT340RzState {
public:
    std::array<T340RZ0010::TzDiscretOutParams, T340RZ0010::Outputs> DOUTs;
    bool Shim_1_16_Ready = false;  // set by the block of outputs 11..20
    bool Shim_17_20_Ready = false; // set by the block of outputs 1..10
    bool Dout_Status_1_16_Ready = false;
    bool Dout_Status_17_20_Ready = false;
    float Power = 0; // supply, V
    QString PowerStr = QStringLiteral("...");

    int OutputCount() const override { return T340RZ0010::Outputs; }
    TzDiscretOutStatus &OutputStatus(int n) override { return DOUTs[size_t(n - 1)].Status; }
    QString *OutputHint(int n) override {
        return n >= 1 && n <= T340RZ0010::Outputs ? &DOUTs[size_t(n - 1)].Hint : nullptr;
    }
};

// Per-device state of a T340-RZ-1020 (TzDevice::AltObject): 12 inputs (filters on 1..6),
// 6 outputs with PWM and gating logic, the clock.
class TzT340_RZ_1020_AltObject final : public TzT340RzState {
public:
    TzT340_RZ_1020_AltObject() {
        DINs.assign(T340RZ1020::Inputs, false);
        ImpCounts.assign(T340RZ1020::Inputs, 0);
        Filters.assign(T340RZ1020::FilterInputs, 0);
    }

    std::array<TzLogicOutParams, T340RZ1020::Outputs> DOUTs;

    int OutputCount() const override { return T340RZ1020::Outputs; }
    TzDiscretOutStatus &OutputStatus(int n) override { return DOUTs[size_t(n - 1)].Status; }
    TzLogicOutParams *LogicOut(int n) override {
        return n >= 1 && n <= T340RZ1020::Outputs ? &DOUTs[size_t(n - 1)] : nullptr;
    }
};
