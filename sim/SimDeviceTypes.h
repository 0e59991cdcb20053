#pragma once

#include "SimDevice.h"

#include <memory>
#include <span>

// One row per simulated device type: the name --device takes (the type's template), one
// line of --help, and the factory. A new type is its own class and one row here.
struct SimDeviceType {
    const char *Name;
    const char *Help;
    std::unique_ptr<SimDevice> (*Make)(int address, const SimDeviceOptions &options);
};

std::span<const SimDeviceType> SimDeviceTypes();
