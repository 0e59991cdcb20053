/*
 * Runs the UDP converter link. Open binds the main socket and, when UDP-only faults may occur, a
 * second socket on the other loopback address. HandlePoll reads up to 64 datagrams per wake-up,
 * unwraps each request, passes it to Exchange, and queues the wrapped answer with its due time.
 * Deadline reports the earliest due time to the poll loop, and HandleTimers sends whatever is due.
 * HandlePoll itself never sends; every answer waits in fOut until HandleTimers runs.
 */
#include "SimUdpLink.h"

#include "core/util/Ipv4Address.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr int HeaderSize = 5;
constexpr int MaxDatagrams = 64; // per wake-up, so that a flood cannot starve the other links

// Returns a non-blocking datagram socket bound to addr and port, or -1 with the error text set.
// addr goes into sin_addr as given, so it must already be in network byte order; port 0 lets the
// system choose.
int boundSocket(uint32_t addr, int port, QString *error) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = qt_error_string(errno);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = addr;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0) {
        *error = qt_error_string(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

QByteArray datagram(uint8_t type, uint8_t numberHigh, uint8_t numberLow, const QByteArray &data) {
    QByteArray d;
    // Layout: 0x10 (version 1 in the high four bits), data length, sequence number high and low
    // bytes, then the pack type at byte 4, then the data.
    d.append(char(0x10)).append(char(data.size())).append(char(numberHigh)).append(char(numberLow));
    d.append(char(type));
    d.append(data);
    return d;
}
} // namespace

SimUdpLink::SimUdpLink(SimContext &ctx, QString address, int port)
    : SimLink(ctx), fAddress(std::move(address)), fPort(port) {}

SimUdpLink::~SimUdpLink() {
    if (fFd >= 0) ::close(fFd);
    if (fWrongFd >= 0) ::close(fWrongFd);
}

QString SimUdpLink::OtherLoopback(const QString &address) {
    return address == u"127.0.0.3" ? QStringLiteral("127.0.0.4") : QStringLiteral("127.0.0.3");
}

bool SimUdpLink::Open(QString *error) {
    uint32_t addr = 0;
    if (!ParseDottedIPv4(fAddress, addr)) {
        *error = QStringLiteral("--udp %1: not a dotted IPv4 address").arg(fAddress);
        return false;
    }
    QString why;
    fFd = boundSocket(addr, fPort, &why);
    if (fFd < 0) {
        *error = QStringLiteral("--udp %1:%2: cannot bind: %3").arg(fAddress).arg(fPort).arg(why);
        return false;
    }
    // The second socket takes a system-chosen port on the other loopback address, so wrong-sender
    // answers come from an address the master did not send to.
    if (fCtx.Faults->AnyUdpOnly()) {
        uint32_t other = 0;
        ParseDottedIPv4(OtherLoopback(fAddress), other);
        fWrongFd = boundSocket(other, 0, &why);
        if (fWrongFd < 0) {
            *error = QStringLiteral("--udp %1:%2: no socket for wrong-sender answers on %3: %4")
                         .arg(fAddress)
                         .arg(fPort)
                         .arg(OtherLoopback(fAddress), why);
            return false;
        }
    }
    return true;
}

QString SimUdpLink::ReadyText() const {
    return QStringLiteral("udp %1:%2 ready").arg(fAddress).arg(fPort);
}

void SimUdpLink::CollectPollFds(std::vector<pollfd> &fds, SimClock::time_point) {
    if (fFd >= 0) fds.push_back(pollfd{fFd, POLLIN, 0});
}

void SimUdpLink::HandlePoll(const pollfd &fd, SimClock::time_point now) {
    // Only the main socket is polled; fWrongFd is only ever sent from.
    if (fd.fd != fFd || !fd.revents) return;
    for (int i = 0; i < MaxDatagrams; ++i) {
        // Room for the header and the most data a one-byte length can announce.
        unsigned char buf[HeaderSize + 256];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fFd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n < 0) {
            // An interrupted read still counts toward the 64.
            if (errno == EINTR) continue;
            return; // EAGAIN: all read; anything else is reported by the next poll
        }
        // A datagram is dropped if it is shorter than the header, has a version other than 1, has
        // pack type x2, or announces more data than arrived; bytes past the announced length are
        // ignored. For example, a 12-byte datagram with length 7 passes, while one with length 8
        // is dropped.
        if (n < HeaderSize || (buf[0] >> 4) != 1 || (buf[4] & 0x0F) == 2 || buf[1] > n - HeaderSize) continue;
        const QByteArray frame(reinterpret_cast<const char *>(buf + HeaderSize), buf[1]);
        const SimExchange x = Exchange(frame, now, now, true);
        // Nothing is queued when Exchange gives no answer bytes.
        if (x.Answer.isEmpty()) continue;
        const QByteArray answer = datagram(0x10, buf[2], buf[3], x.Answer);
        // These answers go out only through fWrongFd, never also from the main socket.
        if (x.Fault == SimFault::WrongSender) {
            fOut.push_back({x.Due, fWrongFd, from, answer});
            continue;
        }
        if (x.Fault == SimFault::Type12) {
            // Not an answer: a master that took it anyway would find its checksum wrong.
            QByteArray notAnswer = x.Answer;
            // XOR with 0xFF flips every bit, so the byte is sure to differ (0x3A becomes 0xC5).
            notAnswer[notAnswer.size() - 1] = char(notAnswer.back() ^ 0xFF);
            fOut.push_back({x.Due, fFd, from, datagram(0x12, buf[2], buf[3], notAnswer)});
        }
        // This is queued after the type-12 datagram with the same Due, so the stable sort in
        // HandleTimers sends it second.
        fOut.push_back({x.Due, fFd, from, answer});
    }
}

std::optional<SimClock::time_point> SimUdpLink::Deadline() const {
    if (fOut.empty()) return std::nullopt;
    // This is a linear search because HandlePoll appends in arrival order and fOut is only sorted
    // in HandleTimers.
    return std::min_element(fOut.begin(), fOut.end(),
                            [](const Outgoing &a, const Outgoing &b) { return a.Due < b.Due; })
        ->Due;
}

void SimUdpLink::HandleTimers(SimClock::time_point now) {
    // Datagrams leave in due order; those due together keep the order they were queued in.
    std::stable_sort(fOut.begin(), fOut.end(),
                     [](const Outgoing &a, const Outgoing &b) { return a.Due < b.Due; });
    // Stops at the first datagram not yet due; the rest wait for a later call.
    while (!fOut.empty() && fOut.front().Due <= now) {
        const Outgoing &o = fOut.front();
        // The datagram leaves the queue whether or not sendto succeeds.
        if (o.Fd >= 0)
            ::sendto(o.Fd, o.Datagram.constData(), size_t(o.Datagram.size()), 0,
                     reinterpret_cast<const sockaddr *>(&o.To), sizeof o.To);
        fOut.pop_front();
    }
}
