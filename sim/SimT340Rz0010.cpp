/*
 * Simulates a twenty-output relay module on top of SimIoModule. The constructor adds each output's
 * state and safe-state coils, its three PWM registers and the summary registers. Update recomputes
 * each output's state every tick from its command and PWM settings, then mirrors states, safe
 * states and PWM settings into the summary block. AfterWrite carries a master's writes, to either
 * the per-output or the summary registers, back into fCommand, fSafe and the per-output PWM
 * registers before the base class sees the write.
 */
#include "SimT340Rz0010.h"

namespace {
constexpr SimSpace Coil = SimSpace::Coils;
constexpr SimSpace Holding = SimSpace::HoldingRegisters;
constexpr uint16_t RegSafeHigh = 60013, RegSafeLow = 60014, RegStateHigh = 60015, RegStateLow = 60016;

SimIoLayout rz0010Layout() {
    SimIoLayout l;
    l.Type = QStringLiteral("T340_RZ_0010");
    l.TypeCode = 73;
    l.HwVersion = 2;
    l.Firmware = 102;
    l.IdWord2 = 0x3400;
    return l;
}
} // namespace

SimT340Rz0010::SimT340Rz0010(int address, const SimDeviceOptions &options)
    : SimIoModule(rz0010Layout(), address, options) {
    for (int n = 1; n <= Outputs; ++n) {
        const uint16_t b = outBase(n);
        fRegs.Add(Coil, b);
        fRegs.Add(Coil, b + 8u);
        fRegs.Add(Holding, b + 3u, 3);
        // The defaults give a count unit of 10 ms and a 100-unit period, so a 1 s PWM cycle; duty
        // B+5 starts at 0, which leaves the output on its command.
        fRegs.Set(Holding, b + 3u, 1);   // count unit 10 ms
        fRegs.Set(Holding, b + 4u, 100); // period 100 units
    }
    fRegs.Add(Holding, RegSafeHigh, 4);
    // Sixty words: three PWM words for each of twenty outputs, 60017..60046 for outputs 1..10 and
    // 60047..60076 for 11..20.
    fRegs.Add(Holding, 60017, 60);
}

void SimT340Rz0010::Update(int64_t nowMs) {
    SimIoModule::Update(nowMs);
    uint32_t state = 0, safe = 0;
    for (int n = 1; n <= Outputs; ++n) {
        const uint16_t b = outBase(n);
        const int scale = holding(b + 3), period = holding(b + 4), duty = holding(b + 5);
        bool on = fCommand[n - 1];
        if (duty > 0) {
            const int64_t unit = int64_t(scale) * 10, cycle = unit * period;
            // Example: unit 1, period 100, duty 255 gives unit 10 ms, cycle 1000 ms, on time
            // 255*100/1000 = 25 units = 250 ms. A duty of 1000 or more is always on, and a zero
            // cycle is always off.
            on = duty >= 1000 || (cycle > 0 && nowMs % cycle < int64_t(duty) * period / 1000 * unit);
        }
        fRegs.SetBit(Coil, b, on);
        fRegs.SetBit(Coil, b + 8u, fSafe[n - 1]);
        if (on) state |= 1u << (n - 1);
        if (fSafe[n - 1]) safe |= 1u << (n - 1);
        for (int k = 0; k < 3; ++k)
            fRegs.Set(Holding, uint16_t(pwmReg(n) + k), holding(b + 3 + k));
    }
    fRegs.Set(Holding, RegStateLow, uint16_t(state & 0xFFFF));
    fRegs.Set(Holding, RegStateHigh, uint16_t(state >> 16));
    fRegs.Set(Holding, RegSafeLow, uint16_t(safe & 0xFFFF));
    fRegs.Set(Holding, RegSafeHigh, uint16_t(safe >> 16));
}

void SimT340Rz0010::AfterWrite(SimSpace space, uint16_t addr, uint16_t count) {
    for (int n = 1; n <= Outputs; ++n) {
        const uint16_t b = outBase(n);
        if (touched(space, addr, count, Coil, b)) fCommand[n - 1] = fRegs.Bit(Coil, b);
        if (touched(space, addr, count, Coil, b + 8)) fSafe[n - 1] = fRegs.Bit(Coil, b + 8u);
        // Outputs 1..16 use bit n-1 of the low summary words 60016 and 60014; outputs 17..20 use
        // bit n-17 of 60015 and 60013.
        const uint16_t low = n <= 16 ? RegStateLow : RegStateHigh,
                       safeReg = n <= 16 ? RegSafeLow : RegSafeHigh;
        const int bit = n <= 16 ? n - 1 : n - 17;
        // A summary write checked after the coil write wins when one request touches both.
        if (touched(space, addr, count, Holding, low)) fCommand[n - 1] = (holding(low) >> bit) & 1;
        if (touched(space, addr, count, Holding, safeReg)) fSafe[n - 1] = (holding(safeReg) >> bit) & 1;
        for (int k = 0; k < 3; ++k)
            if (touched(space, addr, count, Holding, pwmReg(n) + k))
                fRegs.Set(Holding, uint16_t(b + 3 + k), holding(pwmReg(n) + k));
    }
    SimIoModule::AfterWrite(space, addr, count);
}
