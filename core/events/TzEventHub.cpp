#include "core/events/TzEventHub.h"

TzEventHub &TzEventHub::Instance() {
    static TzEventHub hub;
    return hub;
}
