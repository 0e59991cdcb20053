#include "core/devices/TzFrame.h"

#include "core/model/TzDevice.h"

void TzFrame::DoDeviceUnbind(TzDevice *aDevice) {
    if (!aDevice) return;
    aDevice->OnNeedSpecRequest = nullptr;
    aDevice->OnNeedPriorityRequest = nullptr;
    aDevice->OnExtendedSave = nullptr;
    aDevice->OnExtendedLoad = nullptr;
    for (const auto &t : aDevice->TagList())
        t->OnResponse = nullptr;
}

const TzEventList *EventsOf(const TzDevice *device) {
    return device && device->Frame ? device->Frame->Events(device) : nullptr;
}
