#include "core/port/TzUdpChannel.h"

#include "core/model/TStringBytes.h"
#include "core/port/TzSerialPort.h"
#include "core/util/LogSinks.h"
#include "core/util/TzClock.h"

TzChannelOpenResult TzUdpChannel::Open(const TzChannelSettings &settings) {
    fSettings = settings;
    TzChannelOpenResult r;
    if (!recreateTransport()) {
        r.Code = spOpenFailed;
        r.Text =
            QStringLiteral("%1: not a dotted IPv4 address and port 1..65535").arg(fSettings.ChannelName());
    }
    return r;
}

bool TzUdpChannel::Close() {
    if (fEcs) fEcs->Close();
    return true;
}

void TzUdpChannel::ModeChanged(TzWorkMode, TzWorkMode) {
    Close();
}

bool TzUdpChannel::recreateTransport() {
    if (fEcs) fEcs->Close();
    fEcs = std::make_unique<TEthernet_COM_Simulator>();
    fEcs->SetWaitTime(fSettings.EthernetTimeout);
    const bool ok = fEcs->AddAddress(fSettings.EthernetAddr, fSettings.EthernetPort);
    if (ok) fEcs->Open();
    return ok;
}

void TzUdpChannel::send(const QByteArray &frame) {
    for (int attempt = 0; attempt < fSettings.EthernetMaxErr; ++attempt) {
        if (fEcs->Send(frame)) return;
        qCDebug(lcPort) << "converter send failed, transport recreated";
        recreateTransport();
    }
}

QByteArray TzUdpChannel::recv() {
    QByteArray got;
    for (int attempt = 0; attempt < fSettings.EthernetMaxErr; ++attempt) {
        if (fEcs->Recv(got)) break;
        got.clear();
        recreateTransport();
    }
    if (got.size() > TStringBytes::MaxLength) got.truncate(TStringBytes::MaxLength);
    return got;
}

TzChannelResult TzUdpChannel::Exchange(const QByteArray &frame) {
    const uint64_t t0 = TzClock::MonotonicMs();
    TzChannelResult r;
    for (int attempt = 0; attempt < fSettings.EthernetMaxErr && r.Data.isEmpty(); ++attempt) {
        send(frame);
        r.Data = recv();
    }
    r.TimeMs = uint32_t(TzClock::MonotonicMs() - t0);
    r.Code = r.Data.isEmpty() ? prNoAnswer : prOK;
    return r;
}

TzChannelResult TzUdpChannel::Listen() {
    const uint64_t t0 = TzClock::MonotonicMs();
    TzChannelResult r;
    r.Data = recv();
    r.TimeMs = uint32_t(TzClock::MonotonicMs() - t0);
    r.Code = r.Data.isEmpty() ? prNoAnswer : prOK;
    return r;
}
