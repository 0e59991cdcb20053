/*
 * Describes the T240-X4 module type by its names and identifier, with a factory that makes a new
 * controller on each call.
 */
#include "core/devices/t240x4/T240X4Type.h"

#include "core/devices/t240x4/TzT240X4Controller.h"

TzDeviceType T240X4Type() {
    return {QStringLiteral("T240-X4"),
            100,
            QStringLiteral("501AA97A-6C8E-496B-A7CA-8B068DBDE92F"),
            QStringLiteral("T240_X4"),
            QStringLiteral("TfrT240_X4"),
            [] { return std::make_unique<TzT240X4Controller>(); }};
}
