/*
 * Simulates an I/O module whose input and output counts, identity words, clock and optional packed
 * registers come from a layout. The constructor creates every register and seeds defaults. Update
 * regenerates the inputs as square waves, counts their rising edges, evaluates each output from
 * PWM, logic or direct command, and copies this internal state into the tables. AfterWrite reads
 * back what a request stored into the internal state and then calls Update, so a read right after
 * a write sees the result.
 */
#include "SimIoModule.h"

#include <cmath>

namespace {
constexpr SimSpace Coil = SimSpace::Coils;
constexpr SimSpace Discrete = SimSpace::DiscreteInputs;
constexpr SimSpace Input = SimSpace::InputRegisters;
constexpr SimSpace Holding = SimSpace::HoldingRegisters;
constexpr uint16_t RegRs485 = 28672; // baud index, format, -, -, address, -, -, -, time-out
constexpr uint16_t RegClock = 32768;
constexpr uint16_t RegCommand = 60000;
constexpr uint16_t RegPowerStatus = 36881;
} // namespace

SimIoModule::SimIoModule(const SimIoLayout &layout, int address, const SimDeviceOptions &options)
    : SimDevice(layout.Type, address, options), fLayout(layout), fOutCommand(size_t(layout.Outputs), false),
      fOutLive(size_t(layout.Outputs), false), fIn(size_t(layout.Inputs), false),
      fFilter(size_t(layout.Inputs), false),
      fCounter(size_t(layout.Inputs), 0), fRs485{3, 4, uint16_t(address), 10} {
    // The third identifier word includes the slave address, so modules at different addresses
    // report different identifiers.
    AddIdentity(layout.TypeCode, layout.HwVersion, 0x00D0, layout.IdWord2, uint16_t(0x0100 + address),
                layout.Firmware);
    fRegs.Add(Input, RegPowerStatus);
    // Set right after Add because Update never rewrites the power status.
    fRegs.Set(Input, RegPowerStatus, 1); // supply in order
    fRegs.Add(Input, 24582, 3);          // U1: millivolts, then volts as a float
    fRegs.Add(Input, 24710, 3);          // U2 the same
    // Only offsets 0, 1, 4 and 8 of the serial block exist; fRs485 holds them in that order,
    // seeded with 3, 4, the address and 10.
    for (uint16_t r : {RegRs485, uint16_t(RegRs485 + 1), uint16_t(RegRs485 + 4), uint16_t(RegRs485 + 8)})
        fRegs.Add(Holding, r);
    fRegs.Add(Holding, RegCommand);
    if (layout.Clock) fRegs.Add(Holding, RegClock, 6);

    // Per input n: the discrete input at inBase(n), its counter as an input register at
    // inBase(n)+1, and two coils at inBase(n)+1 (counter reset) and inBase(n)+2 (filter).
    for (int n = 1; n <= layout.Inputs; ++n) {
        fRegs.Add(Discrete, inBase(n));
        fRegs.Add(Input, inBase(n) + 1u);
        fRegs.Add(Coil, inBase(n) + 1u, 2);
    }
    // Per output: command coil and state register at outBase, duty at +5, PWM period at +8, an
    // inverting coil at +16 and the logic block at +16..+20.
    for (int n = 1; n <= layout.Outputs; ++n) {
        const uint16_t b = outBase(n);
        fRegs.Add(Coil, b);
        fRegs.Add(Input, b);
        fRegs.Add(Holding, b + 5u);
        fRegs.Add(Holding, b + 8u, 2);
        fRegs.Add(Coil, b + 16u);
        fRegs.Add(Holding, b + 16u, 5);
        fRegs.Set(Holding, b + 8u, 100); // PWM period 10 s
        // The logic inputs default to n and n+1, capped at the input count (at least 1): output 4
        // of a 4-input module reads inputs 4 and 4.
        fRegs.Set(Holding, uint16_t(b + 17), uint16_t(std::min(n, std::max(layout.Inputs, 1))));
        fRegs.Set(Holding, uint16_t(b + 18), uint16_t(std::min(n + 1, std::max(layout.Inputs, 1))));
        fRegs.Set(Holding, uint16_t(b + 20), 5);
    }
    for (uint16_t r : {layout.RegFilters, layout.RegOutputs, layout.RegResetCounters, layout.RegInputs})
        if (r) fRegs.Add(Holding, r);
    if (layout.RegCounters) fRegs.Add(Holding, layout.RegCounters, uint32_t(layout.Inputs));
}

