#pragma once

// T240-X4 modules on a line whose port runs its real queue and worker over a scripted
// channel, and the blocks their tags answer with: shared by the controller tests and the
// view tests.

#include "../common/BoundDevices.h"
#include "../common/HandOvers.h"
#include "../common/TestUtil.h"
#include "core/devices/t240x4/TzT240X4Controller.h"
#include "core/engine/TzLine.h"

#include <bit>

namespace t240test {

using testutil::hex;
using testutil::until;
using testutil::withCrc;

inline const char *const Guid = "501AA97A-6C8E-496B-A7CA-8B068DBDE92F";

struct Fixture : BoundDevices {
    TzDevice *device(int addr) { return boundDevice(addr, Guid, "T240_X4"); }
    static TzT240X4Controller *ctl(TzDevice *d) { return static_cast<TzT240X4Controller *>(d->Controller); }
    static TzT240_X4_AltObject *state(TzDevice *d) { return ctl(d)->State(d); }

    // Plays the next `n` exchanges, answering a write with itself (what its answer is) and
    // refusing a read, and returns their frames. `echoed` counts the frames answered so far;
    // a test that answers a frame itself counts it there.
    QList<QByteArray> echo(int n) {
        const int from = echoed;
        for (int i = 0; i < n; ++i) {
            if (!until([&] { return wire->Written().size() > echoed; })) break;
            const QByteArray frame = wire->Written()[echoed++];
            const int func = uint8_t(frame[1]);
            wire->Answer(func >= 1 && func <= 4 ? testutil::refusal(frame) : frame);
        }
        until([&] { return line.ModbusAnswerList().empty(); });
        return wire->Written().mid(from);
    }
    int echoed = 0;
};

// A tag as the engine leaves it after a good answer carrying `data` (a bit or value tag
// publishes its value), then handed to the controller.
inline void feed(TzTag *t, const QByteArray &data) {
    t->ModbusError = false;
    t->TimeoutError = false;
    t->SetData(data);
    std::optional<double> value;
    if (t->ValType() == 8) // a coil or discrete input: bit 0 of the first byte
        t->SetValue(float(uint8_t(data[0]) & 1));
    else if (t->ValType() != 24 && t->DecodeRegisters(data, value) && value)
        t->SetValue(float(*value));
    t->SetQuality(tqGood);
    t->OnResponse(t);
}

inline void putWord(QByteArray &b, int at, int word) {
    b[at] = char(word >> 8);
    b[at + 1] = char(word);
}
inline void putFloat(QByteArray &b, int at, float v) {
    const auto u = std::bit_cast<uint32_t>(v);
    putWord(b, at, int(u >> 16));
    putWord(b, at + 2, int(u & 0xFFFF));
}

// The analog and supply block (input registers 60093..60133): input n's volts high word
// first at byte 6 + 18 (n-1); U1 and U2 in volts low word first at bytes 72 and 78.
inline QByteArray analogBlock(const float (&volts)[4], float u1, float u2) {
    QByteArray b(82, '\0');
    for (int n = 1; n <= 4; ++n)
        putFloat(b, 6 + 18 * (n - 1), volts[n - 1]);
    for (const auto &[at, v] : {std::pair{72, u1}, std::pair{78, u2}}) {
        const auto u = std::bit_cast<uint32_t>(v);
        putWord(b, at, int(u & 0xFFFF));
        putWord(b, at + 2, int(u >> 16));
    }
    return b;
}

} // namespace t240test
