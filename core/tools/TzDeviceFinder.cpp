/*
 * Searches serial ports for Modbus devices by probing every address under each chosen line format
 * and baud rate. TzDeviceFinder::Start builds the tasks and gives each port a TzOnePort with its
 * own copy of them. Each TzOnePort runs its tasks one at a time off a 10 ms timer. DoStep
 * configures the shared TzFreePort worker and sends one probe per address, and FindAsyncAnswer
 * matches answers by UID. A 50 ms timer on the finder ends the search once every port is
 * completed.
 */
#include "core/tools/TzDeviceFinder.h"

#include "core/modbus/ModbusFrame.h"
#include "core/modbus/ModbusPdu.h"
#include "core/model/TStringBytes.h"
#include "core/util/LogSinks.h"
#include "core/util/TzStrToIntBlockParser.h"

#include <algorithm>

namespace {

// Every device of the family answers a read of these two holding registers.
constexpr int ProbeRegister = 60001;
constexpr quint32 LogColour = 0xFF800000;

} // namespace

// --- one port ---------------------------------------------------------------------------

TzOnePort::TzOnePort(TzDeviceFinder *finder, int comPort, QList<TzOneTask> tasks, QList<int> addresses)
    : fFinder(finder), fComPort(comPort), fTasks(std::move(tasks)), fAddrList(std::move(addresses)) {
    fTimer.setInterval(10);
    connect(&fTimer, &QTimer::timeout, this, &TzOnePort::OnePortTimer);
}

TzOnePort::~TzOnePort() {
    fTimer.stop();
    fInStopProcess = true;
    // The stop flag is set first so that Pulse and FindAsyncAnswer return early if they are
    // reached while the worker shuts down.
    fFreePort.reset(); // ends the worker; a result it was handing over is dropped
}

void TzOnePort::Start() {
    fCompleted = false;
    fCanForward = true;
    fCurrTaskIndex = 0;
    fTimer.start();
}

void TzOnePort::OnePortTimer() {
    if (!fInStopProcess && fCanForward) DoStep();
}

void TzOnePort::DoStep() {
    if (fCurrTaskIndex >= fTasks.size()) {
        fCompleted = true;
        fInProgress = false;
        fTimer.stop();
        return;
    }
    const TzOneTask &task = fTasks[fCurrTaskIndex];
    // The worker is created on the first task and only re-pointed afterwards, so a port keeps one
    // worker across all rates and formats.
    if (!fFreePort)
        fFreePort = std::make_unique<TzFreePort>(task.ComPort, fFinder->fChannels);
    else
        fFreePort->SetComPort(task.ComPort);
    fFreePort->SetOnAsyncAnswerProc([this](const TzAnswerRec &rec) { FindAsyncAnswer(rec); });
    TzDCB &dcb = fFreePort->LocDCB();
    dcb.BaudRate = task.BaudRate;
    dcb.ByteSize = task.ByteSize;
    dcb.Parity = task.Parity;
    dcb.StopBits = task.StopBits;
    TzTimeouts &to = fFreePort->LocTimeouts();
    to.ReadIntervalTimeout = 0;
    to.ReadTotalTimeoutMultiplier = 0;
    to.WriteTotalTimeoutConstant = 0;
    // Only the total read constant and the write multiplier carry the task's Timeout; the other
    // parts are zero.
    to.ReadTotalTimeoutConstant = int(task.Timeout);
    to.WriteTotalTimeoutMultiplier = int(task.Timeout);
    fFreePort->FormatStr = task.Format;
    fFreePort->SetCheck_CRC(task.Check_CRC);
    fFreePort->SetWorkMode(wmFind);

    if (!fFreePort->Start()) {
        const int code = int(fFreePort->OpenErrorCode());
        const QString text = fFreePort->OpenErrorText();
        AddToTempLog(QStringLiteral("Ошибка на СОМ%1 [Код: %2 - \"%3\"]").arg(fComPort).arg(code).arg(text),
                     LogColour);
        if (code != int(spOpenFailed)) {
            // The port is there but refuses this rate or format: the other tasks may still work.
            taskDone();
            return;
        }
        // The port itself cannot be had: the job ends (failed), so the search as a whole
        // can still finish.
        fInStopProcess = true;
        fFailed = true;
        fCompleted = true;
        fTimer.stop();
        if (fFinder->OnPortError) fFinder->OnPortError(fComPort, code, text);
        return;
    }
    // Keeps timer ticks from starting the next task until taskDone. fAnswered restarts so that
    // progress counts only this task's addresses.
    fCanForward = false;
    fInProgress = true;
    fAnswered = 0;
    for (int addr : fAddrList) {
        if (fInStopProcess || !fFreePort) break;
        Pulse(addr, ProbeRegister);
    }
}

