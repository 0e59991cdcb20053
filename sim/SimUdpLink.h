#pragma once

#include "SimLink.h"

#include <netinet/in.h>

#include <deque>

// A simulated Ethernet-to-RS-485 converter: a UDP socket bound to ADDR:PORT (with
// SO_REUSEADDR, so that a master on the same machine can hold PORT on the wildcard
// address). Each datagram carries one request behind a 5-byte header: version (high
// four bits 1), data length, sequence number (two bytes), pack type. The answer goes
// back to the sender in a datagram 10 hex, length, the request's sequence number, 10
// hex, answer. Datagrams of pack type x2 hex are not requests and are ignored.
// Wrong-sender faults answer from a second socket on another loopback address (and
// only from there); type-12 faults send a datagram of pack type 12 hex, whose frame has a
// spoilt checksum, just before the real answer.
class SimUdpLink : public SimLink {
public:
    SimUdpLink(SimContext &ctx, QString address, int port);
    ~SimUdpLink() override;

    // The address wrong-sender answers come from: 127.0.0.3, or 127.0.0.4 when ADDR is
    // 127.0.0.3.
    static QString OtherLoopback(const QString &address);

    bool Open(QString *error) override;
    QString ReadyText() const override;
    void CollectPollFds(std::vector<pollfd> &fds, SimClock::time_point now) override;
    void HandlePoll(const pollfd &fd, SimClock::time_point now) override;
    std::optional<SimClock::time_point> Deadline() const override;
    void HandleTimers(SimClock::time_point now) override;

private:
    struct Outgoing {
        SimClock::time_point Due;
        int Fd;
        sockaddr_in To;
        QByteArray Datagram;
    };

    QString fAddress;
    int fPort;
    int fFd = -1;
    int fWrongFd = -1; // only when a wrong-sender fault may occur
    std::deque<Outgoing> fOut;
};
