// The polling half of a line: the poll scheduler, the queueing of reads and writes, and the
// processing of the results handed back by the port worker. Main thread only.

#include "core/engine/TzLinePoller.h"

#include "core/engine/ModbusRTU.h"
#include "core/model/TzDevice.h"
#include "core/model/TzLineFormats.h"
#include "core/model/TzTag.h"
#include "core/util/LogSinks.h"
#include "core/util/TzClock.h"

#include <QDateTime>

#include <algorithm>
#include <cstdint>

namespace {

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

TzLinePoller::TzLinePoller(TzPollTarget &target) : fTarget(target) {
    fOprosTimer.setInterval(PollTickMs);
    fEventsTimer.setInterval(100);
    QObject::connect(&fOprosTimer, &QTimer::timeout, &fOprosTimer, [this] { OprosTimerTimer(); });
    QObject::connect(&fEventsTimer, &QTimer::timeout, &fEventsTimer, [this] { EventsTimerTimer(); });
}

TzLinePoller::~TzLinePoller() {
    fOprosTimer.stop();
    fEventsTimer.stop();
}

void TzLinePoller::Start(bool timers) {
    fAnswers.clear();
    fUnsent.clear();
    resetLinks();
    if (timers) {
        fPolling = true;
        fOprosTimer.start(PollTickMs);
    }
}

void TzLinePoller::Stop() {
    fPolling = false;
    fOprosTimer.stop();
    fEventsTimer.stop();
    fAnswers.clear();
    fUnsent.clear();
    resetLinks();
}

// Whether a device of a snapshot is still on the line: a hook may have removed it.
bool TzLinePoller::holds(const TzDevice *device) const {
    const auto &devices = fTarget.Devices();
    return std::any_of(devices.begin(), devices.end(), [&](const auto &p) { return p.get() == device; });
}

void TzLinePoller::resetLinks() {
    for (const auto &d : fTarget.Devices())
        d->Link.Reset();
}

bool TzLinePoller::AllDevicesLost() const {
    if (!fPolling || !fTarget.Enabled()) return false;
    bool lost = false;
    for (const auto &d : fTarget.Devices()) {
        if (!d->Enabled()) continue;
        if (d->Link.IsConnected()) return false;
        lost |= d->Link.IsLost();
    }
    return lost;
}

void TzLinePoller::OprosTimerTimer() {
    const bool events = anyEventsPending(fTarget.Devices());
    if (events && fPolling && !fEventsTimer.isActive()) fEventsTimer.start();
    if (fTarget.EventsFirst() && events) {
        setPollTick(PollTickMs);
        return;
    }
    if (awaitingAnswers()) return;
    if (!fTarget.Enabled()) {
        setPollTick(PollRestMaxMs);
        return;
    }
    const TzClock &clock = TzClock::Engine();
    // A hook may change the device list; walk a snapshot and skip devices that left.
    std::vector<TzDevice *> devices;
    for (const auto &d : fTarget.Devices())
        devices.push_back(d.get());
    for (TzDevice *d : devices) {
        if (!holds(d)) continue;
        if (!d->Enabled() || !d->Ready) continue;
        const uint64_t now = clock.NowMs();
        if (d->IsLocked) {
            if (now <= d->IsLockedFor) continue;
            d->IsLocked = false;
        }
        if (now < d->FreqNext) continue;
        if (fTarget.PollsModbus()) {
            d->IsLocked = true;
            d->IsLockedFor = now + uint64_t(std::max(d->IsLockedTime, 0));
            if (asksInCycle(*d) && d->Link.CycleStarted(QDateTime::currentDateTimeUtc())) {
                withdrawReads(d);
                linkChanged(d, false);
                if (!holds(d)) continue; // a listener removed it
            }
            fProbe = d->Link.IsLost() ? d : nullptr;
            fProbeSent = false;
            if (d->OnNeedSpecRequest) {
                d->OnNeedSpecRequest(d);
                if (!holds(d)) { // the hook removed its own device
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
int TzLinePoller::msUntilDue() const {
    const uint64_t now = TzClock::Engine().NowMs();
    uint64_t next = UINT64_MAX;
    for (const auto &d : fTarget.Devices()) {
        if (!d->Enabled() || !d->Ready) continue;
        uint64_t due = d->FreqNext;
        if (d->IsLocked) due = std::max(due, d->IsLockedFor + 1);
        next = std::min(next, due);
    }
    if (next <= now) return PollTickMs;
    return int(std::clamp<uint64_t>(next - now, PollTickMs, PollRestMaxMs));
}

// A running tick is restarted with the new interval; a resting one keeps resting.
void TzLinePoller::setPollTick(int ms) {
    if (fOprosTimer.interval() != ms) fOprosTimer.setInterval(ms);
}

// While answers are awaited no poll can start: the tick sleeps until the last of them is in
// (answersDone), instead of waking the main thread every 10 ms for nothing.
bool TzLinePoller::awaitingAnswers() {
    if (!fTarget.PollsModbus() || fAnswers.empty()) return false;
    fOprosTimer.stop();
    return true;
}

// Runs only while a device has events to read: the poll check starts it (a device's count of
// events comes with its answers, and a poll check follows every cycle), and it stops once no
// device has any left, so an idle line does not wake the main thread ten times a second.
void TzLinePoller::EventsTimerTimer() {
    if (!anyEventsPending(fTarget.Devices())) {
        fEventsTimer.stop();
        return;
    }
    if (!fTarget.Enabled()) return;
    std::vector<TzDevice *> devices;
    for (const auto &d : fTarget.Devices())
        devices.push_back(d.get());
    for (TzDevice *d : devices)
        if (holds(d) && eventsPending(*d) && d->OnNeedEventsRequest) d->OnNeedEventsRequest(d);
}

bool TzLinePoller::GetModbusRegisters(TzDevice *device) {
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

bool TzLinePoller::GetModbusRegRTU(TzTag *tag) {
    if (!tag || !tag->Device) return false;
    tag->ModbusError = false;
    tag->TimeoutError = false;
    tag->SetModbusErrorCodeStr({});
    tag->ModbusErrorCode = 0;
    if (fProbe == tag->Device && fProbeSent) return false;
    const TStringBytes frame = BuildReadRequest(*tag);
    const bool forced = tag->Force || tag->ForceOnce;
    if (!queueRequest(tag, frame, forced ? std::max<int>(tag->ReadPriority, 0) : -1, tag->ReadCmd())) return false;
    tag->ForceOnce = false;
    if (fProbe == tag->Device) fProbeSent = true;
    return true;
}

bool TzLinePoller::SetModbusRegRTU(TzTag *tag, double value) {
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
bool TzLinePoller::queueRequest(TzTag *tag, const TStringBytes &frame, int priority, int func) {
    const int addr = tag->Device->DevAddr;
    uint32_t uid = 0;
    if (!fTarget.Queue(frame, addr, priority, uid)) return false;
    auto rec = std::make_unique<TzModbusAnswer>();
    rec->Tag = tag;
    rec->Code = uid;
    rec->Mode = fTarget.Mode();
    rec->Cmd = frame;
    rec->TimeStamp = TzClock::Engine().NowMs();
    rec->Func = func;
    fAnswers.push_back(std::move(rec));

    TzPortObsRec &ra = tag->ReqAnsRec();
    ra.Port = fTarget.ChannelName();
    ra.Index = int(uid);
    ra.DevAddr = addr;
    ra.Func = func;
    ra.Reg = tag->Reg();
    ra.Name = tag->OPCName();
    ra.Request = frame.ToByteArray();
    ra.RequestTime = QDateTime::currentDateTimeUtc(); // local time costs a time zone look-up per call
    ra.HasAnswer = false;
    return true;
}

void TzLinePoller::ModbusAsyncAnswer(const TzAnswerRec &rec) {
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
    if (change != LinkChange::None && holds(device)) linkChanged(device, change == LinkChange::Back);
}

void TzLinePoller::processResult(std::unique_ptr<TzModbusAnswer> record, const TzAnswerRec &rec,
                                 bool exchanged) {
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

TzLinePoller::LinkChange TzLinePoller::judgeLink(TzDevice *device, const TzAnswerRec &rec) {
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

void TzLinePoller::linkChanged(TzDevice *device, bool back) {
    const TzDeviceLink &link = device->Link;
    if (link.IsLost())
        qCWarning(lcEngine).noquote()
            << "line" << fTarget.LineName() << "device" << device->DevAddr << "lost; last answer"
            << (link.HasAnswered() ? link.LastAnswerTime().toLocalTime().toString(Qt::ISODate)
                                   : QStringLiteral("never"));
    else if (back)
        qCWarning(lcEngine).noquote()
            << "line" << fTarget.LineName() << "device" << device->DevAddr << "answers again";
    fTarget.LinkChanged(device);
}

void TzLinePoller::withdrawReads(TzDevice *device) {
    std::vector<uint32_t> uids;
    for (const auto &a : fAnswers)
        if (a->Tag && a->Tag->Device == device && isRead(a->Func)) uids.push_back(a->Code);
    if (uids.empty()) return;
    const std::vector<uint32_t> taken = fTarget.Withdraw(uids);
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

void TzLinePoller::timeOutUnsent(TzTag *tag) {
    auto rec = std::make_unique<TzModbusAnswer>();
    rec->Tag = tag;
    rec->Mode = fTarget.Mode();
    rec->TimeStamp = TzClock::Engine().NowMs();
    rec->Func = tag->ReadCmd();
    fUnsent.push_back(std::move(rec));
}

// Each read that did not go out to a lost device ends as a time-out would, without the wait:
// its tag shows the failure and its panel hears of it, as in every cycle of a silent device.
void TzLinePoller::timeOutUnsent() {
    while (!fUnsent.empty()) {
        std::unique_ptr<TzModbusAnswer> record = std::move(fUnsent.front());
        fUnsent.erase(fUnsent.begin());
        TzTag *tag = record->Tag;
        tag->ModbusError = false;
        tag->ModbusErrorCode = 0;
        tag->SetModbusErrorCodeStr({});
        TzAnswerRec rec;
        rec.Port = fTarget.ChannelName();
        rec.UID = record->Code;
        rec.ErrCode = prNoAnswer;
        rec.Fail = TzFailKind::Timeout;
        processResult(std::move(record), rec, false);
    }
}

void TzLinePoller::answersDone() {
    if (!fAnswers.empty() || !fPolling) return;
    if (!fOprosTimer.isActive()) fOprosTimer.start();
    QMetaObject::invokeMethod(
        &fOprosTimer,
        [this] {
            if (fPolling) OprosTimerTimer();
        },
        Qt::QueuedConnection);
}

void TzLinePoller::forget(const std::function<bool(const TzModbusAnswer &)> &match) {
    std::erase_if(fAnswers, [&](const auto &a) { return match(*a); });
    std::erase_if(fUnsent, [&](const auto &a) { return match(*a); });
    if (fInProcess && match(*fInProcess)) fInProcessGone = true;
    answersDone();
}

void TzLinePoller::ClearAnswerListByDevice(TzDevice *device) {
    if (!device) return;
    forget([&](const TzModbusAnswer &a) { return a.Tag && a.Tag->Device == device; });
}

void TzLinePoller::ClearAnswerListByTag(TzTag *tag) {
    if (!tag) return;
    forget([&](const TzModbusAnswer &a) { return a.Tag == tag; });
}
