/*
 * Gives the base controller's unbind, which strips hooks from a device and its tags, and a helper
 * that asks a device's controller for its event records.
 */
#include "core/devices/TzDeviceController.h"

#include "core/model/TzDevice.h"

void TzDeviceController::DoDeviceUnbind(TzDevice *aDevice) {
    if (!aDevice) return;
    aDevice->OnNeedSpecRequest = nullptr;
    aDevice->OnNeedPriorityRequest = nullptr;
    aDevice->OnExtendedSave = nullptr;
    aDevice->OnExtendedLoad = nullptr;
    for (const auto &t : aDevice->TagList())
        t->OnResponse = nullptr;
}

const TzEventList *EventsOf(const TzDevice *device) {
    // Gives nullptr for a null or unbound device without calling any controller.
    return device && device->Controller ? device->Controller->Events(device) : nullptr;
}
