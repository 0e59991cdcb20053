/*
 * Runs a channel over a network converter transport addressed by IPv4 address and port. Each send
 * and each receive is retried up to EthernetMaxErr times, and the transport is rebuilt after every
 * failure while keeping its exchange numbering. finish turns the outcome into a code, with a
 * cancel counting as a port error.
 */
#include "core/port/TzUdpChannel.h"

#include "core/model/TStringBytes.h"
#include "core/port/TzSerialPort.h"
#include "core/util/LogSinks.h"
#include "core/util/TzClock.h"

TzChannelOpenResult TzUdpChannel::Open(const TzChannelSettings &settings) {
    fSettings = settings;
    TzChannelOpenResult r;
    // A rejected address is reported with the serial port's spOpenFailed code.
    if (!configureTransport()) {
        r.Code = spOpenFailed;
        r.Text =
            QStringLiteral("%1: not a dotted IPv4 address and port 1..65535").arg(fSettings.ChannelName());
    }
    return r;
}

bool TzUdpChannel::Close() {
    if (fTransport) fTransport->Close();
    return true;
}

void TzUdpChannel::ModeChanged(TzWorkMode, TzWorkMode) {
    Close();
}

void TzUdpChannel::Purge() {
    if (fTransport) fTransport->ClearAllEvents();
}

bool TzUdpChannel::configureTransport() {
    // The transport is built once and reused; clearing its addresses first leaves only the current
    // one.
    if (!fTransport) fTransport = std::make_unique<TzConverterTransport>();
    fTransport->ClearAdress();
    fTransport->SetWaitTime(fSettings.EthernetTimeout);
    fTransport->SetCancelFd(CancelFd());
    const bool ok = fTransport->AddAddress(fSettings.EthernetAddr, fSettings.EthernetPort);
    // Opened only when the address was accepted.
    if (ok) fTransport->Open();
    return ok;
}

void TzUdpChannel::recreateTransport() {
    // The numbering goes on: a fresh FFFF could match a late answer to an earlier datagram;
    // so does what is known of the converter's numbers.
    const uint16_t number = fTransport ? fTransport->Number : uint16_t(0xFFFF);
    const TzExchangeNumbers numbers = fTransport ? fTransport->ExchangeNumbers() : TzExchangeNumbers();
    fTransport.reset();
    configureTransport();
    fTransport->Number = number;
    fTransport->SetExchangeNumbers(numbers);
}

void TzUdpChannel::send(const QByteArray &frame) {
    // When every attempt fails, the frame is silently not sent and the following recv decides the
    // result.
    for (int attempt = 0; attempt < fSettings.EthernetMaxErr && !Cancelled(); ++attempt) {
        if (fTransport->Send(frame)) return;
        qCDebug(lcPort) << "converter send failed, transport recreated";
        recreateTransport();
    }
}

QByteArray TzUdpChannel::recv() {
    QByteArray got;
    for (int attempt = 0; attempt < fSettings.EthernetMaxErr && !Cancelled(); ++attempt) {
        // With EthernetMaxErr at 0 no attempt is made and the answer is empty.
        if (fTransport->Recv(got)) break;
        got.clear();
        recreateTransport();
    }
    // Clipped to the same limit the serial channel's buffer has.
    if (got.size() > TStringBytes::MaxLength) got.truncate(TStringBytes::MaxLength);
    return got;
}

TzChannelResult TzUdpChannel::Exchange(const QByteArray &frame, bool) {
    const uint64_t t0 = TzClock::MonotonicMs();
    TzChannelResult r;
    fTransport->ForgetSent();
    // Stops at the first non-empty answer; with EthernetMaxErr 3, up to 3 rounds each retrying the
    // send up to 3 times, so at most 9 Send calls.
    for (int attempt = 0; attempt < fSettings.EthernetMaxErr && r.Data.isEmpty() && !Cancelled(); ++attempt) {
        send(frame);
        r.Data = recv();
    }
    return finish(r, t0);
}

TzChannelResult TzUdpChannel::Listen() {
    const uint64_t t0 = TzClock::MonotonicMs();
    TzChannelResult r;
    fTransport->ForgetSent();
    r.Data = recv();
    return finish(r, t0);
}

TzChannelResult TzUdpChannel::finish(TzChannelResult r, uint64_t t0) const {
    r.TimeMs = uint32_t(TzClock::MonotonicMs() - t0);
    // A cancel overrides any answer received.
    if (Cancelled()) {
        r.Data.clear();
        r.Code = prPortError;
    } else {
        r.Code = r.Data.isEmpty() ? prNoAnswer : prOK;
    }
    return r;
}
