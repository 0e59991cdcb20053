#pragma once

#include "SimIoModule.h"

// The T240-X4: the I/O module of SimIoModule with 4 inputs and 4 outputs, plus four
// analog inputs (0..10 V), the case sensor and the summary block 60001..60134.
//
// Per analog input n (C = 8194 + 128 (n-1)); the windows C..C+12 (input registers) and
// C..C+4 (discrete inputs) exist whole, their spare addresses read 0:
//   input registers C the instantaneous value (mV), C+2 the ADC code, C+4 the value (mV),
//   C+5..C+6 the value in volts (float, high word first), C+8 the scaled value and
//   C+9..C+10 the same as a float, C+12 the measurement's time stamp (s);
//   discrete inputs C (value within its limits), C+2 (below the minimum), C+4 (above the
//   maximum; both flags clear only after coming back by the hysteresis);
//   holding C hysteresis (mV), C+2 minimum, C+4 maximum (mV, signed), C+8 Val0, C+10 Val10
//   (the scaled values at 0 V and 10 V), C+11 decimal point of the scaled value, C+12
//   sampling period, C+22 averaged samples; coils C+22 50 Hz filter, C+23 peak skipping.
// The scaled value is Val0 + (Val10 - Val0) * U / 10 V; its float is that divided by
// 10 to the power of the decimal point.
//
// Summary block (holding 60001..60092, input 60093..60134), each word mirroring the
// channel register named:
//   60001 type code, 60002 firmware, 60003 hardware version, 60004..60006 identifier
//   (read-only); 60007 case open, 60008 case-open count, 60009 supply status (read-only);
//   60010..60015 clock; 60016..60019 baud index, format, address, time-out;
//   60020 bounce filters (bit n-1); 60021 + 7 (n-1) .. +6: output n's PWM period, duty,
//   logic function, X, Y, delay type, delay; 60049 logic inversion (bit n-1 for output n);
//   60050 + 6 (n-1) .. +5: analog input n's Val0, Val10, decimal point, period,
//   hysteresis, averaged samples; 60074 50 Hz filters, 60075 peak skipping (bit n-1);
//   60082 outputs, 60087 counter reset (bit n-1, reads 0), 60088 inputs, 60089..60092
//   counters; 60076..60081 and 60083..60086 are spare.
//   Input 60093 + 9 (n-1): analog input n's flags (bit 0 low, bit 1 high), value (mV),
//   ADC code, value in volts (float, high word first, 2 registers), value (mV), scaled
//   value, time stamp, spare (inputs 1..3 only); 60128 U1 (mV), 60129..60130 U1 in volts
//   (float, LOW word first), 60131 U2 (mV), 60132..60133 U2 in volts (low word first),
//   60134 spare.
class SimT240 : public SimIoModule {
public:
    SimT240(int address, const SimDeviceOptions &options);

    static constexpr uint16_t TypeCodeValue = 62;

    void AfterWrite(SimSpace space, uint16_t addr, uint16_t count) override;

protected:
    void Update(int64_t nowMs) override;

private:
    static uint16_t ainBase(int n) { return uint16_t(8194 + 128 * (n - 1)); }
    double fVolts[4] = {};
    bool fLow[4] = {}, fHigh[4] = {};
};
