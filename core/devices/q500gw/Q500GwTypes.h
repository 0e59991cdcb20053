#pragma once

#include "core/model/TzDeviceType.h"

// The protocol converter, firmware 1.31 and 2.00.
TzDeviceType Q500GW131Type();
TzDeviceType Q500GW200Type();
