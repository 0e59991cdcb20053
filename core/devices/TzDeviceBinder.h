#pragma once

class TzDevice;

// The one place where devices meet their type's controller. A device is bound when it
// enters an open project (project load, added in the editor) and unbound when it leaves
// (removed, its project closes), so that the command server, event reading and the
// sensors work for every device whether or not a view shows it. Showing a device binds
// nothing. Main thread only.
namespace TzDeviceBinder {

// Takes the controller of the device's type (made on first use) into the device's Controller,
// lets it bind the device, then lets it load its extra settings with no node. False, with
// Controller left empty, when no type has the device's GUID.
bool Bind(TzDevice *device);
// The controller lets go of the device: it no longer shows it, its hooks on the device and
// its tags are cleared, and its per-device state is freed. Controller is empty afterwards.
void Unbind(TzDevice *device);

} // namespace TzDeviceBinder
