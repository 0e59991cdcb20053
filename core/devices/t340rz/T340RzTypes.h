#pragma once

#include "core/model/TzDeviceType.h"

// The discrete I/O modules: 20 relay outputs (0010), 12 inputs and 6 outputs (1020).
TzDeviceType T340RZ0010Type();
TzDeviceType T340RZ1020Type();
