#pragma once

#include <cstdint>

// The engine's time: a 64-bit monotonic millisecond count that never wraps in practice.
// Tests install a clock they move by hand.
class TzClock {
public:
    virtual ~TzClock() = default;
    virtual uint64_t NowMs() const = 0;

    // The clock the engine reads; the system's monotonic clock unless a test set another.
    static const TzClock &Engine();
    // Installs `clock` (not owned) for the engine; nullptr restores the system clock.
    static void SetEngine(const TzClock *clock);
    // The system's monotonic clock in ms, whatever clock the engine reads: for durations
    // measured off the main thread (port workers), which test clocks must not reach.
    static uint64_t MonotonicMs();
};

// A clock that moves only when told to.
class TzManualClock : public TzClock {
public:
    explicit TzManualClock(uint64_t start = 1000) : fNow(start) {}
    uint64_t NowMs() const override { return fNow; }
    void Advance(uint64_t ms) { fNow += ms; }

private:
    uint64_t fNow;
};
