/*
 * Implements the shared I/O module controller. BindModule hangs the state on the device and routes
 * every tag answer through a wrapper into TagCallback. Before each poll cycle, SpecRequestProc
 * queues the identity read, and PulseCallback judges that answer against the type code. The first
 * good answer after binding, a restart or a lost full read calls LetsDoIt, which locks the device
 * and records the tag ID whose answer ends the full read. Writes queue register writes and mark
 * groups busy or waiting; parsers fill the same state; both report through Updated or StateReset.
 */
#include "core/devices/iomodule/TzIoModuleController.h"

#include "core/devices/TzDoutCommand.h"
#include "core/devices/iomodule/IoModuleParsers.h"
#include "core/engine/TzLine.h"
#include "core/model/TzDevice.h"
#include "core/util/TzClock.h"
#include "core/util/XmlUtils.h"

#include <algorithm>

// Short-circuits in order: a null tag or a tag without a device returns false before its quality
// is asked.
bool IoGoodAnswer(const TzTag *tag) {
    return tag && tag->Device && tag->Quality() == tqGood && !tag->ModbusError && !tag->TimeoutError;
}

namespace {

bool lineConnected(const TzDevice *d) {
    return d && d->Line && d->Line->IsConnected();
}

// An answer to a read of the device's tag `id` is still awaited on its line.
bool awaited(const TzDevice *d, int id) {
    // Only a TzLine keeps a pending answer list. A line of another kind reports nothing awaited,
    // so PulseCallback treats an unfinished full read on it as lost and asks again.
    const auto *line = dynamic_cast<const TzLine *>(d->Line);
    if (!line) return false;
    const auto &pending = line->ModbusAnswerList();
    // Both device and ID must match, so a tag with the same ID on another device of the same line
    // does not count.
    return std::any_of(pending.begin(), pending.end(),
                       [&](const auto &a) { return a->Tag && a->Tag->Device == d && a->Tag->ID() == id; });
}

// The bit of `word` for item k (from 0).
bool bit(int word, int k) {
    // For word 5 (binary 101), k=2 gives 1 and k=1 gives 0.
    return (word >> k) & 1;
}

void setChannel(QList<TzInOutValue> &table, int n, const QVariant &value) {
    // n counts from 1; zero, negative or past-the-end channels are ignored, so a table shorter
    // than the outputs just drops the extra channels.
    if (n < 1 || n > table.size()) return;
    table[n - 1].Value = value;
    table[n - 1].IsNull = false;
}

} // namespace

TzIoModuleController::TzIoModuleController(QString frameName, int typeCode)
    : TzDeviceController(std::move(frameName)), fTypeCode(typeCode) {}

// --- binding -----------------------------------------------------------------------------

void TzIoModuleController::BindModule(TzDevice *device, std::unique_ptr<TzIoModuleState> state) {
    // The raw pointer is taken before the move, because `state` is empty afterwards.
    state->Device = device;
    TzIoModuleState *s = state.get();
    device->AltObject = std::move(state);
    // Called after construction, so the type's ResetState override runs too.
    ResetState(*s);
    for (const auto &t : device->TagList())
        t->OnResponse = [this](TzTag *tag) {
            TzIoModuleState *st = ModuleState(tag->Device);
            // Any answer of the module completes the full read (an exception too: asking
            // again would be refused again); only a lost answer has it asked for again.
            if (st && tag->ID() == st->FullReadLastID && (IoGoodAnswer(tag) || tag->ModbusError))
                st->FullReadLastID = 0;
            TagCallback(tag);
        };
    device->OnNeedSpecRequest = [this](TzDevice *d) { SpecRequestProc(d); };
    // The priority request is answered by clearing the trigger; nothing is queued.
    device->OnNeedPriorityRequest = [](TzDevice *d) { d->PriorityTrigger = false; };
    // Only a state that keeps a description for output 1 gets the XML hooks; a type without hints
    // or outputs saves nothing extra.
    if (s->OutputHint(1)) {
        device->OnExtendedSave = [this](TzDevice *d, pugi::xml_node n) { SaveDoutHints(d, n); };
        device->OnExtendedLoad = [this](TzDevice *d, pugi::xml_node n) { return LoadDoutHints(d, n); };
    }
    device->IsBinded = true;
}

