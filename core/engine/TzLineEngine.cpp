// The running line: start/stop, the poll scheduler, queueing of reads and writes, and
// the processing of answers handed back by the port worker. Main thread only.

#include "core/engine/ModbusRTU.h"
#include "core/engine/TzLine.h"
#include "core/util/LogSinks.h"
#include "core/util/TzClock.h"

#include <QDateTime>

#include <algorithm>
#include <cstdint>

namespace {

// Whether a device of a snapshot is still on the line: a hook may have removed it.
bool holds(const std::vector<std::unique_ptr<TzDevice>> &devices, const TzDevice *d) {
    return std::any_of(devices.begin(), devices.end(), [&](const auto &p) { return p.get() == d; });
}

// A lost device's events wait until it answers again: they would hold the line's polling.
bool eventsPending(const TzDevice &d) {
    return d.Enabled() && d.Ready && d.CanReadEvents && d.EventsRemain > 0 && !d.Link.IsLost();
}

// Whether a poll cycle of the device asks it anything: only such cycles count for its link.
bool asksInCycle(const TzDevice &d) {
    if (d.OnNeedSpecRequest) return true;
    const auto &tags = d.TagList();
    return std::any_of(tags.begin(), tags.end(), [](const auto &t) { return t->CanRead() && t->Regular; });
}

bool isRead(int func) {
    return func >= 1 && func <= 4;
}

bool anyEventsPending(const std::vector<std::unique_ptr<TzDevice>> &devices) {
    return std::any_of(devices.begin(), devices.end(), [](const auto &d) { return eventsPending(*d); });
}

// The poll tick: every 10 ms while a device may be due, longer while none is, but never more
// than PollRestMaxMs, so that a device enabled, readied or added meanwhile waits no longer.
constexpr int PollTickMs = 10;
constexpr int PollRestMaxMs = 100;

} // namespace

bool TzLine::LineStart() {
    if (fLineType == ltPortOnly || fLineType == ltModbus) {
        fPort->SetComPort(fComPort);
        TzDCB &dcb = fPort->LocDCB();
        dcb.BaudRate = fBaudRate;
        dcb.ByteSize = fByteSize;
        dcb.Parity = fParity;
        dcb.StopBits = fStopBits;
        fPort->ByEthernet = ByEthernet;
        fPort->EthernetAddr = EthernetAddr;
        fPort->EthernetPort = EthernetPort;
        fPort->EthernetTimeout = EffectiveEthernetTimeout();
        fPort->PauseMs = PauseMs();
        if (fPort->WorkMode() != WorkMode) fPort->SetWorkMode(WorkMode);
        fPort->SetOnAsyncAnswerProc([this](const TzAnswerRec &rec) { ModbusAsyncAnswer(rec); });
        if (Enabled && !fPort->Start()) {
            // Every caller reports the failure to the user (OpenErrorText); this is a trace.
            qCDebug(lcEngine).noquote() << "line" << LineName() << "did not start:" << fPort->OpenErrorText();
            return false;
        }
    }
    fAnswers.clear();
    fUnsent.clear();
    resetLinks();
    if (fLineType == ltTimersOnly || fLineType == ltModbus) {
        fPolling = true;
        fOprosTimer.start(PollTickMs);
    }
    Connected = true;
    return true;
}

bool TzLine::LineStop() {
    if (fLineType == ltPortOnly || fLineType == ltModbus) fPort->Stop();
    fPolling = false;
    fOprosTimer.stop();
    fEventsTimer.stop();
    fAnswers.clear();
    fUnsent.clear();
    resetLinks();
    Connected = false;
    return true;
}

void TzLine::resetLinks() {
    for (const auto &d : fDevices)
        d->Link.Reset();
}

bool TzLine::AllDevicesLost() const {
    if (!fPolling || !Enabled) return false;
    bool lost = false;
    for (const auto &d : fDevices) {
        if (!d->Enabled()) continue;
        if (d->Link.IsConnected()) return false;
        lost |= d->Link.IsLost();
    }
    return lost;
}

