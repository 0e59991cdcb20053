#pragma once

// A Modbus line (COM5, 9600, enabled) whose port runs its real queue and worker over a
// scripted channel, with the engine clock a manual one: the base of the engine and device
// controller fixtures.

#include "TzScriptedChannel.h"
#include "core/engine/TzLine.h"
#include "core/util/TzClock.h"

#include <memory>

struct ScriptedLine {
    TzManualClock clock{100000};
    std::shared_ptr<TzScriptedChannel::Script> wire = std::make_shared<TzScriptedChannel::Script>();
    TzLine line{std::make_unique<TzFreePort>(0, TzScriptedChannel::Factory(wire))};

    ScriptedLine() {
        TzClock::SetEngine(&clock);
        line.SetLineType(ltModbus);
        line.SetComPort(5);
        line.SetBaudRate(9600);
        line.Enabled = true;
    }
    ~ScriptedLine() {
        wire->Release(); // an exchange waiting for its script ends now, not at the bound
        TzClock::SetEngine(nullptr);
    }
    ScriptedLine(const ScriptedLine &) = delete;
    ScriptedLine &operator=(const ScriptedLine &) = delete;
};