void TzIoModuleController::ResetState(TzIoModuleState &s) {
    // FirstTime makes the next connected identity answer start a full read. Only these four
    // readiness bits are cleared here; the rest are left to the override, and Busy is untouched.
    s.FirstTime = true;
    s.FullReadLastID = 0;
    s.Connected = false;
    s.NeedReset = false;
    s.MAC1 = s.MAC2 = s.MAC3 = IoUnknown;
    s.MAC = IoUnknownMac;
    s.VerPO = QStringLiteral("...");
    for (TzIoGroup g : {igDevice, igMac, igDate, igTime})
        s.Ready.reset(g);
}

// --- the module's pulse ------------------------------------------------------------------

void TzIoModuleController::SpecRequestProc(TzDevice *device) {
    TzIoModuleState *s = ModuleState(device);
    TzTag *identity = device ? device->GetTagByID(IoReg::TypeCode) : nullptr;
    if (!s || !device->Line || !identity) return;
    // Set again every cycle, so identity answers bypass TagCallback and the full-read wrapper.
    identity->OnResponse = [this](TzTag *t) { PulseCallback(t); };
    identity->Force = true;
    device->GetRegByID(IoReg::TypeCode, false);
    // Status reads go out only while the previous identity answer said connected and the full read
    // has already been queued. On the first cycle only the identity read is sent.
    if (s->Connected && !s->FirstTime) QueueStatusReads(device);
}

void TzIoModuleController::PulseCallback(TzTag *tag) {
    TzIoModuleState *s = tag ? ModuleState(tag->Device) : nullptr;
    if (!s) return;
    const bool was = s->Connected;
    // A time-out leaves the previous value in the tag: only a good answer counts.
    s->Connected = IoGoodAnswer(tag) && tag->Value() == float(fTypeCode);
    // A full read was started, but the tag that ends it is no longer pending on the line, so its
    // answer was lost.
    if (s->Connected && s->FullReadLastID != 0 && !awaited(tag->Device, s->FullReadLastID))
        s->FirstTime = true; // the full read's last answer will not come: read again
    if (s->Connected && s->FirstTime) LetsDoIt(tag->Device);
    // Emitted only on a change, so a steady connection stays quiet from cycle to cycle.
    if (was != s->Connected) emit StateReset(tag->Device);
}

void TzIoModuleController::LetsDoIt(TzDevice *device) {
    TzIoModuleState *s = ModuleState(device);
    if (!s) return;
    // Every busy mark restarts even when the checks below return early.
    s->Busy = BusyGroups();
    // While FirstTime is set, the lock is ignored and the full read goes ahead. Once it is
    // cleared, an unlocked device is read again.
    if (!s->Connected || (!s->FirstTime && device->IsLocked)) return;
    device->IsLocked = true;
    // The lock deadline is now plus IsLockedTime, with a negative time clamped to 0. For example,
    // 3000 at now 10,000 gives 13,000.
    device->IsLockedFor = TzClock::Engine().NowMs() + uint64_t(std::max(device->IsLockedTime, 0));
    s->FirstTime = false;
    s->FullReadLastID = QueueFullRead(device);
    emit StateReset(device);
}

// --- writes ------------------------------------------------------------------------------

