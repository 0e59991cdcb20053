#pragma once

#include "core/model/TStringBytes.h"
#include "core/model/TzLineFormats.h"
#include "core/port/TzChannel.h"
#include "core/port/TzDCB.h"
#include "core/port/TzSerialPort.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// One queued request.
struct TzReq {
    TStringBytes Cmd;
    uint32_t UID = 0;
    int DevAddr = -1;       // -1 for raw frames
    uint64_t Timestamp = 0; // monotonic ms when queued
};

// Why an exchange failed, finer than its result code (a mismatched answer and a bad
// checksum share prBadCRC).
enum class TzFailKind : uint8_t { None, Timeout, Checksum, Mismatch, Port };

// The result of one exchange, handed to the main thread.
struct TzAnswerRec {
    QString Port;        // "host:port" of a converter, else the COM number
    uint32_t UID = 0;    // of the request; for Contact ID messages the last UID handed over
    TStringBytes Answer; // received bytes with their checksum; empty when the exchange failed
    uint32_t ErrCode = 0;
    uint32_t Time = 0; // exchange duration, ms
    TzFailKind Fail = TzFailKind::None;
};

using TAsyncAnswer = std::function<void(const TzAnswerRec &)>;

// A port's account of its requests since it was made. Read together, under the queue lock:
// Queued == Results + Withdrawn + Waiting always holds (a request leaves the queue with its
// result, or withdrawn unsent), and Delivered trails Results by the one hand-over under way
// at most.
struct TzPortCounts {
    uint64_t Queued = 0;    // requests taken into the queue
    uint64_t Results = 0;   // requests executed (or failed) and taken out of the queue
    uint64_t Delivered = 0; // results the main thread has processed
    uint64_t Withdrawn = 0; // requests taken back unsent (Withdraw)
    int Waiting = 0;        // requests in the queue now
};

class TzFreePortWorker;

// The UID after `uid`: request UIDs run 1..20000000, then 0, 1, ...
constexpr uint32_t NextRequestUID(uint32_t uid) {
    return uid + 1 > 20000000 ? 0 : uid + 1;
}

// Where a request queued with `priority` goes in a queue of n: priority below 1 appends;
// otherwise at index `priority` (0 is the head, which may be executing), but never after
// the last queued request.
constexpr qsizetype PriorityInsertIndex(qsizetype n, int priority) {
    if (priority < 1) return n;
    if (priority < n - 1) return priority;
    return n > 0 ? n - 1 : n;
}

// A port facade: a request queue executed by one worker thread over a channel (a serial
// port or a UDP converter). Lives on the main thread; only the main thread queues and
// configures.
//
// The worker owns its channel: opening, closing and mode changes are requests it carries
// out between exchanges (the calling thread waits for the outcome; a running exchange is
// cut short for them and fails with prPortError). Every executed request
// is handed to the main thread through OnAsyncAnswerProc, one at a time and in queue
// order, while the worker waits; destroying or stopping the port never waits for the main
// thread, so a pending hand-over cannot deadlock.
class TzFreePort {
public:
    // The first Start makes the channel with `channels` (tests put scripted ones in), and so
    // does a Start that switches between serial and Ethernet; other Starts open the same
    // channel again. By default the settings choose a serial or a UDP channel (MakeChannel).
    explicit TzFreePort(int comPort = 0, TzChannelFactory channels = {});
    ~TzFreePort();
    TzFreePort(const TzFreePort &) = delete;
    TzFreePort &operator=(const TzFreePort &) = delete;

    // Opens the channel (serial: closes it first, refreshes the time-outs for the work
    // mode, opens COM ComPort(); Ethernet: one converter address, its wait time, sockets
    // opened) and starts the worker if it is not running. False when the serial port
    // cannot be opened or the settings are unusable (OpenErrorCode/OpenErrorText say why).
    bool Start();
    // Closes the channel; the worker keeps running and the queue is kept.
    bool Stop();

    // Queue a frame at the end, or on the priority path at position `priority`.
    // False (and no UID used) for an empty frame or one identical to a queued frame.
    bool SendCmd(const TStringBytes &cmd, int devAddr) { return RegCmd(cmd, devAddr, 0); }
    bool SendCmdForce(const TStringBytes &cmd, int devAddr, int priority) {
        return RegCmd(cmd, devAddr, priority);
    }
    bool RegCmd(const TStringBytes &cmd, int devAddr, int priority);

    // Takes back the requests with these UIDs that have not been sent: the head of the queue,
    // which may be under way, stays. Returns the UIDs taken back; no result comes for them.
    std::vector<uint32_t> Withdraw(const std::vector<uint32_t> &uids);

    void SetOnAsyncAnswerProc(TAsyncAnswer proc);
    uint32_t LastUID() const;
    int QueueSize() const;
    TzPortCounts Counts() const;
    // The worker thread runs (started and not ended).
    bool IsRunning() const;

    int ComPort() const { return fComPort; }
    void SetComPort(int comPort) { fComPort = comPort; }
    bool Check_CRC() const { return fCheckCRC; }
    void SetCheck_CRC(bool value);
    TzWorkMode WorkMode() const { return fWorkMode; }
    // A mode change closes the channel (serial port or converter sockets).
    void SetWorkMode(TzWorkMode mode);
    // Settings overlays applied at the next Start.
    TzDCB &LocDCB() { return fDCB; }
    TzTimeouts &LocTimeouts() { return fTimeouts; }

    // The converter to use instead of the serial port, applied at the next Start (a line
    // copies its own settings in at LineStart). EthernetTimeout: ms per answer wait.
    QString EthernetAddr;
    int EthernetPort = 0;
    int EthernetTimeout = 0;
    bool ByEthernet = false;
    int EthernetMaxErr = 3;

    // The pause after each request before the next one, ms, applied at the next Start. A
    // serial line never waits less than the silence that ends a Modbus RTU frame at its
    // settings (InterFrameSilence), so 0 keeps only that silence; a converter keeps the
    // wire's timing itself, so behind one the pause is exactly as set and 0 is none.
    int PauseMs = DefaultLinePauseMs;
    // What the worker waits after each request since the last Start.
    std::chrono::microseconds EffectivePause() const;

    // Why the last Start failed: an open code of TzSerialPort (0 when it did not fail)
    // and its reason, with the fix where there is one.
    uint32_t OpenErrorCode() const { return fOpenErrorCode; }
    QString OpenErrorText() const { return fOpenErrorText; }

    // Used by the device finder only.
    QString FormatStr;
    int ErrorCode = 0;
    QString ErrorCodeStr;

    // The channel name answers carry ("host:port" or the COM number).
    QString ChannelName() const;

private:
    friend class TzFreePortWorker;

    int fComPort = 0;
    bool fCheckCRC = true;
    TzWorkMode fWorkMode = wmClassic;
    TzDCB fDCB;
    TzTimeouts fTimeouts;
    uint32_t fOpenErrorCode = 0;
    QString fOpenErrorText;

    std::unique_ptr<TzFreePortWorker> fWorker;
};
