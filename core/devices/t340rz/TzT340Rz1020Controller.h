#pragma once

#include "core/devices/t340rz/TzT340RzController.h"

#include <QDate>
#include <QTime>

#include <optional>
#include <utility>

// The T340-RZ-1020: twelve discrete inputs with pulse counters (inputs 1..6 with a bounce
// filter), six outputs with PWM and gating logic, a clock. The template's counters block
// 160071 is polled; the controller adds, per input n, the counter-reset coil 128n-127 and
// the bounce-filter coil 128n-126.
class TzT340Rz1020Controller final : public TzT340RzController {
    Q_OBJECT
public:
    static constexpr int OutputsID = 60062, InputsID = 60070, FiltersID = 60018, CountersID = 160071;
    static constexpr int ClockFirstID = 32768, ClockLastID = 32773; // year .. second
    // The delay register of output 6: the last logic tag of the template, so that in the full
    // read its answer comes after those of the other logic tags.
    static constexpr int LastLogicID = 4756;
    static constexpr int Outputs = TzT340_RZ_1020_AltObject::Outputs;
    static constexpr int Inputs = TzT340_RZ_1020_AltObject::Inputs;
    static int OutBase(int n) { return 4096 + 128 * (n - 1); }

    TzT340Rz1020Controller();

    TzT340RzState *BaseState(TzDevice *device) const override { return State(device); }
    TzT340_RZ_1020_AltObject *State(TzDevice *device) const;

    // "get_din": 12 texts "on"/"off"; "get_dout": 6 texts "off", "on", "wait", "shim";
    // anything else: nothing.
    QStringList GetParamArray(TzDevice *aDevice, const QString &aParam) override;

    bool ToggleOutput(TzDevice *device, int n) override;

    // The logic and PWM panel's fields for one output.
    struct LogicFields {
        int Period = 100, Duty = 0, SafeDuty = 0;
        int Func = 0, DelayType = 0, Delay = 5, X = 1, Y = 2, Inv = 0;
    };
    enum class LogicResult {
        NotSent,         // no such output, or the line is stopped
        Applied,         // PWM and logic registers written
        FunctionRefused, // PWM registers written; a function may only be set on an output
                         // whose function is off, so it stays what it was
    };
    LogicResult ApplyLogic(TzDevice *device, int n, const LogicFields &fields);
    // Bounce filter of input n (1..6): 0.375 ms (fast) or 5.5 ms; shown as requested until
    // the next filter word.
    bool SetFilter(TzDevice *device, int n, bool slow);
    // Resets the pulse counter of input n (1..12).
    bool ResetCounter(TzDevice *device, int n);
    // Writes year, month, day, hour, minute, second.
    bool ApplyClock(TzDevice *device, const QDate &date, const QTime &time);

    // The PWM calculator: closed and open time (ms) of period P (0.1 s) and duty K (0.1 %),
    // 0 and 0 for K <= 0. Computed in 64 bits.
    static std::pair<qint64, qint64> ShimTimes(qint64 period, qint64 duty);
    // Period and duty for a closed and an open time; nullopt when the whole is below 100 ms
    // or above 6,553,500 ms, what the period register holds.
    static std::optional<std::pair<int, int>> ShimFromTimes(qint64 closedMs, qint64 openMs);

protected:
    std::unique_ptr<TzT340RzState> createState() const override;
    void resetOwn(TzT340RzState &state) const override;
    void bindOwn(TzDevice *device) override;
    QList<int> statusReads() const override;
    bool parse(TzTag *tag, TzT340RzState &state) override;

private:
    void parseClockPart(TzTag *tag, TzT340_RZ_1020_AltObject &s);
    void parseLogic(TzDevice *device, TzT340_RZ_1020_AltObject &s);
};
