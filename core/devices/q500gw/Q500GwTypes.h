#pragma once

#include "core/model/TzDeviceType.h"

// The protocol converter, firmware 1.31 and 2.00.
TzDeviceType Q500Gw131Type();
TzDeviceType Q500Gw200Type();
