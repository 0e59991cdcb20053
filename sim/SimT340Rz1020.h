#pragma once

#include "SimIoModule.h"

// The T340-RZ-1020: twelve discrete inputs with pulse counters, six outputs with PWM and
// gating logic, two supply voltages and a clock; the behaviour is SimIoModule's. Summary
// registers: 60018 bounce filters, 60062 outputs, 60069 counter reset, 60070 inputs,
// 60071.. the counters.
class SimT340Rz1020 : public SimIoModule {
public:
    SimT340Rz1020(int address, const SimDeviceOptions &options);
};