namespace {

TStringBytes probeFrame(int addr, int reg) {
    return TStringBytes(
        ModbusReadRequest{uint8_t(addr), ModbusFunction::ReadHoldingRegisters, uint16_t(reg), 2}.Frame());
}

} // namespace

void TzOnePort::Pulse(int addr, int reg) {
    if (!fFreePort || fInStopProcess) return;
    const TStringBytes frame = probeFrame(addr, reg);
    // Compared by value with the list's final address. That probe is the one whose answer ends the
    // task.
    const bool isLast = addr == fAddrList.last();
    if (!fFreePort->SendCmd(frame, addr)) {
        // Refused (an identical request still waits): the address counts as answered
        // without a device, so that the task still ends with its last address.
        ++fAnswered;
        // With nothing pending, the task ends now. Otherwise the newest pending probe takes over
        // the last mark, and its answer ends the task.
        if (isLast && fAnswerList.isEmpty())
            taskDone();
        else if (isLast)
            fAnswerList.last().IsLast = true;
        return;
    }
    fAnswerList.append(
        {fFreePort->LastUID(), addr, isLast, fFreePort->FormatStr, fFreePort->LocDCB().BaudRate});
}

void TzOnePort::FindAsyncAnswer(const TzAnswerRec &rec) {
    // Answers that arrive outside a running task, or whose UID is no longer pending, are dropped.
    if (!fInProgress || fInStopProcess) return;
    const auto it = std::find_if(fAnswerList.begin(), fAnswerList.end(),
                                 [&](const Pending &p) { return p.Code == rec.UID; });
    if (it == fAnswerList.end()) return;
    const Pending entry = *it;
    fAnswerList.erase(it);
    // A first bad-CRC answer is sent again once, and while that retry is pending the address is
    // neither counted nor reported. If the resend is refused, the bad answer counts as a failed
    // probe.
    if (rec.ErrCode == prBadCRC && !entry.Retried && reprobe(entry)) return;
    ++fAnswered;

    if (fFinder->OnDeviceFindProgress) {
        TzFindProgressRec p;
        p.ComPort = fComPort;
        p.BaudRate = entry.BaudRate;
        p.FormatStr = entry.FormatStr;
        p.Position = entry.DevAddr;
        p.IsLast = entry.IsLast;
        // The current task counts as done with its last answer: index 2 with IsLast reports 3 of
        // TasksTotal.
        p.TasksDone = fCurrTaskIndex + (entry.IsLast ? 1 : 0);
        p.TasksTotal = int(fTasks.size());
        p.AddressesDone = fAnswered;
        p.AddressesTotal = int(fAddrList.size());
        fFinder->OnDeviceFindProgress(p);
    }
    // The worker has matched the answer to its probe: noise, other devices and an adapter's
    // echo of the request fail the exchange.
    if (rec.ErrCode == prOK) {
        auto dev = std::make_unique<TzFindDevice>();
        dev->ComPort = fComPort;
        dev->Addr = entry.DevAddr;
        dev->FormatStr = entry.FormatStr;
        dev->BaudRate = fFreePort->LocDCB().BaudRate;
        dev->Parity = fFreePort->LocDCB().Parity;
        dev->StopBits = fFreePort->LocDCB().StopBits;
        dev->Answer = rec.Answer;
        // The finder owns found devices. OnDeviceFinded gets a reference to the stored one, which
        // stays valid until the next Start clears the list.
        fFinder->fFinded.push_back(std::move(dev));
        if (fFinder->OnDeviceFinded) fFinder->OnDeviceFinded(*fFinder->fFinded.back());
    }
    if (entry.IsLast) taskDone();
}

