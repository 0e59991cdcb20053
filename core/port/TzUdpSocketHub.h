#pragma once

#include "core/port/TzWakeFd.h"

#include <QByteArray>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// Converters often share a default UDP port, and Linux hands a unicast datagram to one of
// the sockets bound to a port only. So the program has one socket per local port, shared
// by every converter transport that uses the port, and each datagram read from it is
// queued with the transport whose converter sent it.

// A datagram as read from a shared socket, cut to the receive buffer's size.
struct TzUdpDatagram {
    uint32_t From = 0; // sender address, network byte order
    uint16_t Port = 0; // the local port it arrived on
    QByteArray Bytes;
};

// The datagrams queued for one transport. Its owner takes them on its own thread; any
// thread that reads a shared socket puts them in. Bounded: the oldest are dropped first.
class TzUdpInbox {
public:
    // Sender address (network byte order) and local port of the converters expected here.
    void SetExpected(std::vector<std::pair<uint32_t, uint16_t>> expected);
    // Readable while datagrams are queued.
    int WakeFd() const { return fWake.Fd(); }
    // The oldest queued datagram; false when none is.
    bool Take(TzUdpDatagram &out);
    void Clear();

    static constexpr size_t MaxQueued = 64;

private:
    friend class TzUdpSharedSocket;
    bool expects(uint32_t from, uint16_t port) const;
    void put(const TzUdpDatagram &d);

    mutable std::mutex fMutex;
    std::deque<TzUdpDatagram> fQueue;
    std::vector<std::pair<uint32_t, uint16_t>> fExpected;
    TzWakeFd fWake;
};

// The program's UDP socket on one local port, bound to any local address with
// SO_REUSEADDR (a simulated converter may bind the same port on 127.0.0.2). Thread-safe.
class TzUdpSharedSocket {
public:
    // The socket for `port`, made and bound on first use and shared while anyone holds it.
    // One that could not be made or bound is returned unshared (Fd or Bound tell), so that
    // the next call tries again.
    static std::shared_ptr<TzUdpSharedSocket> ForPort(uint16_t port);

    explicit TzUdpSharedSocket(uint16_t port);
    ~TzUdpSharedSocket();
    TzUdpSharedSocket(const TzUdpSharedSocket &) = delete;
    TzUdpSharedSocket &operator=(const TzUdpSharedSocket &) = delete;

    uint16_t Port() const { return fPort; }
    int Fd() const { return fFd; } // -1 when no socket could be made
    bool Bound() const { return fBound; }

    void Attach(TzUdpInbox *inbox);
    void Detach(TzUdpInbox *inbox);
    // Reads the datagrams waiting on the socket (a bounded number, so that a flooding sender
    // cannot hold the caller) and queues each with the inboxes that expect its sender, or
    // with every inbox when none does (each then sees a wrong sender). False on a socket error.
    bool Pump();

private:
    const uint16_t fPort;
    int fFd = -1;
    bool fBound = false;
    std::mutex fMutex; // the inbox list and reading
    std::vector<TzUdpInbox *> fInboxes;
};
