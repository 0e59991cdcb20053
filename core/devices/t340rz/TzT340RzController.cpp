#include "core/devices/t340rz/TzT340RzController.h"

#include "core/model/TzDevice.h"

#include <QUuid>

#include <cmath>

namespace {
int truncated(const TzTag *t) {
    return int(std::trunc(t->Value()));
}
} // namespace

TzT340RzController::TzT340RzController(QString frameName, int typeCode)
    : TzFrame(std::move(frameName)), fTypeCode(typeCode) {}

bool TzT340RzController::lineConnected(const TzDevice *device) {
    return device && device->Line && device->Line->IsConnected();
}

bool TzT340RzController::write(TzDevice *device, int id, double value) {
    TzTag *t = device ? device->GetTagByID(id) : nullptr;
    if (!t || !lineConnected(device)) return false;
    t->ForceOnce = true;
    return device->Line->SetModbusRegRTU(t, value);
}

// --- binding -----------------------------------------------------------------------------

TzTag *TzT340RzController::takeTag(TzDevice *device, int id, const QString &name, const TagShape &shape) {
    TzTag *t = device->GetTagByID(id);
    if (!t) {
        t = device->AddTag();
        t->ID = id;
    }
    if (t->GUID.isEmpty()) t->GUID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    t->Reg = id;
    t->OPCName = name;
    t->RegType = shape.RegType;
    t->ValType = shape.ValType;
    t->DataSize = shape.DataSize;
    t->DataType = shape.DataType;
    t->ReadCmd = shape.ReadCmd;
    t->WriteCmd = shape.WriteCmd;
    t->CanWrite = shape.WriteCmd != 0;
    t->SegSize = 1;
    t->Offset = 0;
    t->SetOrder(QStringLiteral("21"));
    // Read only when the controller asks, never by the poll cycle.
    t->Enabled = false;
    t->Regular = false;
    t->CanRead = false;
    t->Force = true;
    return t;
}

void TzT340RzController::DoDeviceBinding(TzDevice *aDevice) {
    if (!aDevice || aDevice->IsBinded) return;
    std::unique_ptr<TzT340RzState> state = createState();
    resetState(*state);
    aDevice->AltObject = std::move(state);
    bindOwn(aDevice);
    for (const auto &t : aDevice->TagList())
        t->OnResponse = [this](TzTag *tag) { TagCallback(tag); };
    aDevice->OnNeedSpecRequest = [this](TzDevice *d) { SpecRequestProc(d); };
    aDevice->OnNeedPriorityRequest = [](TzDevice *d) { d->PriorityTrigger = false; };
    aDevice->IsBinded = true;
}

void TzT340RzController::DoDeviceUnbind(TzDevice *aDevice) {
    TzFrame::DoDeviceUnbind(aDevice);
}

void TzT340RzController::resetState(TzT340RzState &s) const {
    s.FirstTime = true;
    s.Connected = false;
    s.NeedReset = false;
    s.PanDeviceReady = false;
    s.MAC1 = s.MAC2 = s.MAC3 = TzT340RzState::Unknown;
    s.MAC = TzT340RzState::UnknownMac();
    s.VerPO = QStringLiteral("...");
    s.StatusLastID = 0;
    resetOwn(s);
}

// --- identity, status reads, full read ---------------------------------------------------

void TzT340RzController::SpecRequestProc(TzDevice *device) {
    TzT340RzState *s = BaseState(device);
    if (!s || !lineConnected(device)) return;
    if (TzTag *type = device->GetTagByID(TypeTagID)) {
        type->OnResponse = [this](TzTag *t) { PulseCallback(t); };
        type->Force = true;
        device->Line->GetModbusRegRTU(type);
    }
    if (!s->Connected || s->FirstTime) return;
    // The line keeps the device locked until the last of these has been answered, so
    // that a cycle's reads are done before the next cycle asks again.
    s->StatusLastID = 0;
    for (int id : statusReads())
        if (TzTag *t = device->GetTagByID(id); t && device->Line->GetModbusRegRTU(t)) s->StatusLastID = id;
}

