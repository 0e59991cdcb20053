#include "core/devices/TzDeviceBinder.h"

#include "core/devices/TzFrameRegistry.h"
#include "core/model/TzDevice.h"

namespace TzDeviceBinder {

bool Bind(TzDevice *device) {
    if (!device) return false;
    device->Frame = TzFrameRegistry::Instance().FrameFor(device->DevGUID);
    if (!device->Frame) return false;
    device->Frame->DoDeviceBinding(device);
    if (device->OnExtendedLoad) device->OnExtendedLoad(device, pugi::xml_node());
    return true;
}

void Unbind(TzDevice *device) {
    if (!device || !device->Frame) return;
    TzFrame *frame = device->Frame;
    if (frame->GetDevice() == device) frame->SetDevice(nullptr);
    frame->DoDeviceUnbind(device);
    device->Frame = nullptr;
    device->IsBinded = false;
    device->AltObject.reset();
}

} // namespace TzDeviceBinder
