#pragma once

#include "SimDevice.h"

#include <vector>

// What distinguishes the I/O modules that share SimIoModule's behaviour.
struct SimIoLayout {
    QString Type; // template name
    uint16_t TypeCode = 0, HwVersion = 0, Firmware = 0;
    uint16_t IdWord2 = 0; // second identifier word; the third is 0100 hex + the Modbus address
    int Inputs = 0;       // discrete inputs n at 128 (n-1), pulse counter and filter beside
    int Outputs = 0;      // outputs n at 4096 + 128 (n-1) with PWM and gating logic
    bool Clock = false;   // holding registers 32768..32773
    // Summary holding registers (0: the module has none): bounce filters, outputs,
    // counter reset, inputs (bit n-1 for channel n), and the first of the counters.
    uint16_t RegFilters = 0, RegOutputs = 0, RegResetCounters = 0, RegInputs = 0, RegCounters = 0;
};

// An RS-485 I/O module of the T-series: identity, two supply voltages, RS-485 settings,
// command register, optionally a clock, discrete inputs that toggle on their own (each
// at its own pace) with pulse counters, and outputs that follow writes, PWM and gating
// logic. Every channel register is also visible in the module's summary registers.
//
// Per input n (B = 128 (n-1)): discrete input B the state; input register B+1 the pulse
// counter (rising edges); coil B+1 writes 1 to reset the counter (reads 0); coil B+2 the
// bounce filter (0: 0.375 ms, 1: 5.5 ms). Input n toggles every (n+1) / 2 seconds.
// Per output n (B = 4096 + 128 (n-1)): coil B the state (reads the actual state, writes
// command it); input register B the state as 0/1; holding B+5 PWM duty (0.1 %), B+8
// PWM period (0.1 s), B+9 safe duty, B+16 logic function (0 off, 1 X, 2 X AND Y, 3 X OR Y,
// 4 X XOR Y; the others behave as 1 here), B+17 / B+18 the inputs X and Y (from 1),
// B+19 delay type, B+20 delay (kept, not applied); coil B+16 inverts the logic result.
// A duty above 0 runs the output as PWM; else a logic function drives it; else it follows
// the commanded state.
class SimIoModule : public SimDevice {
public:
    SimIoModule(const SimIoLayout &layout, int address, const SimDeviceOptions &options);

    static constexpr uint16_t RestartCommand = 0x55AA; // written to 60000
    static constexpr int RestartMs = 1000;             // silent this long after a restart

    void AfterWrite(SimSpace space, uint16_t addr, uint16_t count) override;

protected:
    void Update(int64_t nowMs) override;

    static uint16_t outBase(int n) { return uint16_t(4096 + 128 * (n - 1)); }
    static uint16_t inBase(int n) { return uint16_t(128 * (n - 1)); }
    // A write touched `reg` of `space`.
    static bool touched(SimSpace space, uint16_t addr, uint16_t count, SimSpace s, int reg) {
        return space == s && reg >= addr && reg < addr + count;
    }
    uint16_t holding(int reg) const { return fRegs.Get(SimSpace::HoldingRegisters, uint16_t(reg)); }

    SimIoLayout fLayout;
    std::vector<bool> fOutCommand, fOutLive, fIn, fFilter;
    std::vector<uint16_t> fCounter;
    uint16_t fRs485[4]; // baud index, format code, address, network time-out (s)
    double fU1 = 0, fU2 = 0;

private:
    bool evaluateOutput(int n, int64_t nowMs) const;
};
