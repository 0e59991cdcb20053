/*
 * Describes the two relay modules as device types: each entry pairs its names, the number 100 and
 * a fixed identifier with a factory lambda that makes a new controller of the matching class
 * whenever one is asked for.
 */
#include "core/devices/t340rz/T340RzTypes.h"

#include "core/devices/t340rz/TzT340Rz0010Controller.h"
#include "core/devices/t340rz/TzT340Rz1020Controller.h"

TzDeviceType T340RZ0010Type() {
    return {QStringLiteral("T340-RZ-0010"),
            100,
            QStringLiteral("196FEE07-7EE4-45F6-BF1E-E50BDA7550F9"),
            QStringLiteral("T340_RZ_0010"),
            QStringLiteral("TfrT340_RZ_0010"),
            [] { return std::make_unique<TzT340Rz0010Controller>(); }};
}

// The same layout as the 0010 entry, with only the names, the identifier and the controller class
// changed.
TzDeviceType T340RZ1020Type() {
    return {QStringLiteral("T340-RZ-1020"),
            100,
            QStringLiteral("6AD611E9-23A3-4F1A-A41B-E9A6663D5E25"),
            QStringLiteral("T340_RZ_1020"),
            QStringLiteral("TfrT340_RZ_1020"),
            [] { return std::make_unique<TzT340Rz1020Controller>(); }};
}
