#pragma once

// The relay modules on a line whose port runs its real queue and worker over a scripted
// channel, and the answers their tags get: shared by the controller tests and the view
// tests.

#include "BoundDevices.h"
#include "HandOvers.h"
#include "TestUtil.h"
#include "core/devices/t340rz/TzT340Rz0010Controller.h"
#include "core/devices/t340rz/TzT340Rz1020Controller.h"
#include "core/engine/TzLine.h"

#include <QDateTime>

namespace t340test {

using testutil::hex;
using testutil::until;
using testutil::withCrc;

inline const char *const Guid0010 = "196FEE07-7EE4-45F6-BF1E-E50BDA7550F9";
inline const char *const Guid1020 = "6AD611E9-23A3-4F1A-A41B-E9A6663D5E25";

struct Fixture : BoundDevices {
    TzDevice *device(int addr, const char *guid = Guid0010) {
        const bool rz0010 = qstrcmp(guid, Guid0010) == 0;
        return boundDevice(addr, guid, rz0010 ? "T340_RZ_0010" : "T340_RZ_1020");
    }
    // One poll tick of the line; then the identity read is answered with `code`.
    void pulse(TzDevice *d, int code) {
        line.OprosTimerTimer();
        TzTag *type = d->GetTagByID(36864);
        // The full read asks for the identity again: the answer time tells this answer in.
        type->ReqAnsRec().AnswerTime = QDateTime();
        wire->Answer(withCrc(QByteArray(1, char(d->DevAddr)) + hex("04 02 00") + char(code)));
        if (!until([&] { return type->ReqAns().AnswerTime.isValid(); })) qFatal("no identity answer");
    }
    // The tag IDs of the line's pending answer records, in the order they were queued.
    QList<int> pending() const {
        QList<int> ids;
        for (const auto &a : line.ModbusAnswerList())
            ids << a->Tag->ID();
        return ids;
    }
};

inline TzT340Rz0010Controller *ctl0010(TzDevice *d) {
    return static_cast<TzT340Rz0010Controller *>(d->Controller);
}
inline TzT340_RZ_0010_AltObject *state0010(TzDevice *d) {
    return ctl0010(d)->State(d);
}

inline TzT340Rz1020Controller *ctl1020(TzDevice *d) {
    return static_cast<TzT340Rz1020Controller *>(d->Controller);
}
inline TzT340_RZ_1020_AltObject *state1020(TzDevice *d) {
    return ctl1020(d)->State(d);
}

// A tag as the engine leaves it after a good answer carrying `data` (a register word is
// also its value), then handed to the controller.
inline void feed(TzTag *t, const QByteArray &data) {
    t->SetData(data);
    if (t->ValType() != 24) t->SetValue(float(uint8_t(data[0]) * 256 + uint8_t(data[1])));
    t->SetQuality(tqGood);
    t->OnResponse(t);
}

inline void feedWord(TzTag *t, int value) {
    feed(t, QByteArray(1, char(value >> 8)) + char(value & 0xFF));
}

} // namespace t340test
