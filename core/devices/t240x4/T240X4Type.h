#pragma once

#include "core/model/TzDeviceType.h"

// The analog and discrete I/O module.
TzDeviceType T240X4Type();
