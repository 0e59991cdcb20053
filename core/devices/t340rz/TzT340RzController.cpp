#include "core/devices/t340rz/TzT340RzController.h"

#include "core/model/TzDevice.h"

TzTag *TzT340RzController::takeTag(TzDevice *device, int id, const QString &name, const TzTagShape &shape) {
    TzTag *t = device->GetTagByID(id);
    if (!t) {
        t = device->AddTag();
        t->EditDef().ID = id;
    }
    ShapeTag(*t, name, shape);
    t->Enabled = false;
    t->Regular = false;
    t->EditDef().CanRead = false;
    t->Force = true;
    return t;
}

int TzT340RzController::QueueFullRead(TzDevice *device) {
    device->GetRegListByID(firstReads());
    // Every tag the module can be asked for (the command register has no read), in list
    // order; the device unlocks once the last of them that is not forced has been answered.
    TzTag *last = nullptr;
    for (const auto &t : device->TagList())
        t->IsLast = false;
    for (const auto &t : device->TagList()) {
        if (t->ReadCmd() == 0) continue;
        if (device->Line->GetModbusRegRTU(t.get()) && !t->Force) last = t.get();
    }
    if (!last) return 0;
    last->IsLast = true;
    return last->ID();
}

void TzT340RzController::QueueStatusReads(TzDevice *device) {
    TzT340RzState *s = RzState(device);
    if (!s || !device->Line || !device->Line->IsConnected()) return;
    // The line keeps the device locked until the last of these has been answered, so that
    // a cycle's reads are done before the next cycle asks again; a template that polls
    // nothing would otherwise hold the device for the whole lock time.
    s->StatusLastID = 0;
    for (int id : statusReads())
        if (TzTag *t = device->GetTagByID(id); t && device->Line->GetModbusRegRTU(t)) s->StatusLastID = id;
}

void TzT340RzController::TagCallback(TzTag *tag) {
    TzT340RzState *s = tag ? RzState(tag->Device) : nullptr;
    if (!s) return;
    if (s->StatusLastID != 0 && s->StatusLastID == tag->ID()) {
        s->StatusLastID = 0;
        tag->Device->IsLocked = false;
    }
    if (!IoGoodAnswer(tag)) return;
    if (!ParseCommonTag(tag, *s)) parse(tag, *s);
}
