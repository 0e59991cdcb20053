/*
 * Simulates the T240 module with four analog inputs, built on the generic SimIoModule. The
 * constructor adds the analog channel windows, a summary block of holding registers at
 * 60001..60092 and an input block at 60093..60134. Update first lets the base module update, then
 * moves each input along a wave, derives limit flags, scaled values and a timestamp, and writes
 * them both to the channel window and to the input block. It then copies channel settings into the
 * summary block. AfterWrite copies writes to that block back into the channel registers before the
 * base class handles the write.
 */
#include "SimT240.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr SimSpace Coil = SimSpace::Coils;
constexpr SimSpace Discrete = SimSpace::DiscreteInputs;
constexpr SimSpace Input = SimSpace::InputRegisters;
constexpr SimSpace Holding = SimSpace::HoldingRegisters;

constexpr uint16_t RegCase = 36880;
constexpr uint16_t RegSummary = 60001, RegClockMirror = 60010, RegRs485Mirror = 60016;
constexpr uint16_t RegLogic = 60021, RegInversion = 60049, RegAnalog = 60050, RegFilter50 = 60074,
                   RegPeakSkip = 60075;
constexpr uint16_t RegAnalogBlock = 60093;

// Describes the module to SimIoModule: four inputs and four outputs, a clock, identity words and
// the register bases the base module uses.
SimIoLayout t240Layout() {
    SimIoLayout l;
    l.Type = QStringLiteral("T240_X4");
    l.TypeCode = SimT240::TypeCodeValue;
    l.HwVersion = 3;
    l.Firmware = 104;
    l.IdWord2 = 0x240A;
    l.Inputs = 4;
    l.Outputs = 4;
    l.Clock = true;
    l.RegFilters = 60020;
    l.RegOutputs = 60082;
    l.RegResetCounters = 60087;
    l.RegInputs = 60088;
    l.RegCounters = 60089;
    return l;
}

// The logic block word k of an output and the register it mirrors (offset from its base).
// Output n's inversion in register 60049: bit n of its high byte, which the master reads as
// the low byte of a word whose high byte is the register's low byte.
constexpr int InversionBit(int n) {
    return 8 + n;
}
// Entry k is the offset in output n's window that is copied to RegLogic + 7 * (n - 1) + k; for
// example, output 2 with k 0 copies outBase(2) + 8 to 60028.
constexpr int LogicOffsets[7] = {8, 5, 16, 17, 18, 19, 20};
// The analog settings word k of an input and the holding register it mirrors (offset from
// its base).
constexpr int AnalogOffsets[6] = {8, 10, 11, 12, 0, 22};

// Rounds to the nearest integer and saturates to the int16_t range, so 40000.4 gives 32767 and
// -40000 gives -32768.
int16_t clamp16(double v) {
    return int16_t(std::clamp(std::lround(v), -32768L, 32767L));
}

} // namespace

SimT240::SimT240(int address, const SimDeviceOptions &options) : SimIoModule(t240Layout(), address, options) {
    // The case registers are copied by Update into summary registers 60007..60009.
    fRegs.Add(Discrete, RegCase);
    fRegs.Add(Input, RegCase, 2);
    for (int n = 1; n <= 4; ++n) {
        const uint16_t c = ainBase(n);
        // Whole windows, so that a block read across a channel works; the spare
        // addresses in them read 0.
        fRegs.Add(Discrete, c, 5);
        fRegs.Add(Input, c, 13);
        // Only these eight holding offsets exist per channel; the summary block mirrors six of
        // them through AnalogOffsets.
        for (int off : {0, 2, 4, 8, 10, 11, 12, 22})
            fRegs.Add(Holding, c + uint32_t(off));
        fRegs.Add(Coil, c + 22u, 2);
        fRegs.Set(Holding, c, 100);                          // hysteresis, mV
        fRegs.Set(Holding, c + 2u, uint16_t(int16_t(-100))); // minimum, mV
        fRegs.Set(Holding, c + 4u, 10100);                   // maximum, mV
        fRegs.Set(Holding, c + 10u, 10000);                  // Val10
        fRegs.Set(Holding, c + 11u, 3);                      // decimal point
        fRegs.Set(Holding, c + 22u, 16);                     // averaged samples
        // Both coils start on, so the filter and peak-skip summary words read 0x000F after the
        // first Update.
        fRegs.SetBit(Coil, c + 22u, true);
        fRegs.SetBit(Coil, c + 23u, true);
    }
    fRegs.Add(Holding, RegSummary, 92); // 60001..60092
    // The first nine summary registers (type, firmware, hardware, identity words and case) refuse
    // writes; the rest mirror settings that can be written.
    fRegs.SetReadOnly(Holding, RegSummary, 9);
    // Each input has nine words starting at 60093 + 9 * (n - 1), so input 3 starts at 60111; the
    // supply values follow at 60128..60133.
    fRegs.Add(Input, RegAnalogBlock, 42); // 60093..60134
}