void TzLine::OprosTimerTimer() {
    const bool events = anyEventsPending(fDevices);
    if (events && fPolling && !fEventsTimer.isActive()) fEventsTimer.start();
    if (EventsRedPriority && events) {
        setPollTick(PollTickMs);
        return;
    }
    if (awaitingAnswers()) return;
    if (!Enabled) {
        setPollTick(PollRestMaxMs);
        return;
    }
    const TzClock &clock = TzClock::Engine();
    // A hook may change the device list; walk a snapshot and skip devices that left.
    std::vector<TzDevice *> devices;
    for (const auto &d : fDevices)
        devices.push_back(d.get());
    for (TzDevice *d : devices) {
        if (!holds(fDevices, d)) continue;
        if (!d->Enabled() || !d->Ready) continue;
        const uint64_t now = clock.NowMs();
        if (d->IsLocked) {
            if (now <= d->IsLockedFor) continue;
            d->IsLocked = false;
        }
        if (now < d->FreqNext) continue;
        if (fLineType == ltModbus) {
            d->IsLocked = true;
            d->IsLockedFor = now + uint64_t(std::max(d->IsLockedTime, 0));
            if (asksInCycle(*d) && d->Link.CycleStarted(QDateTime::currentDateTimeUtc())) {
                withdrawReads(d);
                linkChanged(d, false);
                if (!holds(fDevices, d)) continue; // a listener removed it
            }
            fProbe = d->Link.IsLost() ? d : nullptr;
            fProbeSent = false;
            if (d->OnNeedSpecRequest) {
                d->OnNeedSpecRequest(d);
                if (!holds(fDevices, d)) { // the hook removed its own device
                    fProbe = nullptr;
                    continue;
                }
            }
            GetModbusRegisters(d);
            // A probe is no cycle to wait for: the device is due again after its period,
            // not after its lock time.
            if (fProbe == d) d->IsLocked = false;
            fProbe = nullptr;
        }
        d->FreqNext = clock.NowMs() + uint64_t(std::max(d->Freq, 0));
    }
    timeOutUnsent();
    if (!awaitingAnswers()) setPollTick(msUntilDue());
}

// How long until a device is due: what the loop above waits for (its period, its lock), or
// PollRestMaxMs when no device can be polled.
int TzLine::msUntilDue() const {
    const uint64_t now = TzClock::Engine().NowMs();
    uint64_t next = UINT64_MAX;
    for (const auto &d : fDevices) {
        if (!d->Enabled() || !d->Ready) continue;
        uint64_t due = d->FreqNext;
        if (d->IsLocked) due = std::max(due, d->IsLockedFor + 1);
        next = std::min(next, due);
    }
    if (next <= now) return PollTickMs;
    return int(std::clamp<uint64_t>(next - now, PollTickMs, PollRestMaxMs));
}

// A running tick is restarted with the new interval; a resting one keeps resting.
void TzLine::setPollTick(int ms) {
    if (fOprosTimer.interval() != ms) fOprosTimer.setInterval(ms);
}

// While answers are awaited no poll can start: the tick sleeps until the last of them is in
// (answersDone), instead of waking the main thread every 10 ms for nothing.
bool TzLine::awaitingAnswers() {
    if (fLineType != ltModbus || fAnswers.empty()) return false;
    fOprosTimer.stop();
    return true;
}

// Runs only while a device has events to read: the poll check starts it (a device's count of
// events comes with its answers, and a poll check follows every cycle), and it stops once no
// device has any left, so an idle line does not wake the main thread ten times a second.
void TzLine::EventsTimerTimer() {
    if (!anyEventsPending(fDevices)) {
        fEventsTimer.stop();
        return;
    }
    if (!Enabled) return;
    std::vector<TzDevice *> devices;
    for (const auto &d : fDevices)
        devices.push_back(d.get());
    for (TzDevice *d : devices)
        if (holds(fDevices, d) && eventsPending(*d) && d->OnNeedEventsRequest) d->OnNeedEventsRequest(d);
}

bool TzLine::GetModbusRegisters(TzDevice *device) {
    if (!device || !device->Line) return false;
    TzTag *last = nullptr;
    for (const auto &t : device->TagList()) {
        t->IsLast = false;
        if (!t->CanRead() || !t->Regular) continue;
        if (fProbe == device && fProbeSent)
            timeOutUnsent(t.get());
        else if (GetModbusRegRTU(t.get()))
            last = t.get();
    }
    if (last) last->IsLast = true;
    return true;
}

bool TzLine::GetModbusRegRTU(TzTag *tag) {
    if (!tag || !tag->Device) return false;
    tag->ModbusError = false;
    tag->TimeoutError = false;
    tag->SetModbusErrorCodeStr({});
    tag->ModbusErrorCode = 0;
    if (fProbe == tag->Device && fProbeSent) return false;
    const TStringBytes frame = BuildReadRequest(*tag);
    const bool forced = tag->Force || tag->ForceOnce;
    if (!queueRequest(tag, frame, forced ? std::max<int>(tag->ReadPriority, 0) : -1, tag->ReadCmd()))
        return false;
    tag->ForceOnce = false;
    if (fProbe == tag->Device) fProbeSent = true;
    return true;
}

bool TzLine::SetModbusRegRTU(TzTag *tag, double value) {
    if (!tag || !tag->Device) return false;
    tag->ModbusError = false;
    tag->TimeoutError = false;
    tag->ModbusErrorCode = -1;
    QString why;
    const TStringBytes frame = BuildWriteRequest(*tag, value, &why);
    const bool forced = tag->Force || tag->ForceOnce;
    tag->ForceOnce = false;
    if (frame.IsEmpty()) {
        qCDebug(lcEngine).noquote() << "write to" << tag->OPCName() << "refused:" << why;
        return false;
    }
    return queueRequest(tag, frame, forced ? std::max<int>(tag->WritePriority, 0) : -1, tag->WriteCmd());
}