bool SimIoModule::evaluateOutput(int n, int64_t nowMs) const {
    const int b = outBase(n);
    const int duty = holding(b + 5), period = holding(b + 8);
    // PWM takes precedence when duty and period are both set. The cycle is period × 100 ms, and
    // the output is on for the first duty/1000 of it: period 100 and duty 250 give a 10 s cycle
    // that is on for its first 2.5 s.
    if (duty > 0 && period > 0) {
        // A duty of 1000 or more means always on.
        if (duty >= 1000) return true;
        const int64_t cycle = int64_t(period) * 100;
        return nowMs % cycle < cycle * duty / 1000;
    }
    const int func = holding(b + 16);
    // Function 0 uses the state commanded by writes.
    if (func == 0) return fOutCommand[size_t(n - 1)];
    // Input numbers outside 1..Inputs read as off.
    auto input = [&](int i) { return i >= 1 && i <= fLayout.Inputs && fIn[size_t(i - 1)]; };
    const bool x = input(holding(b + 17)), y = input(holding(b + 18));
    bool r = x;
    // Function 2 is AND, 3 is OR and 4 is XOR; any other non-zero value passes the first input
    // through.
    switch (func) {
    case 2:
        r = x && y;
        break;
    case 3:
        r = x || y;
        break;
    case 4:
        r = x != y;
        break;
    default:
        break;
    }
    // The coil at +16 inverts the logic result.
    return r != fRegs.Bit(Coil, uint16_t(b + 16));
}

void SimIoModule::Update(int64_t nowMs) {
    for (int n = 1; n <= fLayout.Inputs; ++n) {
        // Input n toggles every 500 × (n+1) ms: input 1 is on from 1000 to 1999 ms, off until
        // 3000, and so on.
        const int64_t half = 500LL * (n + 1);
        const bool on = (nowMs / half) % 2 == 1;
        // The counter grows only when the input is on now and was off at the last update.
        if (on && !fIn[size_t(n - 1)]) ++fCounter[size_t(n - 1)];
        fIn[size_t(n - 1)] = on;
        fRegs.SetBit(Discrete, inBase(n), on);
        fRegs.Set(Input, inBase(n) + 1u, fCounter[size_t(n - 1)]);
        // The reset coil always reads back as 0; its effect happens in AfterWrite.
        fRegs.SetBit(Coil, inBase(n) + 1u, false);
        fRegs.SetBit(Coil, inBase(n) + 2u, fFilter[size_t(n - 1)]);
    }
    for (int n = 1; n <= fLayout.Outputs; ++n) {
        const bool on = evaluateOutput(n, nowMs);
        fOutLive[size_t(n - 1)] = on;
        fRegs.SetBit(Coil, outBase(n), on);
        fRegs.Set(Input, outBase(n), on ? 1 : 0);
    }
    // Packs up to 16 flags into a word, bit i for item i+1.
    auto mask = [](const std::vector<bool> &bits) {
        uint16_t m = 0;
        for (size_t i = 0; i < bits.size() && i < 16; ++i)
            if (bits[i]) m |= uint16_t(1u << i);
        return m;
    };
    if (fLayout.RegFilters) fRegs.Set(Holding, fLayout.RegFilters, mask(fFilter));
    if (fLayout.RegOutputs) fRegs.Set(Holding, fLayout.RegOutputs, mask(fOutLive));
    // The reset-counters register also always reads back as 0.
    if (fLayout.RegResetCounters) fRegs.Set(Holding, fLayout.RegResetCounters, 0);
    if (fLayout.RegInputs) fRegs.Set(Holding, fLayout.RegInputs, mask(fIn));
    if (fLayout.RegCounters)
        for (int n = 1; n <= fLayout.Inputs; ++n)
            fRegs.Set(Holding, uint16_t(fLayout.RegCounters + n - 1), fCounter[size_t(n - 1)]);

    // The supply voltages drift around 24 V and 12 V on 20 s and 27 s cycles.
    fU1 = SimWave(nowMs, 24.0, 0.3, 20000);
    fU2 = SimWave(nowMs, 12.0, 0.2, 27000, 1);
    fRegs.Set(Input, 24582, uint16_t(std::lround(fU1 * 1000)));
    fRegs.SetFloat(Input, 24583, float(fU1));
    fRegs.Set(Input, 24710, uint16_t(std::lround(fU2 * 1000)));
    fRegs.SetFloat(Input, 24711, float(fU2));
    // The serial settings are republished from fRs485 on each update, so the table shows the last
    // write taken.
    fRegs.Set(Holding, RegRs485, fRs485[0]);
    fRegs.Set(Holding, RegRs485 + 1, fRs485[1]);
    fRegs.Set(Holding, RegRs485 + 4, fRs485[2]);
    fRegs.Set(Holding, RegRs485 + 8, fRs485[3]);
    // Publishing the clock on every update keeps its registers moving with the device time.
    if (fLayout.Clock) PublishClock6(RegClock);
}

