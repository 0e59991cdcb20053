#pragma once

#include "SimIoModule.h"

// The T340-RZ-0010: twenty outputs that can run as PWM outputs, one supply voltage
// (identity, supplies, RS-485 settings and command register as SimIoModule; no inputs,
// no clock).
//
// Per output n (B = 4096 + 128 (n-1)): coil B the state (reads the actual state, writes
// command it), coil B+8 the safe state at power-up; holding B+3 PWM count unit (10 ms),
// B+4 PWM period (count units), B+5 duty (0.1 %): a duty above 0 closes the output for
// trunc(duty * period / 1000) count units of every period.
// Summary registers: 60016 outputs 1..16 and 60015 outputs 17..20 (bit n-1 / n-17),
// 60014 and 60013 the safe states likewise, all writable; 60017 + 3 (n-1) count unit,
// period and duty of outputs 1..10, 60047 + 3 (n-11) those of outputs 11..20.
class SimT340Rz0010 : public SimIoModule {
public:
    SimT340Rz0010(int address, const SimDeviceOptions &options);

    static constexpr int Outputs = 20;

    void AfterWrite(SimSpace space, uint16_t addr, uint16_t count) override;

protected:
    void Update(int64_t nowMs) override;

private:
    static uint16_t pwmReg(int n) { return uint16_t(n <= 10 ? 60017 + 3 * (n - 1) : 60047 + 3 * (n - 11)); }
    bool fCommand[Outputs] = {};
    bool fSafe[Outputs] = {};
};
