#pragma once

#include "core/devices/TzFrame.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

// One registered controller class.
struct TzDevFrameInfo {
    QString GUID; // device-type GUID, upper case, no braces
    QString DevName;
    int DevVer = 0;
    QString FrameName;
    std::function<std::unique_ptr<TzFrame>()> Create;
};

// Maps device-type GUIDs to controller classes and keeps the one instance created per
// type. Program-wide, main thread only.
class TzFrameRegistry {
public:
    static TzFrameRegistry &Instance();

    void RegisterDevFrame(const QString &devName, int devVer, const QString &frameName, const QString &guid,
                          std::function<std::unique_ptr<TzFrame>()> create);
    // The registration with exactly this GUID (letter case counts), or nullptr.
    const TzDevFrameInfo *FindDevFrameClass(const QString &guid) const;
    // A new instance for the GUID, named "Frame" + 32 hex digits; nullptr without a registration.
    TzFrame *CreateDevFrame(const QString &guid);
    TzFrame *FindDevFrame(const QString &guid) const;
    // Existing instance or a new one.
    TzFrame *FrameFor(const QString &guid);

    const std::vector<TzDevFrameInfo> &Registrations() const { return fInfos; }
    // Drops every instance and registration (program end, tests).
    void Clear();

private:
    struct Created {
        QString GUID;
        std::unique_ptr<TzFrame> Frame;
    };
    std::vector<TzDevFrameInfo> fInfos;
    std::vector<Created> fFrames;
};

// Registers the controllers of the five supported device types (start-up).
void RegisterBuiltinDevFrames();
