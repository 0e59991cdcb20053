/*
 * Connects a device to the shared controller of its type and disconnects it. Unbind does nothing
 * for a null device or one that has no Controller.
 */
#include "core/devices/TzDeviceBinder.h"

#include "core/devices/TzControllerRegistry.h"
#include "core/model/TzDevice.h"

namespace TzDeviceBinder {

bool Bind(TzDevice *device) {
    if (!device) return false;
    device->Controller = TzControllerRegistry::Instance().ControllerFor(device->DevGUID);
    if (!device->Controller) return false;
    device->Controller->DoDeviceBinding(device);
    // The extended-load hook gets an empty node, which tells it there are no saved settings to
    // read.
    if (device->OnExtendedLoad) device->OnExtendedLoad(device, pugi::xml_node());
    return true;
}

void Unbind(TzDevice *device) {
    if (!device || !device->Controller) return;
    TzDeviceController *controller = device->Controller;
    // The controller's shown device is cleared only when it is this device; a view showing another
    // device of the type keeps it.
    if (controller->GetDevice() == device) controller->SetDevice(nullptr);
    controller->DoDeviceUnbind(device);
    // Controller is cleared only after DoDeviceUnbind, which still runs with the device fully
    // attached.
    device->Controller = nullptr;
    device->IsBinded = false;
    device->AltObject.reset();
}

} // namespace TzDeviceBinder