void TzT340RzController::PulseCallback(TzTag *tag) {
    TzDevice *device = tag ? tag->Device : nullptr;
    TzT340RzState *s = BaseState(device);
    if (!s) return;
    const bool known = tag->Quality() == tqGood && !tag->ModbusError && !tag->TimeoutError &&
                       tag->Value() == float(fTypeCode);
    s->Connected = known;
    if (known && s->FirstTime) {
        for (int id : firstReads())
            if (TzTag *t = device->GetTagByID(id)) device->Line->GetModbusRegRTU(t);
        letsDoIt(device, *s);
    }
    emit StateChanged(device);
}

void TzT340RzController::letsDoIt(TzDevice *device, TzT340RzState &s) {
    if (!s.Connected || (!s.FirstTime && device->IsLocked) || !lineConnected(device)) return;
    device->IsLocked = true;
    s.FirstTime = false;
    // Every tag the module can be asked for (the command register has no read), in list
    // order; the device unlocks once the last of them that is not forced has been answered.
    TzTag *last = nullptr;
    for (const auto &t : device->TagList())
        t->IsLast = false;
    for (const auto &t : device->TagList()) {
        if (t->ReadCmd == 0) continue;
        if (device->Line->GetModbusRegRTU(t.get()) && !t->Force) last = t.get();
    }
    if (last) last->IsLast = true;
}

// --- answers -----------------------------------------------------------------------------

void TzT340RzController::TagCallback(TzTag *tag) {
    TzDevice *device = tag ? tag->Device : nullptr;
    TzT340RzState *s = BaseState(device);
    if (!s) return;
    if (s->StatusLastID != 0 && s->StatusLastID == tag->ID) {
        s->StatusLastID = 0;
        device->IsLocked = false;
    }
    if (tag->Quality() != tqGood) return;
    const int id = tag->ID;
    if (id >= FirstMacID && id < FirstMacID + 3) {
        parseMac(tag, *s);
    } else if (id == FirmwareID) {
        s->VerPO = FirmwareText(truncated(tag));
        device->DevVersionStr = s->VerPO;
    } else if (id == TimeoutID) {
        s->DevTimeout = truncated(tag);
        s->PanDeviceReady = true;
    } else if (!parse(tag, *s)) {
        return;
    }
    emit StateChanged(device);
}

void TzT340RzController::parseMac(TzTag *tag, TzT340RzState &s) {
    const int word = truncated(tag) & 0xFFFF;
    int *words[3] = {&s.MAC1, &s.MAC2, &s.MAC3};
    *words[tag->ID - FirstMacID] = word;
    if (!s.MacKnown()) return;
    QStringList bytes;
    for (const int *w : words)
        bytes << QStringLiteral("%1").arg(*w >> 8, 2, 16, QLatin1Char('0')).toUpper()
              << QStringLiteral("%1").arg(*w & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
    s.MAC = bytes.join(u'-');
}

QString TzT340RzController::OutStatusText(TzDiscretOutStatus status) {
    switch (status) {
    case dosON:
        return QStringLiteral("on");
    case dosWait:
        return QStringLiteral("wait");
    case dosShim:
        return QStringLiteral("shim");
    case dosOFF:
        break;
    }
    return QStringLiteral("off");
}

QString TzT340RzController::FirmwareText(int value) {
    QString text = QString::number(value);
    if (value > 99) text.insert(1, u'.');
    return text;
}

// --- operator actions --------------------------------------------------------------------

bool TzT340RzController::ApplyRs485(TzDevice *device, int addr, int baudIndex, int formatCode, int timeout) {
    TzT340RzState *s = BaseState(device);
    if (!s || !lineConnected(device)) return false;
    if (addr < 1 || addr > 247 || baudIndex < 0 || baudIndex > 9 || formatCode < 4 || formatCode > 7 ||
        timeout < 0 || timeout > 600)
        return false;
    bool queued = write(device, AddrID, addr);
    queued = write(device, BaudID, baudIndex) && queued;
    queued = write(device, FormatID, formatCode) && queued;
    queued = write(device, TimeoutID, timeout) && queued;
    s->NeedReset = true;
    emit StateChanged(device);
    return queued;
}

bool TzT340RzController::Restart(TzDevice *device) {
    TzT340RzState *s = BaseState(device);
    if (!s || !lineConnected(device)) return false;
    // Nothing answered before the restart may be taken for the restarted module.
    device->Line->ClearAnswerListByDevice(device);
    const bool queued = write(device, CommandID, RestartCommand);
    resetState(*s);
    device->IsLocked = false;
    emit StateChanged(device);
    emit SettingsRead(device);
    return queued;
}
