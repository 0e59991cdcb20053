#pragma once

// A scripted line (ScriptedLine.h) whose devices are made from their type's template and
// bound to its controller, as a project binds them; unbound before the line goes.

#include "../common/ScriptedLine.h"
#include "core/devices/BuiltinDeviceTypes.h"
#include "core/devices/TzDeviceBinder.h"

struct BoundDevices : ScriptedLine {
    BoundDevices() { RegisterBuiltinDeviceTypes(); }
    ~BoundDevices() {
        wire->Release();
        for (const auto &d : line.DeviceList())
            TzDeviceBinder::Unbind(d.get());
    }
    // An enabled device of the type with `guid` at `addr`, its tags from template `resName`.
    TzDevice *boundDevice(int addr, const char *guid, const char *resName) {
        TzDevice *d = line.AddDevice(addr);
        d->DevGUID = QString::fromLatin1(guid);
        if (!d->LoadFromRes(QString::fromLatin1(resName))) qFatal("template");
        d->SetEnabled(true);
        if (!TzDeviceBinder::Bind(d)) qFatal("bind");
        return d;
    }
};
