/*
 * Gives every UDP transport that uses a local port one shared socket, found through a process-wide
 * map of weak references, so the socket lives only while some transport holds it. Pump drains the
 * socket without blocking. It routes each datagram to the attached inboxes that expect its sender,
 * or to all of them when none does. Each inbox is a bounded queue whose wake descriptor is
 * signalled by put and cleared by Take or Clear once the queue is empty. An inbox must be attached
 * before Pump runs to receive anything.
 */
#include "core/port/TzUdpSocketHub.h"

#include "core/util/LogSinks.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <map>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The receive buffer: a converter datagram is at most 261 bytes; longer ones are cut.
constexpr size_t ReceiveSize = 261;
// One Pump reads at most this many datagrams and then returns true, even when more are still
// waiting.
constexpr int MaxPerPump = 1024;

std::mutex gHubMutex;
// Weak references keep no socket alive; an expired entry stays in the map until the next ForPort
// for that port replaces it.
std::map<uint16_t, std::weak_ptr<TzUdpSharedSocket>> gHub; // guarded by gHubMutex

} // namespace

void TzUdpInbox::SetExpected(std::vector<std::pair<uint32_t, uint16_t>> expected) {
    std::lock_guard lock(fMutex);
    fExpected = std::move(expected);
}

bool TzUdpInbox::expects(uint32_t from, uint16_t port) const {
    std::lock_guard lock(fMutex);
    return std::find(fExpected.begin(), fExpected.end(), std::make_pair(from, port)) != fExpected.end();
}

void TzUdpInbox::put(const TzUdpDatagram &d) {
    std::lock_guard lock(fMutex);
    // At 64 queued datagrams the oldest is dropped first, so a 65th datagram discards the first
    // one.
    if (fQueue.size() >= MaxQueued) fQueue.pop_front();
    fQueue.push_back(d);
    fWake.Signal();
}

bool TzUdpInbox::Take(TzUdpDatagram &out) {
    std::lock_guard lock(fMutex);
    if (fQueue.empty()) return false;
    out = std::move(fQueue.front());
    fQueue.pop_front();
    // The wake descriptor is cleared only once the queue is empty, so it stays readable while
    // anything remains.
    if (fQueue.empty()) fWake.Clear();
    return true;
}

void TzUdpInbox::Clear() {
    std::lock_guard lock(fMutex);
    fQueue.clear();
    fWake.Clear();
}

std::shared_ptr<TzUdpSharedSocket> TzUdpSharedSocket::ForPort(uint16_t port) {
    std::lock_guard lock(gHubMutex);
    // operator[] inserts an empty weak reference for a port not seen before, and lock() on it
    // yields null.
    if (std::shared_ptr<TzUdpSharedSocket> shared = gHub[port].lock()) return shared;
    auto made = std::make_shared<TzUdpSharedSocket>(port);
    // Only a bound socket is recorded, so a failed one goes back to this caller alone and the next
    // call tries to bind again.
    if (made->Bound()) gHub[port] = made;
    return made;
}

TzUdpSharedSocket::TzUdpSharedSocket(uint16_t port) : fPort(port) {
    fFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fFd < 0) {
        qCWarning(lcEthernet, "UDP socket for port %u: %s", unsigned(port),
                  qUtf8Printable(qt_error_string(errno)));
        return;
    }
    const int on = 1;
    ::setsockopt(fFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    fBound = ::bind(fFd, reinterpret_cast<const sockaddr *>(&local), sizeof local) == 0;
    if (!fBound)
        qCWarning(lcEthernet, "UDP port %u cannot be bound: %s", unsigned(port),
                  qUtf8Printable(qt_error_string(errno)));
}

TzUdpSharedSocket::~TzUdpSharedSocket() {
    if (fFd >= 0) ::close(fFd);
}

void TzUdpSharedSocket::Attach(TzUdpInbox *inbox) {
    std::lock_guard lock(fMutex);
    if (std::find(fInboxes.begin(), fInboxes.end(), inbox) == fInboxes.end()) fInboxes.push_back(inbox);
}

void TzUdpSharedSocket::Detach(TzUdpInbox *inbox) {
    std::lock_guard lock(fMutex);
    std::erase(fInboxes, inbox);
}

bool TzUdpSharedSocket::Pump() {
    // A socket that was never made or bound reports no error, and nothing is read.
    if (fFd < 0 || !fBound) return true;
    std::lock_guard lock(fMutex);
    char buf[ReceiveSize];
    for (int n = 0; n < MaxPerPump; ++n) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t got =
            ::recvfrom(fFd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fromLen);
        if (got < 0) {
            // A retry after EINTR still counts towards MaxPerPump, because continue runs the
            // loop's increment.
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            qCDebug(lcEthernet, "recvfrom on port %u: %s", unsigned(fPort),
                    qUtf8Printable(qt_error_string(errno)));
            return false;
        }
        // recvfrom has already cut anything beyond 261 bytes; From stays in network byte order and
        // Port is the local port.
        const TzUdpDatagram d{from.sin_addr.s_addr, fPort, QByteArray(buf, qsizetype(got))};
        bool routed = false;
        for (TzUdpInbox *inbox : fInboxes)
            if (inbox->expects(d.From, d.Port)) {
                inbox->put(d);
                routed = true;
            }
        // Broadcasting to every inbox keeps a datagram from an unexpected sender from being lost;
        // each receiver sees its sender.
        if (!routed)
            for (TzUdpInbox *inbox : fInboxes)
                inbox->put(d);
    }
    return true;
}
