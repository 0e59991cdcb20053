#pragma once

#include "core/engine/TzLineStats.h"
#include "core/engine/TzModbusAnswer.h"
#include "core/model/TStringBytes.h"
#include "core/port/TzFreePort.h"

#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TzDevice;
class TzTag;

// What a poller works with: its line's devices and settings, read as they are at each use
// (the user may change them while the line runs), and the queue its requests go to. The
// line gives its own; a test gives a list of devices and a queue that only records.
class TzPollTarget {
public:
    virtual ~TzPollTarget() = default;
    virtual const std::vector<std::unique_ptr<TzDevice>> &Devices() const = 0;
    // The line polls its devices (type Modbus), rather than only running its timers.
    virtual bool PollsModbus() const = 0;
    virtual bool Enabled() const = 0;
    // While a device has events to read, the poll cycles wait.
    virtual bool EventsFirst() const = 0;
    virtual TzModbusMode Mode() const = 0;
    // The name exchange records carry, and the name the log gives the line.
    virtual QString ChannelName() const = 0;
    virtual QString LineName() const = 0;
    // Queues a frame for the device at `devAddr` (priority < 0: at the end, else on the
    // priority path at that position); false when the queue refuses it, else `uid` is the
    // request's UID.
    virtual bool Queue(const TStringBytes &frame, int devAddr, int priority, uint32_t &uid) = 0;
    // Takes back the requests with these UIDs that have not been sent; returns those taken.
    virtual std::vector<uint32_t> Withdraw(const std::vector<uint32_t> &uids) = 0;
    // A device was lost or connected again (not: reset by a stop); called once the result
    // that changed it has been processed.
    virtual void LinkChanged(TzDevice *device) = 0;
};

// The polling half of a line: the scheduler that queues each device's poll cycle and the
// matching of the results the port hands back to the requests awaited, which updates the
// tags. Main thread only; the results come in on the main thread, so no lock is needed.
class TzLinePoller {
public:
    explicit TzLinePoller(TzPollTarget &target);
    ~TzLinePoller();
    TzLinePoller(const TzLinePoller &) = delete;
    TzLinePoller &operator=(const TzLinePoller &) = delete;

    // Forgets what was awaited and the devices' links; the timers run from Start (when
    // `timers`) to Stop.
    void Start(bool timers);
    void Stop();

    bool GetModbusRegisters(TzDevice *device);
    bool GetModbusRegRTU(TzTag *tag);
    bool SetModbusRegRTU(TzTag *tag, double value);
    // One result from the port worker.
    void ModbusAsyncAnswer(const TzAnswerRec &rec);
    void ClearAnswerListByDevice(TzDevice *device);
    void ClearAnswerListByTag(TzTag *tag);

    // The scheduler ticks; the timers call them every 10 and 100 ms while the line runs
    // (the 10 ms tick rests while the answers of the requests it queued are awaited and
    // slows down to at most 100 ms while no device is due; the 100 ms one rests while no
    // device has events to read).
    void OprosTimerTimer();
    void EventsTimerTimer();
    bool TimersActive() const { return fPolling; }
    bool PollTickActive() const { return fOprosTimer.isActive(); }
    int PollTickIntervalMs() const { return fOprosTimer.interval(); }
    bool EventsTickActive() const { return fEventsTimer.isActive(); }

    // True when the line polls and every enabled device on it that has been judged is lost
    // (and at least one is).
    bool AllDevicesLost() const;

    const std::vector<std::unique_ptr<TzModbusAnswer>> &ModbusAnswerList() const { return fAnswers; }
    const TzLineStats &Stats() const { return fStats; }

private:
    bool queueRequest(TzTag *tag, const TStringBytes &frame, int priority, int func);
    void forget(const std::function<bool(const TzModbusAnswer &)> &match);
    // Called whenever answer records leave: once none is pending, a poll check is posted at
    // once rather than left to the next tick, which would leave the wire idle up to 10 ms.
    void answersDone();
    bool awaitingAnswers();
    int msUntilDue() const;
    void setPollTick(int ms);
    // The link verdict of a result for one of the device's requests (TzDeviceLink).
    enum class LinkChange { None, Changed, Back };
    LinkChange judgeLink(TzDevice *device, const TzAnswerRec &rec);
    // Takes back the device's reads that have not been sent: a lost device costs its line
    // one probe per cycle, not a time-out per tag. Writes stay queued. The reads taken back
    // end as time-outs (timeOutUnsent).
    void withdrawReads(TzDevice *device);
    // A polled tag of a lost device whose read its cycle does not send.
    void timeOutUnsent(TzTag *tag);
    // Ends every read in fUnsent as a time-out; run where no answer is being processed.
    void timeOutUnsent();
    // The processing of one result: the tag's value, quality and callbacks; the exchange
    // record only for a request that went out (`exchanged`).
    void processResult(std::unique_ptr<TzModbusAnswer> record, const TzAnswerRec &rec, bool exchanged);
    void resetLinks();
    // Tells the target; a loss, and a return from one (`back`), also the log.
    void linkChanged(TzDevice *device, bool back);
    bool holds(const TzDevice *device) const;

    TzPollTarget &fTarget;
    // Pending answer records, oldest first.
    std::vector<std::unique_ptr<TzModbusAnswer>> fAnswers;
    // Reads of lost devices that will not go out, waiting to end as time-outs.
    std::vector<std::unique_ptr<TzModbusAnswer>> fUnsent;
    // The record being processed, unlinked from fAnswers while callbacks run; cleared
    // when its tag or device goes away meanwhile.
    TzModbusAnswer *fInProcess = nullptr;
    bool fInProcessGone = false;
    QTimer fOprosTimer;
    QTimer fEventsTimer;
    bool fPolling = false; // the scheduler runs: from Start to Stop
    // While a lost device's cycle is queued, the first read it asks for goes out as a probe
    // and the rest are refused.
    TzDevice *fProbe = nullptr;
    bool fProbeSent = false;
    TzLineStats fStats;
};
