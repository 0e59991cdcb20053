#pragma once

#include "core/events/TzEvent.h"

#include <cstdint>
#include <deque>
#include <memory>

// The event records read from one device, oldest first. Bounded: beyond MaxEvents the
// oldest records go, so a converter that is read for months does not eat the memory.
// Records are numbered from 0 in the order they were added (Serial), which stays valid
// while older records are dropped, so a listener can tell which ones it has not seen.
// Main thread only.
class TzEventList {
public:
    static constexpr int MaxEvents = 10000;

    // A new empty record at the end; the reference stays valid until the record is dropped.
    TzEvent &AddEvent();
    int Count() const { return int(fEvents.size()); }
    const TzEvent &At(int i) const { return *fEvents[size_t(i)]; }
    const TzEvent &Last() const { return *fEvents.back(); }
    // Serial number of At(0); the records added so far number FirstSerial() + Count().
    uint64_t FirstSerial() const { return fDropped; }
    uint64_t TotalAdded() const { return fDropped + fEvents.size(); }

private:
    std::deque<std::unique_ptr<TzEvent>> fEvents;
    uint64_t fDropped = 0;
};
