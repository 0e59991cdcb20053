#include "core/devices/BuiltinDeviceTypes.h"

#include "core/devices/q500gw/Q500GwTypes.h"
#include "core/devices/t240x4/T240X4Type.h"
#include "core/devices/t340rz/T340RzTypes.h"

void RegisterBuiltinDeviceTypes() {
    // One line per type; its descriptor lives in its own folder.
    RegisterDeviceType(Q500Gw131Type());
    RegisterDeviceType(Q500Gw200Type());
    RegisterDeviceType(T240X4Type());
    RegisterDeviceType(T340RZ0010Type());
    RegisterDeviceType(T340RZ1020Type());
}
