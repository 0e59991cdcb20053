#include "core/port/TzFreePort.h"

#include "core/modbus/ModbusFrame.h"
#include "core/port/TzWakeFd.h"
#include "core/util/LogSinks.h"
#include "core/util/TzClock.h"
#include "core/util/TzHandOver.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

#include <sys/prctl.h>

namespace {

// A request from the main thread that the worker carries out between exchanges.
struct Control {
    enum Kind { Open, Close, SetMode } kind = Open;
    TzChannelSettings settings;
    TzWorkMode mode = wmClassic;
    bool done = false;
    bool ok = false;
    uint32_t code = 0;
    QString text;
};

// How often a lost channel is opened again, ms: often enough that polling resumes soon
// after a device comes back, rarely enough that a missing device costs nothing.
constexpr uint64_t ReopenIntervalMs = 2000;

// What a step gives when there is no channel to run it on.
TzChannelResult noChannel() {
    TzChannelResult r;
    r.Code = prPortError;
    return r;
}

} // namespace

// State shared between the worker thread and calls it posts to the main thread.
// Kept alive by those calls, so a call that runs after the port is gone finds it.
struct TzWorkerShared : TzHandOverGate {
    bool terminate = false;
    bool running = false;
    Control *pending = nullptr; // owned by the waiting caller
    TAsyncAnswer callback;
    // Signalled with `pending` or `terminate` (under the lock), cleared when the control
    // is taken: a running exchange ends at once, so that no control waits for a device
    // that does not answer.
    TzWakeFd cancel;
    std::atomic<uint64_t> delivered{0}; // results the callback has processed
    bool work = false;                  // a request was queued since the worker last looked (under the lock)
    bool idle = false; // the worker sleeps in awaitWork: only then does a new request wake it
};

class TzFreePortWorker {
public:
    explicit TzFreePortWorker(TzChannelFactory channels)
        : fShared(std::make_shared<TzWorkerShared>()), fChannels(std::move(channels)) {}
    ~TzFreePortWorker() { shutdown(); }

    // --- main thread -----------------------------------------------------------------

    bool regCmd(const TStringBytes &cmd, int devAddr, int priority) {
        if (cmd.IsEmpty()) return false;
        QMutexLocker lock(&CS);
        for (const auto &r : RequestList)
            if (r->Cmd == cmd) return false;
        GlobUID = NextRequestUID(GlobUID);
        auto req = std::make_shared<TzReq>();
        req->Cmd = cmd;
        req->UID = GlobUID;
        req->DevAddr = devAddr;
        req->Timestamp = TzClock::MonotonicMs();
        RequestList.insert(PriorityInsertIndex(RequestList.size(), priority), req);
        ++fQueued;
        lock.unlock();
        std::lock_guard wake(fShared->m);
        fShared->work = true;
        if (fShared->idle) fShared->cv.notify_all();
        return true;
    }

    TzPortCounts counts() const {
        QMutexLocker lock(&CS);
        return {fQueued, fResults, fShared->delivered.load(), fWithdrawn, int(RequestList.size())};
    }

    // The head stays: the worker may have taken it already, and it leaves by identity.
    std::vector<uint32_t> withdraw(const std::vector<uint32_t> &uids) {
        std::vector<uint32_t> taken;
        QMutexLocker lock(&CS);
        for (qsizetype i = RequestList.size() - 1; i >= 1; --i) {
            const uint32_t uid = RequestList[i]->UID;
            if (std::find(uids.begin(), uids.end(), uid) == uids.end()) continue;
            RequestList.removeAt(i);
            taken.push_back(uid);
        }
        fWithdrawn += taken.size();
        return taken;
    }

    uint32_t lastUID() const {
        QMutexLocker lock(&CS);
        return GlobUID;
    }
    int queueSize() const {
        QMutexLocker lock(&CS);
        return int(RequestList.size());
    }

    void setCallback(TAsyncAnswer proc) {
        std::lock_guard lock(fShared->m);
        fShared->callback = std::move(proc);
    }

    bool isRunning() const {
        std::lock_guard lock(fShared->m);
        return fShared->running;
    }