bool TzOnePort::reprobe(const Pending &entry) {
    // Queued next but never after the probes still waiting, so that the task still ends
    // with its last address.
    if (!fFreePort->SendCmdForce(probeFrame(entry.DevAddr, ProbeRegister), entry.DevAddr, 1)) return false;
    Pending again = entry;
    // The resend has its own UID, and the entry is re-added under it with Retried set, which
    // allows one retry per address.
    again.Code = fFreePort->LastUID();
    again.Retried = true;
    fAnswerList.append(again);
    return true;
}

void TzOnePort::taskDone() {
    // The next task starts on a later timer tick, not inside this call, which can run from the
    // worker's answer callback.
    ++fCurrTaskIndex;
    fCanForward = true;
}

// --- the finder -------------------------------------------------------------------------

TzDeviceFinder::TzDeviceFinder(QObject *parent, TzChannelFactory channels)
    : QObject(parent), fChannels(std::move(channels)) {
    fCompletionTimer.setInterval(50);
    connect(&fCompletionTimer, &QTimer::timeout, this, &TzDeviceFinder::checkCompleted);
}

TzDeviceFinder::~TzDeviceFinder() {
    Stop();
}

bool TzDeviceFinder::ParseAddresses(const QString &text, QList<int> &out) {
    out = TzStrToIntBlockParser::Parse(text);
    if (out.isEmpty()) return false;
    // An empty parse, or any address out of range, refuses the whole text.
    return std::all_of(out.begin(), out.end(), [](int a) { return IsValidModbusAddress(a); });
}

TzFinderRefusal TzDeviceFinder::Start(const TzFinderSettings &s) {
    // Refusals come before Stop, so a bad setting leaves a running search untouched.
    if (!s.Adaptive && (s.ManualTimeout < 5 || s.ManualTimeout > 5000)) return TzFinderRefusal::Timeout;
    QList<int> addresses;
    if (!ParseAddresses(s.AddressText, addresses)) return TzFinderRefusal::Addresses;
    Stop();
    fFinded.clear();

    QList<TzOneTask> tasks;
    // Tasks are ordered by format first, with rates walked from the end of LineBaudRates. For
    // example, 2 formats and 3 rates give 6 tasks per port.
    for (int f = 0; f < LineFormats().size(); ++f) {
        const TzLineFormat &format = LineFormats()[f];
        if (format.LineType != ltModbus || !s.Formats.contains(f)) continue;
        for (auto rate = LineBaudRates().crbegin(); rate != LineBaudRates().crend(); ++rate) {
            if (!s.BaudRates.contains(*rate)) continue;
            TzOneTask t;
            t.Format = format.Text;
            t.ByteSize = 8;
            t.Parity = format.Parity;
            t.StopBits = format.StopBits;
            t.BaudRate = *rate;
            t.Check_CRC = s.Check_CRC;
            t.AdaptiveTimeout = s.Adaptive;
            t.Timeout = s.Adaptive ? AdaptiveTimeout(*rate) : uint32_t(s.ManualTimeout);
            tasks.append(t);
        }
    }
    if (s.ComPorts.isEmpty() || tasks.isEmpty()) return TzFinderRefusal::Nothing;
    for (int port : s.ComPorts) {
        QList<TzOneTask> own = tasks;
        for (TzOneTask &t : own)
            t.ComPort = port;
        // Each port gets its own copy of the tasks with ComPort set, plus the same addresses.
        fPorts.push_back(std::make_unique<TzOnePort>(this, port, own, addresses));
    }
    fInProgress = true;
    for (const auto &p : fPorts)
        p->Start();
    fCompletionTimer.start();
    return TzFinderRefusal::None;
}

void TzDeviceFinder::Stop() {
    fCompletionTimer.stop();
    fPorts.clear();
    fInProgress = false;
}

void TzDeviceFinder::checkCompleted() {
    // A port whose open failed marks itself completed, so one missing port does not hold the
    // search open.
    if (fPorts.empty() ||
        !std::all_of(fPorts.begin(), fPorts.end(), [](const auto &p) { return p->Completed(); }))
        return;
    // Stop runs first, so the ports are gone but fFinded stays for OnFinished to read.
    Stop();
    if (OnFinished) OnFinished();
}
