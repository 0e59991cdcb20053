/*
 * Holds the program-wide table of device types in a function-local static vector, in registration
 * order, rejecting a GUID already present.
 */
#include "core/model/TzDeviceType.h"

namespace {

std::vector<TzDeviceType> &table() {
    static std::vector<TzDeviceType> types;
    return types;
}

} // namespace

void RegisterDeviceType(TzDeviceType type) {
    if (FindDeviceType(type.GUID)) return;
    table().push_back(std::move(type));
}

const std::vector<TzDeviceType> &DeviceTypes() {
    return table();
}

const TzDeviceType *FindDeviceType(const QString &aGUID) {
    for (const TzDeviceType &t : table())
        if (t.GUID == aGUID) return &t;
    return nullptr;
}