    // Runs a control on the worker between exchanges, or here when no worker runs.
    void control(Control &c) {
        std::unique_lock lock(fShared->m);
        if (!fShared->running) {
            lock.unlock();
            execute(c);
            return;
        }
        fShared->pending = &c;
        fShared->cancel.Signal();
        fShared->cv.notify_all();
        fShared->cv.wait(lock, [&] { return c.done || !fShared->running; });
        if (!c.done) { // the worker ended without taking it: the channel is ours now
            fShared->pending = nullptr;
            fShared->cancel.Clear();
            lock.unlock();
            execute(c);
        }
    }

    void start() {
        std::lock_guard lock(fShared->m);
        if (fShared->running) return;
        if (fThread.joinable()) fThread.join(); // a worker that ended on its own
        fShared->terminate = false;
        fShared->cancel.Clear();
        fShared->running = true;
        fThread = std::thread([this] { run(); });
    }

    // Ends the worker without waiting for the main thread, then closes the channel.
    void shutdown() {
        {
            std::lock_guard lock(fShared->m);
            fShared->terminate = true;
            fShared->callback = nullptr;
            fShared->cancel.Signal();
            fShared->cv.notify_all();
        }
        if (fThread.joinable()) fThread.join();
        closeChannel();
    }

    std::atomic<bool> CheckCRC{true};
    // The pause after each request, microseconds (set by Start).
    std::atomic<int64_t> PauseUs{int64_t(DefaultLinePauseMs) * 1000};

private:
    // --- worker thread (or the main thread while no worker runs) ---------------------

