#pragma once

// Base of the per-device state a device type's controller keeps in TzDevice::AltObject.
// Each controller accepts only its own exact state class.
class TzDeviceState {
public:
    virtual ~TzDeviceState() = default;
};