void SimIoModule::AfterWrite(SimSpace space, uint16_t addr, uint16_t count) {
    // A coil write to an output's command coil becomes the commanded state used when that output's
    // function is 0.
    for (int n = 1; n <= fLayout.Outputs; ++n)
        if (touched(space, addr, count, Coil, outBase(n)))
            fOutCommand[size_t(n - 1)] = fRegs.Bit(Coil, outBase(n));
    for (int n = 1; n <= fLayout.Inputs; ++n) {
        // Only writing 1 to the reset coil clears the counter; writing 0 does nothing.
        if (touched(space, addr, count, Coil, inBase(n) + 1) && fRegs.Bit(Coil, inBase(n) + 1u))
            fCounter[size_t(n - 1)] = 0;
        if (touched(space, addr, count, Coil, inBase(n) + 2))
            fFilter[size_t(n - 1)] = fRegs.Bit(Coil, inBase(n) + 2u);
    }
    // In the packed registers, bit n-1 of the written word sets input or output n.
    if (fLayout.RegFilters && touched(space, addr, count, Holding, fLayout.RegFilters))
        for (int n = 1; n <= fLayout.Inputs; ++n)
            fFilter[size_t(n - 1)] = (holding(fLayout.RegFilters) >> (n - 1)) & 1;
    if (fLayout.RegOutputs && touched(space, addr, count, Holding, fLayout.RegOutputs))
        for (int n = 1; n <= fLayout.Outputs; ++n)
            fOutCommand[size_t(n - 1)] = (holding(fLayout.RegOutputs) >> (n - 1)) & 1;
    if (fLayout.RegResetCounters && touched(space, addr, count, Holding, fLayout.RegResetCounters))
        for (int n = 1; n <= fLayout.Inputs; ++n)
            if ((holding(fLayout.RegResetCounters) >> (n - 1)) & 1) fCounter[size_t(n - 1)] = 0;
    // Writing a counter register presets that input's count.
    if (fLayout.RegCounters)
        for (int n = 1; n <= fLayout.Inputs; ++n)
            if (touched(space, addr, count, Holding, fLayout.RegCounters + n - 1))
                fCounter[size_t(n - 1)] = holding(fLayout.RegCounters + n - 1);
    static constexpr int rs485Offsets[4] = {0, 1, 4, 8};
    for (int i = 0; i < 4; ++i)
        if (touched(space, addr, count, Holding, RegRs485 + rs485Offsets[i]))
            fRs485[i] = holding(RegRs485 + rs485Offsets[i]);
    // A write to any one of the six clock registers applies all six once, taking the others as
    // they stand.
    if (fLayout.Clock)
        for (int i = 0; i < 6; ++i)
            if (touched(space, addr, count, Holding, RegClock + i)) {
                ApplyClock6(RegClock);
                break;
            }
    // Only the restart value triggers a restart. The command register is then cleared so it does
    // not fire again, and the device stays silent for RestartMs.
    if (touched(space, addr, count, Holding, RegCommand) && holding(RegCommand) == RestartCommand) {
        fRegs.Set(Holding, RegCommand, 0);
        Restart(RestartMs);
    }
    // Update runs at the current time so the tables reflect the write before any later read.
    Update(Now());
}
