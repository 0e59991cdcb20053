#pragma once

// The Q500-GW converters of both firmwares on a line whose port runs its real queue and
// worker over a scripted channel, and the answers their tags get: shared by the controller
// tests and the view tests.

#include "../common/BoundDevices.h"
#include "../common/HandOvers.h"
#include "../common/TestUtil.h"
#include "core/devices/q500gw/TzQ500GwController.h"
#include "core/engine/TzLine.h"
#include "core/util/TzClock.h"

namespace q500test {

using testutil::hex;
using testutil::until;
using testutil::withCrc;

inline const char *const Guid200 = "BAB3EE7B-41AA-4C48-A780-500E3DFDA7A2";
inline const char *const Guid131 = "05989BA5-8860-4842-984A-6A95F8A1C835";

// Delivers hand-overs until the channel has seen `frames` frames written: the worker
// writes the next frame only once the main thread has taken the last result.
inline bool written(const TzScriptedChannel::Script &wire, int frames) {
    return until([&] { return wire.Written().size() >= frames; });
}

struct Fixture : BoundDevices {
    TzDevice *device(int addr, const char *guid = Guid200) {
        return boundDevice(addr, guid, guid == Guid200 ? "Q500_GW_200" : "Q500_GW_131");
    }
    static TzQ500GwController *ctl(TzDevice *d) { return static_cast<TzQ500GwController *>(d->Controller); }
    static TzQ500GwState *state(TzDevice *d) { return ctl(d)->State(d); }
};

// A tag as the engine leaves it after a good answer carrying `data`, or after a Modbus
// exception or a time-out, then handed to the controller.
inline void feed(TzTag *t, const QByteArray &data, int exception = 0, bool timeout = false) {
    t->ModbusError = exception != 0;
    t->ModbusErrorCode = exception;
    t->TimeoutError = timeout;
    if (exception || timeout) {
        t->SetQuality(tqBad);
    } else {
        t->SetData(data);
        t->SetDataFull(withCrc(QByteArray("\x01\x03", 2) + char(data.size()) + data));
        if (t->ValType() != 24) t->SetValue(float(uint8_t(data[0]) * 256 + uint8_t(data[1])));
        t->SetQuality(tqGood);
    }
    t->OnResponse(t);
}

// A firmware 2.00 record answer (15 input registers) of device `addr`.
inline QByteArray event200(int addr, int code, int index, int zone = 0) {
    QByteArray a = QByteArray(1, char(addr)) + hex("04 1E");
    QByteArray d(30, '\0');
    d[0] = char(code >> 8);
    d[1] = char(code);
    d[2] = char(index >> 8);
    d[3] = char(index);
    d[4] = char(zone >> 8);
    d[5] = char(zone);
    d[12] = 24;
    d[13] = 3;
    d[14] = 5;
    return withCrc(a + d);
}

// A firmware 1.31 record answer (14 holding registers): number, end, code, a zone element.
inline QByteArray event131(int addr, int code, int index, int zone) {
    QByteArray d(28, '\0');
    d[0] = char(index >> 8);
    d[1] = char(index);
    d[2] = 11; // elements end at answer byte 11
    d[3] = char(code);
    d[4] = 3;
    d[5] = 2;
    d[6] = char(zone >> 8);
    d[7] = char(zone);
    return withCrc(QByteArray(1, char(addr)) + hex("03 1C") + d);
}

} // namespace q500test
