#include "core/model/TzDeviceLink.h"

bool TzDeviceLink::become(TzLinkState state, const QDateTime &nowUtc) {
    if (fState == state) return false;
    fState = state;
    fSince = state == lkUnknown ? QDateTime() : nowUtc;
    return true;
}

bool TzDeviceLink::Answered(uint64_t nowMs, const QDateTime &nowUtc) {
    fFailures = 0;
    fSilentCycles = 0;
    fLastAnswerMs = nowMs;
    fLastAnswerTime = nowUtc;
    return become(lkConnected, nowUtc);
}

bool TzDeviceLink::Failed(const QDateTime &nowUtc) {
    if (++fFailures < LostAfterFailures) return false;
    return become(lkLost, nowUtc);
}

bool TzDeviceLink::CycleStarted(const QDateTime &nowUtc) {
    // The cycle that starts now is the fourth since the last answer: three whole cycles had
    // their chance and none was answered.
    if (fSilentCycles++ < LostAfterCycles) return false;
    return become(lkLost, nowUtc);
}

void TzDeviceLink::Reset() {
    fFailures = 0;
    fSilentCycles = 0;
    become(lkUnknown, QDateTime());
}
