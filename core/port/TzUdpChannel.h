#pragma once

#include "core/port/TEthernet_COM_Simulator.h"
#include "core/port/TzChannel.h"

#include <memory>

// A channel to one Ethernet-to-RS-485 converter. Every send and receive is tried up to
// EthernetMaxErr times; a socket error recreates the transport (new sockets, numbering
// from FFFF again) so that later attempts can succeed.
class TzUdpChannel : public TzChannel {
public:
    // Fails (spOpenFailed) when the address is not a dotted IPv4 address with a port 1..65535.
    TzChannelOpenResult Open(const TzChannelSettings &settings) override;
    bool Close() override;
    void ModeChanged(TzWorkMode from, TzWorkMode to) override;
    // Up to EthernetMaxErr rounds of send and receive, until an answer comes.
    TzChannelResult Exchange(const QByteArray &frame) override;
    // Contact ID: one receive (with its attempts); converters are not acknowledged.
    TzChannelResult Listen() override;

private:
    // A fresh, opened transport with the settings' address and wait time; false when
    // the address is refused.
    bool recreateTransport();
    void send(const QByteArray &frame);
    QByteArray recv();

    TzChannelSettings fSettings;
    std::unique_ptr<TEthernet_COM_Simulator> fEcs;
};
