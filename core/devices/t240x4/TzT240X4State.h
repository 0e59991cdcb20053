#pragma once

#include "core/devices/iomodule/TzIoModuleState.h"

#include <array>

namespace T240X4 {

// One output: PWM, gating logic and the operator's description (saved with the project).
struct TzDiscretOutParams : TzLogicOutParams {
    QString Hint;
};

// One analog input (0..10 V): settings as the module keeps them (voltages in mV, hysteresis
// in mV, Val0/Val10 the scaled values at 0 and 10 V, DotPos their decimal point), and the
// last value and limit flags read.
struct TzAnalogInParams {
    int Filter_50hz = 1, Filter_MinMax = 1;
    int MiddleCount = 16; // averaged samples, 1..16
    int Period = 0;       // sampling period, 0..255
    int Val0 = 0, Val10 = 10000, DotPos = 3;
    int Gister = 100, MinU = -100, MaxU = 10100;
    float Value = 0; // volts
    int Status = 0, FlagMinU = 0, FlagMaxU = 0;
};

inline constexpr int Outputs = 4, Inputs = 4, AnalogInputs = 4;

} // namespace T240X4

// Per-device state of a T240-X4 (TzDevice::AltObject).
class TzT240_X4_AltObject final : public TzIoModuleState {
public:
    TzT240_X4_AltObject() {
        DINs.assign(T240X4::Inputs, false);
        ImpCounts.assign(T240X4::Inputs, 0);
        Filters.assign(T240X4::Inputs, 0);
    }

    std::array<T240X4::TzDiscretOutParams, T240X4::Outputs> DOUTs;
    std::array<T240X4::TzAnalogInParams, T240X4::AnalogInputs> AINs;
    std::array<float, 2> Powers{}; // supply voltages 1 and 2, V
    bool BoxOpen = false;
    int OpenCount = 0, PowerStatus = 0; // kept, not shown

    int OutputCount() const override { return T240X4::Outputs; }
    TzDiscretOutStatus &OutputStatus(int n) override { return DOUTs[size_t(n - 1)].Status; }
    TzLogicOutParams *LogicOut(int n) override { return valid(n) ? &DOUTs[size_t(n - 1)] : nullptr; }
    QString *OutputHint(int n) override { return valid(n) ? &DOUTs[size_t(n - 1)].Hint : nullptr; }

private:
    static bool valid(int n) { return n >= 1 && n <= T240X4::Outputs; }
};
