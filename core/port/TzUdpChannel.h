#pragma once

#include "core/port/TzChannel.h"
#include "core/port/TzConverterTransport.h"

#include <memory>

// A channel to one Ethernet-to-RS-485 converter. Every send and receive is tried up to
// EthernetMaxErr times; a socket error recreates the transport (its sockets taken anew,
// the numbering going on) so that later attempts can succeed. One transport serves every
// Open of the channel, so datagram numbers do not start again at FFFF with each start.
class TzUdpChannel : public TzChannel {
public:
    // Fails (spOpenFailed) when the address is not a dotted IPv4 address with a port 1..65535.
    TzChannelOpenResult Open(const TzChannelSettings &settings) override;
    bool Close() override;
    void ModeChanged(TzWorkMode from, TzWorkMode to) override;
    // Up to EthernetMaxErr rounds of send and receive, until an answer comes.
    TzChannelResult Exchange(const QByteArray &frame, bool modbusRequest) override;
    // Contact ID: one receive (with its attempts); converters are not acknowledged.
    TzChannelResult Listen() override;
    // Drops the datagrams waiting for this channel.
    void Purge() override;

private:
    // The transport (made on first use) given the settings' address and wait time and
    // opened; false when the address is refused.
    bool configureTransport();
    void recreateTransport();
    void send(const QByteArray &frame);
    QByteArray recv();
    // Time and code of a step begun at t0 (monotonic ms).
    TzChannelResult finish(TzChannelResult r, uint64_t t0) const;

    TzChannelSettings fSettings;
    std::unique_ptr<TzConverterTransport> fTransport;
};
