#pragma once

#include "core/cmdserver/TzCmdWebServer.h"

class TzDevice;
class TzJsonText;
class TzProject;
class TzSession;

// The project the commands read, nullptr while none is open. Main thread only; the pointer
// is not owned and must be cleared before the project is freed.
void SetCmdProject(TzProject *aProject);
TzProject *CmdProject();
// From now on the commands read the session's open project (both programs call it once).
void FollowSession(TzSession &session);

// The three commands. Each runs on the main thread and, with no project open, fails with an
// empty message.
//
// "get_lines": the project's lines; "params" containing "devices" adds each line's devices,
// "registers" adds each device's regularly polled tags with their current values.
TzServerMethodResult CmdGetLines(const nlohmann::json &aRequest);
// "get_value": per line its devices with a controller and the parameter lists the
// controller reports; "params" chooses among "din", "dout", "ain", "aout", "power" (missing
// or blank: all five).
TzServerMethodResult CmdGetValue(const nlohmann::json &aRequest);
// One device of that reply: its object opened with the settings (WriteDeviceSettings) and
// the lists chosen by `aLists`, bit i for "din", "dout", "ain", "aout", "power" in that
// order; the caller may add members and closes it. The device has a controller. Main thread.
constexpr unsigned AllValueLists = 0x1f;
void WriteDeviceValues(TzJsonText &aOut, TzDevice &aDevice, unsigned aLists = AllValueLists);
// "control": "params" is an array of actions, each switching outputs of one device through
// its controller; actions run in order and stop at the first that fails (earlier ones stay
// done).
TzServerMethodResult CmdControl(const nlohmann::json &aRequest);

// Registers "get_lines", "get_value" and "control" (start-up).
void RegisterCmdMethods(TzCmdWebServer &aServer);