bool TzIoModuleController::ApplyRs485(TzDevice *device, const TzRs485Settings &w) {
    TzIoModuleState *s = ModuleState(device);
    if (!s || !lineConnected(device)) return false;
    // The -1 "none chosen" defaults of BaudIndex and FormatIndex fail here.
    if (w.Address < 1 || w.Address > 247 || w.BaudIndex < 0 || w.BaudIndex > 9 || w.FormatIndex < 0 ||
        w.FormatIndex > 3 || w.Timeout < 0 || w.Timeout > 600)
        return false;
    // Every write is attempted even after one is refused; `queued` is true only if all four went
    // through. NeedReset is set either way.
    bool queued = device->SetRegByID(IoReg::Address, w.Address, true);
    queued &= device->SetRegByID(IoReg::BaudIndex, w.BaudIndex, true);
    // Format index 2 becomes code 6.
    queued &= device->SetRegByID(IoReg::Format, 4 + w.FormatIndex, true); // 4 8N1, 5 8O1, 6 8E1, 7 8N2
    queued &= device->SetRegByID(IoReg::Timeout, w.Timeout, true);
    s->NeedReset = true;
    emit Updated(device, igDevice);
    return queued;
}

bool TzIoModuleController::ApplyClock(TzDevice *device, const QDate &date, const QTime &time) {
    TzIoModuleState *s = ModuleState(device);
    if (!s || !date.isValid() || !time.isValid() || !lineConnected(device)) return false;
    const int parts[6] = {date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second()};
    bool queued = true;
    for (int i = 0; i < 6; ++i)
        queued &= device->SetRegByID(IoReg::ClockYear + i, parts[i], true);
    // These marks stop when ParseClockPart or ParseClockBlock marks the groups ready.
    s->Busy.set(igDate);
    s->Busy.set(igTime);
    emit Updated(device, igSystem);
    return queued;
}

bool TzIoModuleController::SetFilter(TzDevice *device, int input, bool slow) {
    TzIoModuleState *s = ModuleState(device);
    if (!s || input < 1 || input > int(s->Filters.size())) return false;
    if (!device->SetRegByID(IoReg::FilterCoil(input), slow ? 1 : 0, true)) return false;
    // The requested codes 2/3 are stored only after the coil write was accepted; the next filter
    // word replaces them with 0/1.
    s->Filters[size_t(input - 1)] = slow ? 3 : 2;
    emit Updated(device, igFilter);
    return true;
}

bool TzIoModuleController::ResetCounter(TzDevice *device, int input) {
    TzIoModuleState *s = ModuleState(device);
    if (!s || input < 1 || input > int(s->ImpCounts.size())) return false;
    if (!device->SetRegByID(IoReg::CounterResetCoil(input), 1, true)) return false;
    // ParseCounters stops this mark.
    s->Busy.set(igImpulse);
    emit Updated(device, igImpulse);
    return true;
}

TzLogicApplyResult TzIoModuleController::ApplyLogic(TzDevice *device, int output, const TzLogicApply &f) {
    TzIoModuleState *s = ModuleState(device);
    TzLogicOutParams *o = s ? s->LogicOut(output) : nullptr;
    // LogicOut gives nullptr for modules without logic or for outputs they lack.
    if (!o || !lineConnected(device)) return TzLogicApplyResult::NotSent;
    const int b = IoReg::OutputBase(output);
    o->ShimPeriod = f.Period;
    o->ShimKoef = f.Duty;
    o->ShimKoefSecure = f.SafeDuty;
    o->LogicLag = f.Delay;
    // The PWM registers (offsets 5, 8 and 9) are written whatever happens to the function, and
    // their results are not checked.
    device->SetRegByID(b + 5, f.Duty, true);
    device->SetRegByID(b + 8, f.Period, true);
    device->SetRegByID(b + 9, f.SafeDuty, true);
    // A refused function leaves the output's status as it was: the apply did not go through.
    TzLogicApplyResult result = TzLogicApplyResult::FunctionRefused;
    // A function of 0 is always taken. Any other function is taken only while CanModify, which
    // stays true only while the stored function is 0. For example, applying 3 and then 5 gives
    // FunctionRefused until 0 is applied.
    if (f.Func == 0 || o->CanModify) {
        // A duty of 0 shows the output off; 1 or more shows it running PWM.
        o->Status = f.Duty < 1 ? dosOFF : dosShim;
        o->LogicFunc = f.Func;
        o->LogicType = f.DelayType;
        o->LogicX = f.X;
        o->LogicY = f.Y;
        o->LogicInv = f.Inv;
        o->CanModify = f.Func == 0;
        device->SetRegByID(b + 16, f.Inv, true);
        device->SetRegByID(b + 17, f.X, true);
        device->SetRegByID(b + 18, f.Y, true);
        device->SetRegByID(b + 19, f.DelayType, true);
        device->SetRegByID(b + 20, f.Delay, true);
        device->SetRegByID(b + 1016, f.Func, false);
        result = TzLogicApplyResult::Applied;
    }
    emit Updated(device, igLogic);
    emit Updated(device, igDouts);
    return result;
}

