#pragma once

#include "core/devices/TzFrame.h"

#include <QString>

#include <memory>
#include <vector>

// Keeps the one controller made per device type (TzDeviceType, by GUID). Program-wide,
// main thread only.
class TzFrameRegistry {
public:
    static TzFrameRegistry &Instance();

    // A new controller for the type with exactly this GUID (letter case counts), named
    // "Frame" + 32 hex digits; nullptr when no such type is registered.
    TzFrame *CreateDevFrame(const QString &guid);
    TzFrame *FindDevFrame(const QString &guid) const;
    // Existing controller or a new one.
    TzFrame *FrameFor(const QString &guid);
    // Drops every controller (program end, tests).
    void Clear();

private:
    struct Created {
        QString GUID;
        std::unique_ptr<TzFrame> Frame;
    };
    std::vector<Created> fFrames;
};