// Queues a frame for a tag (priority < 0: at the end) and records what is awaited.
bool TzLine::queueRequest(TzTag *tag, const TStringBytes &frame, int priority, int func) {
    const int addr = tag->Device->DevAddr;
    const bool queued =
        priority < 0 ? fPort->SendCmd(frame, addr) : fPort->SendCmdForce(frame, addr, priority);
    if (!queued) return false;
    auto rec = std::make_unique<TzModbusAnswer>();
    rec->Tag = tag;
    rec->Code = fPort->LastUID();
    rec->Mode = ModbusMode;
    rec->Cmd = frame;
    rec->TimeStamp = TzClock::Engine().NowMs();
    rec->Func = func;
    fAnswers.push_back(std::move(rec));

    TzPortObsRec &ra = tag->ReqAnsRec();
    ra.Port = ChannelName();
    ra.Index = int(fPort->LastUID());
    ra.DevAddr = addr;
    ra.Func = func;
    ra.Reg = tag->Reg();
    ra.Name = tag->OPCName();
    ra.Request = frame.ToByteArray();
    ra.RequestTime = QDateTime::currentDateTimeUtc(); // local time costs a time zone look-up per call
    ra.HasAnswer = false;
    return true;
}

bool TzLine::SendMsgToComPort(QByteArrayView msg, int priority) {
    const TStringBytes frame = BuildRawRequest(msg);
    return fPort->SendCmdForce(frame, -1, priority);
}

void TzLine::ModbusAsyncAnswer(const TzAnswerRec &rec) {
    fStats.Count(rec);
    const auto it = std::find_if(fAnswers.begin(), fAnswers.end(), [&](const auto &a) {
        return a->Tag && a->Tag->Device && a->Code == rec.UID;
    });
    if (it == fAnswers.end()) return;
    // Unlink the record before any callback runs: a callback may clear the list,
    // remove the tag or its device, or stop the line.
    std::unique_ptr<TzModbusAnswer> record = std::move(*it);
    fAnswers.erase(it);
    answersDone(); // the posted check runs once this answer's processing is over
    // Before the callbacks, so that a panel sees the link as this result leaves it; listeners
    // hear of a change once the processing is over.
    TzDevice *device = record->Tag->Device;
    const LinkChange change = judgeLink(device, rec);
    processResult(std::move(record), rec, true);
    timeOutUnsent();
    if (change != LinkChange::None && holds(fDevices, device))
        linkChanged(device, change == LinkChange::Back);
}

void TzLine::processResult(std::unique_ptr<TzModbusAnswer> record, const TzAnswerRec &rec, bool exchanged) {
    fInProcess = record.get();
    fInProcessGone = false;

    TzTag *tag = record->Tag;
    TzDevice *device = tag->Device;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto stampExchange = [&](TzPortObsRec &ra) {
        ra.Port = rec.Port;
        ra.Index = int(rec.UID);
        ra.Timeout = rec.Time;
        ra.ErrCode = int(rec.ErrCode);
        ra.AnswerTime = now;
        ra.HasAnswer = true;
    };
    // A request that never went out leaves the exchange record as it was.
    TzPortObsRec scratch;
    TzPortObsRec &ra = exchanged ? tag->ReqAnsRec() : scratch;
    stampExchange(ra);
    ra.DevAddr = device->DevAddr;
    ra.Reg = tag->Reg();
    ra.Func = record->Func;
    ra.Answer = rec.Answer.ToByteArray();
    ra.LastRequest = ra.Request;
    ra.LastAnswer = ra.Answer;
    ra.LastRequestTime = ra.RequestTime;
    ra.LastAnswerTime = ra.AnswerTime;
    // A callback (OnChange while decoding, OnResponse) may remove the tag or its device:
    // from then on neither may be touched.
    auto gone = [this] {
        if (!fInProcessGone) return false;
        fInProcess = nullptr;
        return true;
    };
    bool decoded = false;
    if (rec.ErrCode != 0 || tag->ModbusError) {
        tag->SetQuality(tqBad);
    } else {
        decoded = record->Mode == mmRTU && DecodeRTUAnswer(rec.Answer, tag);
        if (gone()) return;
        // An exception answer is the device refusing the request, not an answer that did
        // not fit the tag; its code stays in the tag for the exchange record.
        tag->SetQuality(decoded ? tqGood : tag->ModbusError ? tqBad : tqDecodeError);
    }

    // Set before the callback, which tells a time-out from an answer by it.
    if (rec.ErrCode == prNoAnswer) tag->TimeoutError = true;
    if (tag->OnResponse) tag->OnResponse(tag);
    if (gone()) return;
    if (tag->IsLast) {
        tag->IsLast = false;
        device->IsLocked = false;
    }
    if (tag->ModbusError)
        ra.Value = QStringLiteral("ErrCode: ") + tag->ModbusErrorCodeStr();
    else if (decoded)
        ra.Value = tag->ValueStr;
    stampExchange(ra);
    if (tag->Quality() == tqGood) device->Status = dsGood;
    fInProcess = nullptr;
}

