// The running line: start and stop of its port and its poller, and what the poller asks of
// the port. Main thread only.

#include "core/engine/ModbusRTU.h"
#include "core/engine/TzLine.h"
#include "core/util/LogSinks.h"

// Only ltPortOnly and ltModbus lines touch the port. All of their settings are copied into the
// port on each start, so edits take effect at the next start.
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
        // The port receives the clamped timeout, while the line keeps the stored one for saving.
        fPort->EthernetTimeout = EffectiveEthernetTimeout();
        fPort->PauseMs = PauseMs();
        if (fPort->WorkMode() != WorkMode) fPort->SetWorkMode(WorkMode);
        fPort->SetOnAsyncAnswerProc([this](const TzAnswerRec &rec) { fPoller.ModbusAsyncAnswer(rec); });
        // A disabled line has its port configured but not opened. It still starts the poller and
        // reports Connected.
        if (Enabled && !fPort->Start()) {
            // Every caller reports the failure to the user (OpenErrorText); this is a trace.
            qCDebug(lcEngine).noquote() << "line" << LineName() << "did not start:" << fPort->OpenErrorText();
            return false;
        }
    }
    // The poll timers run only for ltTimersOnly and ltModbus lines.
    fPoller.Start(fLineType == ltTimersOnly || fLineType == ltModbus);
    Connected = true;
    return true;
}

bool TzLine::LineStop() {
    if (fLineType == ltPortOnly || fLineType == ltModbus) fPort->Stop();
    fPoller.Stop();
    Connected = false;
    return true;
}

bool TzLine::SendMsgToComPort(QByteArrayView msg, int priority) {
    const TStringBytes frame = BuildRawRequest(msg);
    // Device address -1 ties the answer to no device. An empty frame from BuildRawRequest is
    // passed on as it is.
    return fPort->SendCmdForce(frame, -1, priority);
}

bool TzLine::PollTarget::Queue(const TStringBytes &frame, int devAddr, int priority, uint32_t &uid) {
    TzFreePort &port = *fLine.fPort;
    const bool queued =
        priority < 0 ? port.SendCmd(frame, devAddr) : port.SendCmdForce(frame, devAddr, priority);
    // The uid is read right after queueing and becomes the Code that the poller matches results
    // against.
    if (queued) uid = port.LastUID();
    return queued;
}

std::vector<uint32_t> TzLine::PollTarget::Withdraw(const std::vector<uint32_t> &uids) {
    return fLine.fPort->Withdraw(uids);
}
