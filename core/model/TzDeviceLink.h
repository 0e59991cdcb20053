#pragma once

#include <QDateTime>

#include <cstdint>

enum TzLinkState {
    lkUnknown,   // not polled (line stopped, device disabled), or nothing asked yet
    lkConnected, // the last verdict was an answer
    lkLost,      // three requests in a row failed, or three poll cycles passed without an answer
};

// Whether a device answers, judged the same way for every device type and both transports.
// An answer is any frame that passes the Modbus checks, an exception answer included: the
// device is there. A failure is a request that got no such answer (time-out, checksum,
// an answer that does not belong to the request, a port that cannot be used).
//
// The time rule counts the device's own poll cycles, not wall-clock periods: on a line so
// busy that a cycle takes longer than the device's period, a device that answers every
// cycle must not be seen as lost. The engine (main thread) drives it; everyone else reads.
class TzDeviceLink {
public:
    static constexpr int LostAfterFailures = 3;
    static constexpr int LostAfterCycles = 3;

    TzLinkState State() const { return fState; }
    bool IsLost() const { return fState == lkLost; }
    bool IsConnected() const { return fState == lkConnected; }
    // Of the last answer (UTC; invalid before the first), and engine clock ms of it.
    QDateTime LastAnswerTime() const { return fLastAnswerTime; }
    uint64_t LastAnswerMs() const { return fLastAnswerMs; }
    bool HasAnswered() const { return fLastAnswerTime.isValid(); }
    // When the current state began (UTC; invalid while unknown).
    QDateTime Since() const { return fSince; }
    int FailStreak() const { return fFailures; }

    // An answer came. True when the state changed.
    bool Answered(uint64_t nowMs, const QDateTime &nowUtc);
    // A request failed. True when the device is lost by it (now, not before).
    bool Failed(const QDateTime &nowUtc);
    // A poll cycle of the device starts. True when the device is lost by it.
    bool CycleStarted(const QDateTime &nowUtc);
    // Polling ended (line stopped, device disabled): no verdict until it is polled again.
    // The time of the last answer is kept.
    void Reset();

private:
    bool become(TzLinkState state, const QDateTime &nowUtc);

    TzLinkState fState = lkUnknown;
    int fFailures = 0;     // requests failed in a row
    int fSilentCycles = 0; // cycles started since the last answer
    uint64_t fLastAnswerMs = 0;
    QDateTime fLastAnswerTime;
    QDateTime fSince;
};
