/*
 * Appends a record, then drops the oldest beyond MaxEvents and counts each one dropped.
 */
#include "core/events/TzEventList.h"

TzEvent &TzEventList::AddEvent() {
    fEvents.push_back(std::make_unique<TzEvent>());
    while (fEvents.size() > size_t(MaxEvents)) {
        fEvents.pop_front();
        ++fDropped;
    }
    return *fEvents.back();
}