void SimT240::Update(int64_t nowMs) {
    SimIoModule::Update(nowMs);

    // Inputs 1..3 wander inside 0..10 V; input 4 sweeps beyond both limits.
    static constexpr double base[4] = {2.5, 5.0, 7.5, 5.0}, amp[4] = {0.5, 1.0, 0.3, 5.4};
    static constexpr int64_t period[4] = {40000, 55000, 30000, 90000};
    for (int n = 1; n <= 4; ++n) {
        const uint16_t c = ainBase(n);
        const double v = SimWave(nowMs, base[n - 1], amp[n - 1], period[n - 1], n);
        fVolts[n - 1] = v;
        const int mv = int(std::lround(v * 1000));
        const int hyst = holding(c);
        const int minMv = int16_t(holding(c + 2)), maxMv = int16_t(holding(c + 4));
        bool &low = fLow[n - 1], &high = fHigh[n - 1];
        // Hysteresis keeps a low flag set until mv reaches minMv + hyst; with the defaults of -100
        // and 100, it sets below -100 mV and clears at 0 mV.
        low = low ? mv < minMv + hyst : mv < minMv;
        // With the defaults of 10100 and 100, the high flag sets above 10100 mV and clears once mv
        // is 10000 or below.
        high = high ? mv > maxMv - hyst : mv > maxMv;
        const int val0 = int16_t(holding(c + 8)), val10 = int16_t(holding(c + 10));
        // The decimal point is clamped to -8..7 before it becomes the power of ten that divides
        // the float at c + 9.
        const int dp = std::clamp(int(int16_t(holding(c + 11))), -8, 7);
        // Linear from Val0 at 0 V to Val10 at 10 V; with the defaults of 0 and 10000, 2.5 V gives
        // 2500, and with a decimal point of 3 the float at c + 9 is 2.5.
        const double scaled = val0 + (val10 - val0) * v / 10.0;
        // 10.5 V maps to 32767, so 5 V gives 15603, and negative voltages clamp to 0.
        const auto adc = uint16_t(std::clamp(std::lround(v / 10.5 * 32767), 0L, 65535L));
        // Whole seconds of nowMs kept to 16 bits, so the stamp wraps after 65536 s.
        const auto stamp = uint16_t((nowMs / 1000) & 0xFFFF);

        // The in-range bit is on only when neither limit flag is set.
        fRegs.SetBit(Discrete, c, !low && !high);
        fRegs.SetBit(Discrete, c + 2u, low);
        fRegs.SetBit(Discrete, c + 4u, high);
        fRegs.Set(Input, c, uint16_t(clamp16(mv)));
        fRegs.Set(Input, c + 2u, adc);
        fRegs.Set(Input, c + 4u, uint16_t(clamp16(mv)));
        fRegs.SetFloat(Input, c + 5u, float(v));
        fRegs.Set(Input, c + 8u, uint16_t(clamp16(scaled)));
        fRegs.SetFloat(Input, c + 9u, float(scaled / std::pow(10.0, dp)));
        fRegs.Set(Input, c + 12u, stamp);

        const auto k = uint16_t(RegAnalogBlock + 9 * (n - 1));
        // Word 0 of the block carries low as bit 0 and high as bit 1.
        fRegs.Set(Input, k, uint16_t((low ? 1 : 0) | (high ? 2 : 0)));
        fRegs.Set(Input, k + 1u, uint16_t(clamp16(mv)));
        fRegs.Set(Input, k + 2u, adc);
        fRegs.SetFloat(Input, k + 3u, float(v));
        fRegs.Set(Input, k + 5u, uint16_t(clamp16(mv)));
        fRegs.Set(Input, k + 6u, uint16_t(clamp16(scaled)));
        fRegs.Set(Input, k + 7u, stamp);
    }
    // fU1 and fU2 go out in millivolts and as floats with the low word first, unlike the channel
    // floats, which put the high word first.
    fRegs.Set(Input, 60128, uint16_t(std::lround(fU1 * 1000)));
    fRegs.SetFloat(Input, 60129, float(fU1), true);
    fRegs.Set(Input, 60131, uint16_t(std::lround(fU2 * 1000)));
    fRegs.SetFloat(Input, 60132, float(fU2), true);

    // The summary holding registers.
    fRegs.Set(Holding, 60001, fLayout.TypeCode);
    fRegs.Set(Holding, 60002, fLayout.Firmware);
    fRegs.Set(Holding, 60003, fLayout.HwVersion);
    // Copies input registers 36866..36868 into summary registers 60004..60006.
    for (int i = 0; i < 3; ++i)
        fRegs.Set(Holding, uint16_t(60004 + i), fRegs.Get(Input, uint16_t(36866 + i)));
    fRegs.Set(Holding, 60007, fRegs.Get(Discrete, RegCase));
    fRegs.Set(Holding, 60008, fRegs.Get(Input, RegCase));
    fRegs.Set(Holding, 60009, fRegs.Get(Input, RegCase + 1));
    PublishClock6(RegClockMirror);
    for (int i = 0; i < 4; ++i)
        fRegs.Set(Holding, uint16_t(RegRs485Mirror + i), fRs485[i]);
    // Rebuilt on each Update from the coil at outBase(n) + 16; with only output 1 inverted, the
    // word is 0x0200.
    uint16_t inversion = 0;
    for (int n = 1; n <= 4; ++n) {
        for (int k = 0; k < 7; ++k)
            fRegs.Set(Holding, uint16_t(RegLogic + 7 * (n - 1) + k), holding(outBase(n) + LogicOffsets[k]));
        if (fRegs.Bit(Coil, uint16_t(outBase(n) + 16))) inversion |= uint16_t(1u << InversionBit(n));
    }
    fRegs.Set(Holding, RegInversion, inversion);
    // Input n sets bit n - 1 from its coils at ainBase(n) + 22 and + 23.
    uint16_t filter50 = 0, peakSkip = 0;
    for (int n = 1; n <= 4; ++n) {
        for (int k = 0; k < 6; ++k)
            fRegs.Set(Holding, uint16_t(RegAnalog + 6 * (n - 1) + k), holding(ainBase(n) + AnalogOffsets[k]));
        if (fRegs.Bit(Coil, uint16_t(ainBase(n) + 22))) filter50 |= uint16_t(1u << (n - 1));
        if (fRegs.Bit(Coil, uint16_t(ainBase(n) + 23))) peakSkip |= uint16_t(1u << (n - 1));
    }
    fRegs.Set(Holding, RegFilter50, filter50);
    fRegs.Set(Holding, RegPeakSkip, peakSkip);
}