bool TzIoModuleController::SetOutputState(TzDevice *device, int output, int state) {
    TzIoModuleState *s = ModuleState(device);
    if (!s || output < 1 || output > s->OutputCount()) return false;
    if (!device->SetRegByID(IoReg::OutputBase(output), state, true)) return false;
    // The output shows waiting whatever state was written, until ParseOutputsWord reads a bit for
    // it.
    s->OutputStatus(output) = dosWait;
    emit Updated(device, igDouts);
    return true;
}

bool TzIoModuleController::ToggleOutput(TzDevice *device, int output) {
    TzIoModuleState *s = ModuleState(device);
    if (!s || output < 1 || output > s->OutputCount()) return false;
    const TzDiscretOutStatus status = s->OutputStatus(output);
    // OFF writes 1; ON or PWM writes 0; waiting sends nothing.
    if (status == dosWait) return false;
    return SetOutputState(device, output, status == dosOFF ? 1 : 0);
}

QString TzIoModuleController::DirectControl(TzDevice *aDevice, const QString &aCommands) {
    return RunDoutCommand(*this, aDevice, aCommands);
}

bool TzIoModuleController::TakesControl(TzDevice *aDevice, int aOutput) {
    const TzIoModuleState *s = ModuleState(aDevice);
    return s && aOutput >= 1 && aOutput <= s->OutputCount();
}

QString TzIoModuleController::SetRelayState(TzDevice *aDevice, int aIndex, int aState) {
    return SetOutputState(aDevice, aIndex, aState) ? QStringLiteral("success")
                                                   : QStringLiteral("bad dout params");
}

QString TzIoModuleController::SetRelayAllState(TzDevice *aDevice, const QString &aStateMask) {
    if (!aDevice || !TzDoutCommand::IsValidMask(aStateMask)) return QStringLiteral("bad dout mask");
    const TzIoModuleState *s = ModuleState(aDevice);
    if (!s) return QStringLiteral("bad dout params");
    // Characters past the output count are dropped: "1_0101" on a 4-output module becomes "1_01".
    const QString mask = aStateMask.left(s->OutputCount());
    bool queued = true;
    // The word path sets bit k for character k: "101" gives 5. Outputs beyond a short mask get 0
    // in that word; the coil path leaves them untouched.
    if (OutputsWordID() && !mask.contains(u'_')) {
        int word = 0;
        for (int k = 0; k < mask.size(); ++k)
            if (mask[k] == u'1') word |= 1 << k;
        queued = aDevice->SetRegByID(OutputsWordID(), word, true);
    } else {
        for (int k = 0; k < mask.size(); ++k)
            if (mask[k] != u'_')
                queued &= aDevice->SetRegByID(IoReg::OutputBase(k + 1), mask[k] == u'1', true);
    }
    return queued ? QStringLiteral("success") : QStringLiteral("bad dout params");
}

