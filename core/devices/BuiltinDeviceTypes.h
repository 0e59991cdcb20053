#pragma once

// Registers the supported device types, in the editor's order (start-up; a second call
// changes nothing).
void RegisterBuiltinDeviceTypes();
