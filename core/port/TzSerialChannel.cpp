/*
 * Runs a channel over one serial port. Open stores the settings and opens the COM number. Exchange
 * purges, writes and reads the answer, ending the read early on a complete Modbus answer. Listen
 * reads a short message and acknowledges it. After each step, checkLost closes a port found in
 * error and marks it lost, and Reopen retries the stored settings until the port opens again.
 * ModeChanged closes the port unless the mode being left is wmFind.
 */
#include "core/port/TzSerialChannel.h"

#include "core/modbus/ModbusFrame.h"
#include "core/model/TStringBytes.h"
#include "core/util/LogSinks.h"
#include "core/util/TzClock.h"

#include <chrono>
#include <thread>

namespace {

// Written back by Listen after each message it receives.
const QByteArray ContactIdAck("PA\r\n");

} // namespace

TzChannelOpenResult TzSerialChannel::Open(const TzChannelSettings &settings) {
    fSerial.CloseInterface();
    // Set before opening so that Read and Write on the new descriptor also end when the channel is
    // cancelled.
    fSerial.SetCancelFd(CancelFd());
    fSettings = settings;
    fLost = false;
    TzChannelOpenResult r;
    r.Code = fSerial.OpenInterface(settings.ComPort, settings.DCB, settings.Timeouts);
    r.Text = fSerial.LastErrorText();
    return r;
}

bool TzSerialChannel::Close() {
    fLost = false;
    return fSerial.CloseInterface();
}

bool TzSerialChannel::Reopen() {
    // A port that was never marked lost is not reopened; the answer is just whether it is open.
    if (!fLost) return fSerial.IsActive();
    const uint32_t code = fSerial.OpenInterface(fSettings.ComPort, fSettings.DCB, fSettings.Timeouts);
    if (code != 0) {
        qCDebug(lcPort).noquote() << "COM" << fSettings.ComPort << "still gone:" << fSerial.LastErrorText();
        return false;
    }
    fLost = false;
    qCInfo(lcPort).noquote() << QStringLiteral("COM%1 is back").arg(fSettings.ComPort);
    return true;
}

void TzSerialChannel::checkLost(bool healthy) {
    if (healthy || !fSerial.IsActive() || Cancelled()) return;
    qCWarning(lcPort).noquote()
        << QStringLiteral("COM%1 hung up or went away; reopening it until it is back").arg(fSettings.ComPort);
    fSerial.CloseInterface();
    fLost = true;
}

void TzSerialChannel::ModeChanged(TzWorkMode from, TzWorkMode) {
    // The finder reconfigures an open port for each of its tasks; leaving its mode keeps it open.
    if (fSerial.IsActive() && from != wmFind) fSerial.CloseInterface();
}

TzChannelResult TzSerialChannel::Exchange(const QByteArray &frame, bool modbusRequest) {
    const uint64_t t0 = TzClock::MonotonicMs();
    TzChannelResult r;
    fSerial.Purge();
    fSerial.Write(reinterpret_cast<const uint8_t *>(frame.constData()), int(frame.size()));
    uint8_t buf[TStringBytes::MaxLength];
    // A complete answer ends the read at once; whatever else still comes is purged by the
    // next exchange. Other answers end on the time-outs, as raw frames do.
    bool answered = false;
    // The assignment records the verdict for the cancel check below, so the lambda must outlive
    // the Read call.
    const auto complete = [&frame, &answered](QByteArrayView got) {
        return answered = IsCompleteModbusAnswer(frame, got);
    };
    // Only Modbus requests pass the predicate; raw frames always read until the time-outs.
    const int n = fSerial.Read(buf, TStringBytes::MaxLength,
                               modbusRequest ? std::function<bool(QByteArrayView)>(complete) : nullptr);
    // Checked for every read, whatever n is, so that a port that hung up mid-read is closed and
    // marked lost.
    const bool healthy = fSerial.ClearCommError();
    checkLost(healthy);
    r.TimeMs = uint32_t(TzClock::MonotonicMs() - t0);
    // A control that came while a complete answer was read did not cut the exchange short.
    if (!healthy || (!answered && Cancelled())) {
        r.Code = prPortError;
        return r;
    }
    if (n > 0) r.Data = QByteArray(reinterpret_cast<const char *>(buf), n);
    // A time-out (n == 0) and a read error on a healthy port (n == -1) both leave Data empty and
    // give prNoAnswer.
    r.Code = r.Data.isEmpty() ? prNoAnswer : prOK;
    return r;
}

TzChannelResult TzSerialChannel::Listen() {
    const uint64_t t0 = TzClock::MonotonicMs();
    TzChannelResult r;
    fSerial.Purge();
    uint8_t buf[16];
    // At most 14 bytes are read into the 16-byte buffer.
    const int n = fSerial.Read(buf, 14);
    if (n > 0 && !Cancelled()) {
        r.Data = QByteArray(reinterpret_cast<const char *>(buf), n);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        fSerial.Write(reinterpret_cast<const uint8_t *>(ContactIdAck.constData()), int(ContactIdAck.size()));
    }
    r.TimeMs = uint32_t(TzClock::MonotonicMs() - t0);
    const bool healthy = fSerial.ClearCommError();
    checkLost(healthy);
    // A cancel discards the received message even though it was already acknowledged.
    if (!healthy || Cancelled()) {
        r.Data.clear();
        r.Code = prPortError;
        return r;
    }
    r.Code = r.Data.isEmpty() ? prNoAnswer : prOK;
    return r;
}

void TzSerialChannel::Purge() {
    fSerial.Purge();
}