bool TzIoModuleController::Restart(TzDevice *device) {
    TzIoModuleState *s = ModuleState(device);
    if (!s) return false;
    // The answers are cleared before the restart write is queued, so the restart write itself is
    // not dropped.
    if (device->Line) device->Line->ClearAnswerListByDevice(device);
    const bool queued = device->SetRegByID(IoReg::Command, IoReg::RestartCode, true);
    // FirstTime is set again, so the first connected identity answer after the restart starts a
    // new full read.
    ResetState(*s);
    s->Busy = BusyGroups();
    emit StateReset(device);
    return queued;
}

// --- outputs' descriptions ---------------------------------------------------------------

void TzIoModuleController::SaveDoutHints(TzDevice *device, pugi::xml_node node) {
    TzIoModuleState *s = ModuleState(device);
    if (!s || !node) return;
    for (int n = 1; n <= s->OutputCount(); ++n) {
        const QString *hint = s->OutputHint(n);
        // Blank descriptions are skipped, so loading leaves those outputs' hints as they were.
        if (!hint || hint->trimmed().isEmpty()) continue;
        pugi::xml_node e = node.append_child("dout");
        WriteAttr(e, "index", n);
        WriteAttr(e, "hint", *hint);
    }
}

bool TzIoModuleController::LoadDoutHints(TzDevice *device, pugi::xml_node node) {
    TzIoModuleState *s = ModuleState(device);
    if (!s) return false;
    pugi::xml_document parsed;
    // `parsed` lives in this scope, so the node taken from it stays valid through the loop.
    if (!node) node = device->SavedElement(parsed);
    if (!node) return false;
    int position = 0;
    for (const pugi::xml_node &child : node.children()) {
        // `position` counts every child, including non-element and non-dout nodes, and serves as
        // the index when the attribute leaves `index` unchanged.
        const int at = position++;
        if (child.type() != pugi::node_element || std::string_view(child.name()) != "dout") continue;
        int index = at;
        ReadAttrInt(child, "index", index);
        // Indices outside 1..OutputCount are ignored.
        QString *target = index >= 1 && index <= s->OutputCount() ? s->OutputHint(index) : nullptr;
        QString hint;
        // A dout element without a hint attribute leaves that output's description unchanged.
        if (target && ReadAttrStr(child, "hint", hint)) *target = hint;
    }
    emit Updated(device, igDouts);
    return true;
}

bool TzIoModuleController::SetOutputHint(TzDevice *device, int output, const QString &text) {
    TzIoModuleState *s = ModuleState(device);
    QString *hint = s && output >= 1 && output <= s->OutputCount() ? s->OutputHint(output) : nullptr;
    if (!hint) return false;
    *hint = text;
    return true;
}

// --- parsers -----------------------------------------------------------------------------

bool TzIoModuleController::ParseCommonTag(TzTag *tag, TzIoModuleState &s) {
    TzDevice *d = tag->Device;
    const int id = tag->ID();
    // The float value is truncated to int before parsing.
    const int value = int(tag->Value());
    if (id >= IoReg::Mac1 && id <= IoReg::Mac3) {
        ParseIdentifierWord(d, s, id - IoReg::Mac1, value);
    } else if (id == IoReg::Firmware) {
        // FirmwareDotted is virtual. By default 104 shows as "1.04" and 99 stays "99".
        ParseFirmware(d, s, value, FirmwareDotted(d, value));
    } else if (id == IoReg::Timeout) {
        ParseTimeout(d, s, value);
    } else if (id >= IoReg::ClockYear && id <= IoReg::ClockSec) {
        ParseClockPart(d, s, id, value);
    } else {
        return false;
    }
    return true;
}

void TzIoModuleController::ParseFirmware(TzDevice *device, TzIoModuleState &s, int value, bool dotted) {
    s.VerPO = FirmwareText(value, dotted);
    device->DevVerPO = value;
    device->DevVersionStr = s.VerPO;
    emit Updated(device, igMac);
}

bool TzIoModuleController::FirmwareDotted(const TzDevice *, int value) const {
    return value > 99;
}

