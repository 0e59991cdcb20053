#pragma once

#include "core/model/TStringBytes.h"

#include <cstdint>

class TzTag;

enum TzModbusMode { mmRTU, mmASCII };

// One request awaiting its answer; the line keeps a list of them and matches
// answers by Code (the request UID of the port queue).
struct TzModbusAnswer {
    TzTag *Tag = nullptr; // not owned
    uint32_t Code = 0;
    TzModbusMode Mode = mmRTU;
    TStringBytes Cmd;
    int ErrCode = 0;
    uint64_t TimeStamp = 0; // engine clock, ms
    int Func = 0;
};
