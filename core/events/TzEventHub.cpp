#include "core/events/TzEventHub.h"

#include "core/model/TzDevice.h"

TzEventHub &TzEventHub::Instance() {
    static TzEventHub hub;
    return hub;
}

// Connected first, so the count is up to date before any listener runs.
TzEventHub::TzEventHub() {
    connect(this, &TzEventHub::EventAdded, this, [this] { ++fEventsAdded; });
}