void TzIoModuleController::ParseIdentifierWord(TzDevice *device, TzIoModuleState &s, int index, int word) {
    int *words[3] = {&s.MAC1, &s.MAC2, &s.MAC3};
    if (index < 0 || index > 2) return;
    *words[index] = word;
    s.MAC = MacText(s.MAC1, s.MAC2, s.MAC3);
    // The identifier is ready only when all three words are known, because MacText returns
    // IoUnknownMac until then.
    if (s.MAC != IoUnknownMac) s.SetReady(igMac);
    emit Updated(device, igMac);
}

void TzIoModuleController::ParseTimeout(TzDevice *device, TzIoModuleState &s, int seconds) {
    s.DevTimeout = seconds;
    s.SetReady(igDevice);
    emit Updated(device, igDevice);
}

void TzIoModuleController::ParseClockPart(TzDevice *device, TzIoModuleState &s, int id, int value) {
    TzIoClock &c = s.Clock;
    int *parts[6] = {&c.Year, &c.Month, &c.Day, &c.Hour, &c.Minute, &c.Sec};
    *parts[id - IoReg::ClockYear] = value;
    // The date text is rebuilt only once year, month and day have all been read; the time follows
    // the same rule.
    if (c.Year != IoUnknown && c.Month != IoUnknown && c.Day != IoUnknown) {
        RebuildClockDate(c);
        s.SetReady(igDate);
    }
    if (c.Hour != IoUnknown && c.Minute != IoUnknown && c.Sec != IoUnknown) {
        RebuildClockTime(c);
        s.SetReady(igTime);
    }
    // The seconds register is the last of the six, so its answer marks the clock group read.
    if (id == IoReg::ClockSec) s.SetReady(igSystem);
    emit Updated(device, igSystem);
}

void TzIoModuleController::ParseClockBlock(TzDevice *device, TzIoModuleState &s, QByteArrayView block) {
    // This calls the free function. A short block changes nothing and emits nothing.
    if (!::ParseClockBlock(block, s.Clock)) return;
    for (TzIoGroup g : {igSystem, igDate, igTime})
        s.SetReady(g);
    emit Updated(device, igSystem);
}

void TzIoModuleController::ParseFilterWord(TzDevice *device, TzIoModuleState &s, int word) {
    for (size_t k = 0; k < s.Filters.size(); ++k)
        s.Filters[k] = bit(word, int(k));
    s.SetReady(igFilter);
    emit Updated(device, igFilter);
}

void TzIoModuleController::ParseCounters(TzDevice *device, TzIoModuleState &s, QByteArrayView words) {
    // With four counters and a 6-byte block, three counters change and the fourth keeps its value.
    const size_t count = std::min(s.ImpCounts.size(), size_t(words.size() / 2));
    for (size_t k = 0; k < count; ++k)
        s.ImpCounts[k] = BlockWord(words, int(k));
    s.SetReady(igImpulse);
    emit Updated(device, igImpulse);
}

void TzIoModuleController::ParseOutputsWord(TzDevice *device, TzIoModuleState &s, int word, int first,
                                            int count) {
    for (int k = 0; k < count; ++k) {
        const int n = first + k;
        // Outputs past the module's count stop the loop; the remaining bits are ignored.
        if (n < 1 || n > s.OutputCount()) break;
        TzDiscretOutStatus &status = s.OutputStatus(n);
        // An output running PWM keeps that status, but its DOs channel still follows the bit.
        if (status != dosShim) status = bit(word, k) ? dosON : dosOFF;
        setChannel(device->DOs, n, bit(word, k));
    }
}

void TzIoModuleController::ParseInputsWord(TzDevice *device, TzIoModuleState &s, int word) {
    for (size_t k = 0; k < s.DINs.size(); ++k) {
        // The same bit feeds both the state and the device's DIs table.
        s.DINs[k] = bit(word, int(k));
        setChannel(device->DIs, int(k) + 1, bool(s.DINs[k]));
    }
    s.SetReady(igDins);
    emit Updated(device, igDins);
}