void SimT240::AfterWrite(SimSpace space, uint16_t addr, uint16_t count) {
    if (space == Holding) {
        // Writes into the summary block reach the channel registers they mirror, all of
        // them before anything is published again from the channels.
        for (int i = 0; i < 6; ++i)
            if (touched(space, addr, count, Holding, RegClockMirror + i)) {
                ApplyClock6(RegClockMirror);
                break;
            }
        for (int i = 0; i < 4; ++i)
            if (touched(space, addr, count, Holding, RegRs485Mirror + i))
                fRs485[i] = holding(RegRs485Mirror + i);
        for (int n = 1; n <= 4; ++n) {
            for (int k = 0; k < 7; ++k)
                if (touched(space, addr, count, Holding, RegLogic + 7 * (n - 1) + k))
                    fRegs.Set(Holding, uint16_t(outBase(n) + LogicOffsets[k]),
                              holding(RegLogic + 7 * (n - 1) + k));
            // This check sits inside the per-output loop, so one write to 60049 sets the inversion
            // coil of each of the four outputs from its own bit.
            if (touched(space, addr, count, Holding, RegInversion))
                fRegs.SetBit(Coil, uint16_t(outBase(n) + 16), (holding(RegInversion) >> InversionBit(n)) & 1);
            for (int k = 0; k < 6; ++k)
                if (touched(space, addr, count, Holding, RegAnalog + 6 * (n - 1) + k))
                    fRegs.Set(Holding, uint16_t(ainBase(n) + AnalogOffsets[k]),
                              holding(RegAnalog + 6 * (n - 1) + k));
            if (touched(space, addr, count, Holding, RegFilter50))
                fRegs.SetBit(Coil, uint16_t(ainBase(n) + 22), (holding(RegFilter50) >> (n - 1)) & 1);
            if (touched(space, addr, count, Holding, RegPeakSkip))
                fRegs.SetBit(Coil, uint16_t(ainBase(n) + 23), (holding(RegPeakSkip) >> (n - 1)) & 1);
        }
    }
    // The base class runs last, after the channel registers already hold the written values.
    SimIoModule::AfterWrite(space, addr, count);
}
