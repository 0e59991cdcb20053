#pragma once

#include "core/devices/TzDeviceController.h"

#include <QString>

#include <memory>
#include <vector>

// Keeps the one controller made per device type (TzDeviceType, by GUID). Program-wide,
// main thread only.
class TzControllerRegistry {
public:
    static TzControllerRegistry &Instance();

    // A new controller for the type with exactly this GUID (letter case counts), named
    // "Frame" + 32 hex digits; nullptr when no such type is registered.
    TzDeviceController *CreateController(const QString &guid);
    TzDeviceController *FindController(const QString &guid) const;
    // Existing controller or a new one.
    TzDeviceController *ControllerFor(const QString &guid);
    // Drops every controller (program end, tests).
    void Clear();

private:
    struct Created {
        QString GUID;
        std::unique_ptr<TzDeviceController> Controller;
    };
    std::vector<Created> fControllers;
};