    void run() {
        qCDebug(lcPort) << "worker started for" << fSettings.ChannelName();
        // The pause after a request is a deadline to the microsecond (the 3.5-character
        // silence is 1.75 ms at fast baud rates): the kernel's default slack of 50 us for a
        // sleeping thread would be added to most of them.
        ::prctl(PR_SET_TIMERSLACK, 1000UL);
        try {
            while (!terminating()) {
                serviceControl();
                recover();
                if (fMode == wmContactID) guarded(nullptr);
                std::shared_ptr<TzReq> head;
                {
                    QMutexLocker lock(&CS);
                    if (!RequestList.isEmpty()) head = RequestList.first();
                }
                if (head) {
                    guarded(head.get());
                    {
                        QMutexLocker lock(&CS);
                        RequestList.removeOne(head); // by identity: a priority insert may have moved it
                    }
                    awaitHandOver(fExchangeEnd + std::chrono::microseconds(PauseUs.load()));
                } else if (fMode == wmContactID) {
                    awaitHandOver(std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
                } else {
                    awaitWork();
                }
            }
        } catch (...) {
            qCWarning(lcPort) << "port worker ended by an unexpected error";
        }
        std::lock_guard lock(fShared->m);
        fShared->running = false;
        fShared->cv.notify_all();
    }

    // A lost channel is opened again every ReopenIntervalMs, the first time one interval
    // after it went away; meanwhile its steps fail at once with prPortError.
    void recover() {
        if (!fChannel || !fChannel->Lost()) {
            fNextReopen = 0;
            return;
        }
        const uint64_t now = TzClock::MonotonicMs();
        if (fNextReopen == 0) {
            fNextReopen = now + ReopenIntervalMs;
            return;
        }
        if (now < fNextReopen) return;
        fNextReopen = fChannel->Reopen() ? 0 : now + ReopenIntervalMs;
    }

    bool terminating() const {
        std::lock_guard lock(fShared->m);
        return fShared->terminate;
    }

    // One step that never ends the worker: a fault becomes a failed exchange.
    void guarded(TzReq *req) {
        try {
            if (req)
                sendAsyncToLine(*req);
            else
                contactIdStep();
        } catch (const std::exception &e) {
            qCWarning(lcPort) << "exchange failed:" << e.what();
            failAndHandOver(req);
        } catch (...) {
            qCWarning(lcPort) << "exchange failed";
            failAndHandOver(req);
        }
    }

    void failAndHandOver(TzReq *req) {
        fExchangeEnd = std::chrono::steady_clock::now();
        ErrorCode = prPortError;
        ResultArray = TStringBytes();
        if (req) {
            CurrUID = req->UID;
            dequeue(*req);
        }
        handOver();
    }

    // An executed request leaves the queue before its result is handed over: while the
    // main thread processes the result it may queue the same frame again (the next poll
    // cycle), which must not be refused as a duplicate of a request that is finished.
    void dequeue(const TzReq &req) {
        QMutexLocker lock(&CS);
        fResults += RequestList.removeIf([&](const std::shared_ptr<TzReq> &r) { return r.get() == &req; });
    }

    bool sendAsyncToLine(const TzReq &req) {
        ResultOK = false;
        Mismatched = false;
        fExchangeEnd = std::chrono::steady_clock::now();
        if (req.Cmd.IsEmpty()) return false;
        const bool ok = fMode == wmContactID ? contactIdRead() : classicExchange(req);
        fExchangeEnd = std::chrono::steady_clock::now();
        if (!ok) ResultArray = TStringBytes();
        ResultOK = ok;
        CurrUID = req.UID;
        dequeue(req);
        handOver();
        return ok;
    }

    void contactIdStep() {
        ResultOK = contactIdRead();
        handOver();
    }

    // Posts the result to the main thread. The worker goes on only once it has been
    // processed (or the port is being destroyed): the pause after the exchange waits for
    // it, and so does the next hand-over.
    void handOver() {
        TzAnswerRec rec;
        rec.Port = fChannelName;
        rec.UID = CurrUID;
        rec.Answer = ResultArray;
        rec.ErrCode = ErrorCode;
        rec.Time = GetDataTime;
        rec.Fail = failKind();

        {
            std::unique_lock lock(fShared->m);
            awaitHandOverLocked(lock, {});
            if (fShared->terminate || !fShared->callback) return;
        }
        // Posted without the lock: the main thread starts the call as soon as it is posted. A
        // stop that comes meanwhile cancels it in the pause that follows (fHandOver is the
        // worker's own), before the main thread can run it.
        const std::shared_ptr<TzWorkerShared> shared = fShared;
        fHandOver = PostHandOver(shared, [shared, rec](std::unique_lock<std::mutex> &posted) {
            const TAsyncAnswer cb = shared->callback;
            posted.unlock();
            if (cb) {
                cb(rec);
                ++shared->delivered;
            }
            posted.lock();
            return true;
        });
    }

    // The pause after an exchange, which also waits for the main thread to process its
    // result: it ends once both are over. A pause after a request runs from the end of its
    // exchange (the last byte read, or the time-out), not from the hand-over: the silence the
    // line needs before the next request has begun there.
    void awaitHandOver(std::chrono::steady_clock::time_point until) {
        std::unique_lock lock(fShared->m);
        awaitHandOverLocked(lock, until);
    }

    // Sleeps until the result handed over last has been processed and `until` has passed,
    // serving controls meanwhile; ends early when the port is being destroyed (a hand-over
    // that has not started then never runs). Until the deadline the main thread need not
    // wake the worker: the processing usually ends well within the pause.
    void awaitHandOverLocked(std::unique_lock<std::mutex> &lock,
                             std::chrono::steady_clock::time_point until) {
        for (;;) {
            if (fShared->terminate) {
                if (fHandOver && !fHandOver->Done) fHandOver->Cancelled = true;
                break;
            }
            if (fShared->pending) {
                serviceControlLocked(lock);
                continue;
            }
            const bool handedOver = !fHandOver || fHandOver->Done || fHandOver->Cancelled;
            const bool paused = std::chrono::steady_clock::now() >= until;
            if (handedOver && paused) break;
            if (paused) {
                fHandOver->Notify = true;
                fShared->cv.wait(lock);
            } else {
                if (fHandOver) fHandOver->Notify = handedOver;
                fShared->cv.wait_until(lock, until);
            }
        }
        fHandOver.reset();
    }

    // An idle worker sleeps until a request is queued, a control comes or it must end; it
    // looks again after IdleCheck at the latest (a lost channel is reopened meanwhile).
    void awaitWork() {
        constexpr auto IdleCheck = std::chrono::milliseconds(250);
        std::unique_lock lock(fShared->m);
        const auto until = std::chrono::steady_clock::now() + IdleCheck;
        while (!fShared->terminate && !fShared->work) {
            if (fShared->pending) {
                serviceControlLocked(lock);
                continue;
            }
            fShared->idle = true;
            const bool timedOut = fShared->cv.wait_until(lock, until) == std::cv_status::timeout;
            fShared->idle = false;
            if (timedOut) break;
        }
        fShared->work = false;
    }

    void serviceControl() {
        std::unique_lock lock(fShared->m);
        if (fShared->pending) serviceControlLocked(lock);
    }

    void serviceControlLocked(std::unique_lock<std::mutex> &lock) {
        Control *c = fShared->pending;
        fShared->pending = nullptr;
        fShared->cancel.Clear();
        lock.unlock();
        try {
            execute(*c);
        } catch (...) {
            c->ok = false;
        }
        lock.lock();
        c->done = true;
        fShared->cv.notify_all();
    }

public:
    // Carries out a control on the channel. Runs on the thread that owns the channel.
    void execute(Control &c) {
        switch (c.kind) {
        case Control::Open:
            openChannel(c);
            break;
        case Control::Close:
            c.ok = closeChannel();
            break;
        case Control::SetMode:
            if (c.mode != fMode && fChannel) fChannel->ModeChanged(fMode, c.mode);
            fMode = c.mode;
            c.ok = true;
            break;
        }
    }

private:
    // A channel of the kind the settings want is kept and opened again (a converter
    // transport keeps its datagram numbering); another kind replaces it, the old one
    // closed first: both may want the same device.
    void openChannel(Control &c) {
        const bool sameKind = fChannel && c.settings.ByEthernet == fSettings.ByEthernet;
        fSettings = c.settings;
        fChannelName = fSettings.ChannelName();
        if (!sameKind) {
            fChannel.reset();
            fChannel = fChannels ? fChannels(fSettings) : MakeChannel(fSettings);
        }
        if (!fChannel) {
            c.code = spOpenFailed;
            c.text = QStringLiteral("%1: no channel for these settings").arg(fSettings.ChannelName());
            c.ok = false;
            return;
        }
        fChannel->SetCancelFd(fShared->cancel.Fd());
        const TzChannelOpenResult r = fChannel->Open(fSettings);
        c.code = r.Code;
        c.text = r.Text;
        c.ok = r.Code == 0;
    }

    bool closeChannel() { return !fChannel || fChannel->Close(); }

    bool classicExchange(const TzReq &req) {
        const TzChannelResult r =
            fChannel ? fChannel->Exchange(req.Cmd.ToByteArray(), req.DevAddr >= 0) : noChannel();
        GetDataTime = r.TimeMs;
        if (r.Code == prPortError) {
            ErrorCode = prPortError;
            return false;
        }
        return judge(r.Data, req);
    }

    // Contact ID: a message as it came, without checksum judgement.
    bool contactIdRead() {
        const TzChannelResult r = fChannel ? fChannel->Listen() : noChannel();
        GetDataTime = r.TimeMs;
        ResultArray = TStringBytes(r.Data);
        ErrorCode = r.Code;
        return r.Code == prOK;
    }

    // An answer that is not the request's own (another device's, a late one, an echo) is
    // failed like a bad checksum: something came, but no valid answer. Raw frames
    // (DevAddr -1) are a panel's own business and are not matched.
    bool judge(const QByteArray &got, const TzReq &req) {
        ResultArray = TStringBytes();
        if (got.isEmpty()) {
            ErrorCode = prNoAnswer;
            return false;
        }
        if (CheckCRC && !ModbusCRCValid(got)) {
            ErrorCode = prBadCRC;
            return false;
        }
        if (req.DevAddr >= 0) {
            const TzAnswerMismatch m = MatchModbusAnswer(req.Cmd.ToByteArray(), got);
            if (m != TzAnswerMismatch::None) {
                qCDebug(lcPort).noquote()
                    << fSettings.ChannelName() << "answer" << got.toHex(' ') << "does not answer"
                    << req.Cmd.ToByteArray().toHex(' ') << "(" << int(m) << "), purged";
                fChannel->Purge();
                ErrorCode = prBadCRC;
                Mismatched = true;
                return false;
            }
        }
        ErrorCode = prOK;
        ResultArray = TStringBytes(got);
        return true;
    }

    TzFailKind failKind() const {
        switch (ErrorCode) {
        case prOK:
            return TzFailKind::None;
        case prNoAnswer:
            return TzFailKind::Timeout;
        case prBadCRC:
            return Mismatched ? TzFailKind::Mismatch : TzFailKind::Checksum;
        default:
            return TzFailKind::Port;
        }
    }

public:
    mutable QMutex CS; // the queue lock
    QList<std::shared_ptr<TzReq>> RequestList;
    uint32_t GlobUID = 0;

private:
    uint64_t fQueued = 0, fResults = 0, fWithdrawn = 0; // under CS
    std::shared_ptr<TzWorkerShared> fShared;
    std::thread fThread;

    const TzChannelFactory fChannels;

    // Owned by the thread that runs the channel (the worker once started).
    TzChannelSettings fSettings;
    QString fChannelName; // of fSettings, as results carry it
    TzWorkMode fMode = wmClassic;
    std::unique_ptr<TzChannel> fChannel;
    TStringBytes ResultArray;
    bool ResultOK = false;
    uint32_t ErrorCode = 0;
    bool Mismatched = false; // ErrorCode prBadCRC came from an answer to something else
    uint32_t GetDataTime = 0;
    uint32_t CurrUID = 0;
    std::chrono::steady_clock::time_point fExchangeEnd; // of the request executed last
    uint64_t fNextReopen = 0;              // monotonic ms of the next reopen of a lost channel; 0: none due
    std::shared_ptr<TzHandOver> fHandOver; // the result handed over last, until processed (under fShared->m)
};

TzFreePort::TzFreePort(int comPort, TzChannelFactory channels)
    : fComPort(comPort), fWorker(std::make_unique<TzFreePortWorker>(std::move(channels))) {}

TzFreePort::~TzFreePort() {
    fWorker->shutdown();
}

bool TzFreePort::Start() {
    fOpenErrorCode = 0;
    fOpenErrorText.clear();
    Control c;
    c.kind = Control::Open;
    if (!ByEthernet) {
        TzTimeouts refreshed;
        if (!TimeoutsForMode(fWorkMode, fDCB.BaudRate, fTimeouts, refreshed)) {
            fOpenErrorCode = spSetStateFailed;
            fOpenErrorText =
                QStringLiteral("COM%1: baud rate %2 is not usable").arg(fComPort).arg(fDCB.BaudRate);
            return false;
        }
        fTimeouts = refreshed;
    }
    c.settings = {fComPort,     fDCB,         fTimeouts,       ByEthernet,
                  EthernetAddr, EthernetPort, EthernetTimeout, EthernetMaxErr};
    fWorker->PauseUs = EffectivePause().count();
    fWorker->control(c);
    if (!c.ok) {
        fOpenErrorCode = c.code ? c.code : spOpenFailed;
        fOpenErrorText = c.text;
        qCDebug(lcPort) << "start failed:" << fOpenErrorCode << fOpenErrorText;
        return false;
    }
    fWorker->start();
    return true;
}

bool TzFreePort::Stop() {
    Control c;
    c.kind = Control::Close;
    fWorker->control(c);
    return c.ok;
}

bool TzFreePort::RegCmd(const TStringBytes &cmd, int devAddr, int priority) {
    return fWorker->regCmd(cmd, devAddr, priority);
}

std::vector<uint32_t> TzFreePort::Withdraw(const std::vector<uint32_t> &uids) {
    return fWorker->withdraw(uids);
}

void TzFreePort::SetOnAsyncAnswerProc(TAsyncAnswer proc) {
    fWorker->setCallback(std::move(proc));
}

uint32_t TzFreePort::LastUID() const {
    return fWorker->lastUID();
}

int TzFreePort::QueueSize() const {
    return fWorker->queueSize();
}

TzPortCounts TzFreePort::Counts() const {
    return fWorker->counts();
}

bool TzFreePort::IsRunning() const {
    return fWorker->isRunning();
}

void TzFreePort::SetCheck_CRC(bool value) {
    fCheckCRC = value;
    fWorker->CheckCRC = value;
}

void TzFreePort::SetWorkMode(TzWorkMode mode) {
    if (mode == fWorkMode) return; // nothing to tell the channel: a running exchange goes on
    Control c;
    c.kind = Control::SetMode;
    c.mode = mode;
    fWorker->control(c);
    fWorkMode = mode;
}

std::chrono::microseconds TzFreePort::EffectivePause() const {
    const std::chrono::microseconds pause = std::chrono::milliseconds(std::clamp(PauseMs, 0, MaxLinePauseMs));
    if (ByEthernet) return pause;
    // On the wire a request never follows the last answer closer than the silence that ends
    // a frame, whatever the pause: at 2400 baud and below 3.5 characters take longer than
    // the default 10 ms.
    TzCommState state;
    fDCB.AssignTo(state);
    return std::max(pause, InterFrameSilence(state.BaudRate, state.ByteSize, state.Parity, state.StopBits));
}

QString TzFreePort::ChannelName() const {
    return TzChannelName(ByEthernet, EthernetAddr, EthernetPort, fComPort);
}