TzLine::LinkChange TzLine::judgeLink(TzDevice *device, const TzAnswerRec &rec) {
    if (!fPolling || !device->Enabled()) return LinkChange::None;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (rec.ErrCode != prOK) {
        if (!device->Link.Failed(now)) return LinkChange::None;
        withdrawReads(device);
        return LinkChange::Changed;
    }
    const bool wasLost = device->Link.IsLost();
    if (!device->Link.Answered(TzClock::Engine().NowMs(), now)) return LinkChange::None;
    if (!wasLost) return LinkChange::Changed;
    // Back: its whole cycle goes out as soon as the line is free, not a period later.
    device->IsLocked = false;
    device->FreqNext = 0;
    return LinkChange::Back;
}

void TzLine::linkChanged(TzDevice *device, bool back) {
    const TzDeviceLink &link = device->Link;
    if (link.IsLost())
        qCWarning(lcEngine).noquote()
            << "line" << LineName() << "device" << device->DevAddr << "lost; last answer"
            << (link.HasAnswered() ? link.LastAnswerTime().toLocalTime().toString(Qt::ISODate)
                                   : QStringLiteral("never"));
    else if (back)
        qCWarning(lcEngine).noquote()
            << "line" << LineName() << "device" << device->DevAddr << "answers again";
    emit DeviceLinkChanged(device);
}

void TzLine::withdrawReads(TzDevice *device) {
    std::vector<uint32_t> uids;
    for (const auto &a : fAnswers)
        if (a->Tag && a->Tag->Device == device && isRead(a->Func)) uids.push_back(a->Code);
    if (uids.empty()) return;
    const std::vector<uint32_t> taken = fPort->Withdraw(uids);
    if (taken.empty()) return;
    for (auto it = fAnswers.begin(); it != fAnswers.end();) {
        if (std::find(taken.begin(), taken.end(), (*it)->Code) == taken.end()) {
            ++it;
            continue;
        }
        fUnsent.push_back(std::move(*it));
        it = fAnswers.erase(it);
    }
    answersDone();
}

void TzLine::timeOutUnsent(TzTag *tag) {
    auto rec = std::make_unique<TzModbusAnswer>();
    rec->Tag = tag;
    rec->Mode = ModbusMode;
    rec->TimeStamp = TzClock::Engine().NowMs();
    rec->Func = tag->ReadCmd();
    fUnsent.push_back(std::move(rec));
}

// Each read that did not go out to a lost device ends as a time-out would, without the wait:
// its tag shows the failure and its panel hears of it, as in every cycle of a silent device.
void TzLine::timeOutUnsent() {
    while (!fUnsent.empty()) {
        std::unique_ptr<TzModbusAnswer> record = std::move(fUnsent.front());
        fUnsent.erase(fUnsent.begin());
        TzTag *tag = record->Tag;
        tag->ModbusError = false;
        tag->ModbusErrorCode = 0;
        tag->SetModbusErrorCodeStr({});
        TzAnswerRec rec;
        rec.Port = ChannelName();
        rec.UID = record->Code;
        rec.ErrCode = prNoAnswer;
        rec.Fail = TzFailKind::Timeout;
        processResult(std::move(record), rec, false);
    }
}

void TzLine::answersDone() {
    if (!fAnswers.empty() || !fPolling) return;
    if (!fOprosTimer.isActive()) fOprosTimer.start();
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (fPolling) OprosTimerTimer();
        },
        Qt::QueuedConnection);
}

void TzLine::forget(const std::function<bool(const TzModbusAnswer &)> &match) {
    std::erase_if(fAnswers, [&](const auto &a) { return match(*a); });
    std::erase_if(fUnsent, [&](const auto &a) { return match(*a); });
    if (fInProcess && match(*fInProcess)) fInProcessGone = true;
    answersDone();
}

void TzLine::ClearAnswerListByDevice(TzDevice *device) {
    if (!device) return;
    forget([&](const TzModbusAnswer &a) { return a.Tag && a.Tag->Device == device; });
}

void TzLine::ClearAnswerListByTag(TzTag *tag) {
    if (!tag) return;
    forget([&](const TzModbusAnswer &a) { return a.Tag == tag; });
}
