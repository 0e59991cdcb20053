#include "core/port/TEthernet_COM_Simulator.h"

#include "core/util/Ipv4Address.h"
#include "core/util/LogSinks.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint8_t kVersionSent = 0x10;
constexpr uint8_t kPackTypeSent = 0x10;
constexpr int kMaxData = 255; // the Length field is one byte

// Pause before each wait of a receipt until a wrong sender has been seen; an answer
// needs the converter's RS-485 round trip anyway. A silent exchange thus lasts the
// wait time plus this pause.
constexpr milliseconds kPauseBeforeWait{15};

// ClearAllEvents reads at most this many datagrams per socket, so that a flooding
// sender cannot hold the worker in the drain; Recv filters whatever is left.
constexpr int kMaxDrainPerSocket = 1024;

// The trace texts are only built when someone listens.
bool traceOn() {
    return lcEthernet().isDebugEnabled();
}

QString dotted(uint32_t addr) {
    in_addr a{};
    a.s_addr = addr;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return QString::fromLatin1(text);
}

// Errors after which the datagram is merely lost on its way (full buffers, no route,
// a filter): the answer will not come and the exchange times out. Anything else means
// the socket itself is unusable, which the caller answers by recreating the transport.
bool isLostDatagramError(int err) {
    switch (err) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ENOBUFS:
    case ENOMEM:
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENETUNREACH:
    case ENETDOWN:
    case EPERM:
    case EACCES:
        return true;
    default:
        return false;
    }
}

int pollTimeoutMs(Clock::time_point now, Clock::time_point deadline) {
    // Rounded up: a wait that returns a millisecond early would spin once more for nothing.
    const auto left = std::chrono::ceil<milliseconds>(deadline - now).count();
    return left > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : int(left);
}

} // namespace

TEthernet_COM_Simulator::~TEthernet_COM_Simulator() {
    Close();
}

void TEthernet_COM_Simulator::ClearAdress() {
    // An open socket dropped from the lists would stay bound to the converter's port and
    // could take the answers meant for the socket opened next, so it is closed here.
    Close();
    AIPStrings.clear();
    WorkSockets.clear();
    WorkSocketsPropertys.clear();
}

bool TEthernet_COM_Simulator::AddAddress(const QString &IP, int Port) {
    uint32_t addr = 0;
    if (Port < 1 || Port > 65535 || !ParseDottedIPv4(IP, addr) || addr == 0) return false;

    TObjIPStrings entry;
    entry.IP = IP;
    entry.Port = uint16_t(Port);
    entry.valueIP = addr;
    for (size_t i = 0; i < WorkSocketsPropertys.size(); ++i) {
        if (WorkSocketsPropertys[i].Port == entry.Port) {
            entry.SocketIndex = int(i);
            break;
        }
    }
    if (entry.SocketIndex < 0) {
        // The new slot stays closed until the next Open.
        TPropertySockets slot;
        slot.Port = entry.Port;
        WorkSockets.push_back(-1);
        WorkSocketsPropertys.push_back(slot);
        entry.SocketIndex = int(WorkSocketsPropertys.size() - 1);
    }
    AIPStrings.push_back(entry);
    return true;
}

void TEthernet_COM_Simulator::Open() {
    for (size_t i = 0; i < WorkSockets.size(); ++i) {
        TPropertySockets &prop = WorkSocketsPropertys[i];
        int &fd = WorkSockets[i];
        if (fd < 0) {
            fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            prop.Open = fd >= 0;
            prop.RecvBind = false;
            if (fd < 0) {
                qCWarning(lcEthernet, "UDP socket for port %u: %s", unsigned(prop.Port),
                          qUtf8Printable(qt_error_string(errno)));
                continue;
            }
            // Lets a simulated converter bind the same port on another local address.
            const int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        }
        if (prop.RecvBind) continue; // opened before: keep it
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(prop.Port);
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        prop.RecvBind = ::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) == 0;
        if (!prop.RecvBind)
            qCWarning(lcEthernet, "UDP port %u cannot be bound: %s", unsigned(prop.Port),
                      qUtf8Printable(qt_error_string(errno)));
    }
}

void TEthernet_COM_Simulator::Close() {
    for (size_t i = 0; i < WorkSockets.size(); ++i) {
        if (WorkSockets[i] >= 0) ::close(WorkSockets[i]);
        WorkSockets[i] = -1;
        WorkSocketsPropertys[i].Open = false;
        WorkSocketsPropertys[i].RecvBind = false;
    }
}

void TEthernet_COM_Simulator::ClearAllEvents() {
    for (int fd : WorkSockets) {
        if (fd < 0) continue;
        for (int n = 0; n < kMaxDrainPerSocket; ++n) {
            char byte;
            // A one-byte read still takes the whole datagram off the queue.
            if (::recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && errno != EINTR) break;
        }
    }
}

bool TEthernet_COM_Simulator::Send(QByteArrayView ACommand) {
    // The thread is not raised to the highest priority before sending: an unprivileged
    // Linux process cannot raise a thread's priority. Recv keeps its deadlines on the
    // monotonic clock, so a late wake-up only delays reading an answer, never loses it.
    ClearAllEvents();

    if (ACommand.size() > kMaxData) {
        qCWarning(lcEthernet, "a %lld-byte frame does not fit a converter datagram; not sent",
                  static_cast<long long>(ACommand.size()));
        return true;
    }
    unsigned char pack[TEthernet_Q500_Pack::MaxSize];
    const size_t size = size_t(TEthernet_Q500_Pack::HeaderSize + ACommand.size());
    pack[0] = kVersionSent;
    pack[1] = uint8_t(ACommand.size());
    pack[4] = kPackTypeSent;
    if (!ACommand.isEmpty())
        std::memcpy(pack + TEthernet_Q500_Pack::HeaderSize, ACommand.data(), size_t(ACommand.size()));

    for (const TObjIPStrings &to : AIPStrings) {
        pack[2] = uint8_t(Number >> 8);
        pack[3] = uint8_t(Number & 0xFF);
        Number = uint16_t(Number + 1); // FFFF wraps to 0; advanced whether sent or not

        const size_t slot = size_t(to.SocketIndex);
        if (to.SocketIndex < 0 || slot >= WorkSockets.size() || WorkSockets[slot] < 0 ||
            !WorkSocketsPropertys[slot].RecvBind)
            continue; // an unbound socket would send from a random port the answer never reaches
        sockaddr_in dest{};
        dest.sin_family = AF_INET;
        dest.sin_port = htons(to.Port);
        dest.sin_addr.s_addr = to.valueIP;
        ssize_t sent = -1;
        for (int attempt = 0; attempt < 3 && sent < 0; ++attempt) {
            sent = ::sendto(WorkSockets[slot], pack, size, MSG_DONTWAIT,
                            reinterpret_cast<const sockaddr *>(&dest), sizeof dest);
            if (sent < 0 && errno != EINTR) break;
        }
        if (sent >= 0) continue;
        const int err = errno;
        qCDebug(lcEthernet, "sendto %s:%u: %s", qPrintable(to.IP), unsigned(to.Port),
                qUtf8Printable(qt_error_string(err)));
        if (!isLostDatagramError(err) && err != EINTR) return false;
    }
    return true;
}

bool TEthernet_COM_Simulator::IsExpectedSource(uint32_t senderAddr, uint16_t socketPort) const {
    const bool trace = traceOn();
    if (trace)
        TLogFile::WriteToLog(QStringLiteral("RECV <--  ***  Проверка элементов: ") +
                             QString::number(AIPStrings.size()));
    for (const TObjIPStrings &entry : AIPStrings) {
        if (trace)
            TLogFile::WriteToLog(QStringLiteral("RECV <--  ***  Проверка : ") +
                                 QStringLiteral("ip %1:%2 (%3) и %4:%5")
                                     .arg(entry.valueIP)
                                     .arg(entry.Port)
                                     .arg(entry.IP)
                                     .arg(senderAddr)
                                     .arg(socketPort));
        if (entry.valueIP == senderAddr && entry.Port == socketPort) return true;
    }
    return false;
}

bool TEthernet_COM_Simulator::Recv(QByteArray &result) {
    result.clear();
    if (traceOn()) TLogFile::WriteToLog(QStringLiteral("-> Прием данных ->"));

    std::vector<pollfd> fds;
    std::vector<size_t> slotOf; // fds[k] belongs to socket slot slotOf[k]
    for (size_t i = 0; i < WorkSockets.size(); ++i) {
        if (WorkSockets[i] >= 0 && WorkSocketsPropertys[i].RecvBind) {
            fds.push_back(pollfd{WorkSockets[i], POLLIN, 0});
            slotOf.push_back(i);
        }
    }
    if (fds.empty()) return true; // nothing can arrive: closed, or no port could be bound

    const milliseconds waitTime{AWaitTime > 0 ? AWaitTime : 0};
    const milliseconds giveUpAfter{2 * static_cast<long long>(waitTime.count())};
    const Clock::time_point receiptStart = Clock::now();
    bool wrongSource = false;
    // One deadline per wait period, set at the period's first wait. Skipped datagrams
    // leave it alone; a wrong-sender datagram starts a new period.
    std::optional<Clock::time_point> deadline;
    unsigned char buf[TEthernet_Q500_Pack::MaxSize];

    for (;;) {
        if (!wrongSource) std::this_thread::sleep_for(kPauseBeforeWait);
        Clock::time_point now = Clock::now();
        if (!deadline) deadline = now + waitTime;

        int ready = 0;
        for (;;) {
            if (now >= *deadline) return true; // time-out: no answer
            ready = ::poll(fds.data(), nfds_t(fds.size()), pollTimeoutMs(now, *deadline));
            if (ready >= 0 || errno != EINTR) break;
            now = Clock::now();
        }
        if (ready < 0) {
            qCDebug(lcEthernet, "poll: %s", qUtf8Printable(qt_error_string(errno)));
            return false;
        }
        if (ready == 0) return true;

        size_t k = 0;
        while (k < fds.size() && fds[k].revents == 0)
            ++k;
        if (k == fds.size()) continue;
        if (fds[k].revents & POLLNVAL) return false;
        const uint16_t socketPort = WorkSocketsPropertys[slotOf[k]].Port;

        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t got = ::recvfrom(fds[k].fd, buf, sizeof buf, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr *>(&from), &fromLen);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue; // the datagram was gone (e.g. a bad checksum): keep waiting
            qCDebug(lcEthernet, "recvfrom on port %u: %s", unsigned(socketPort),
                    qUtf8Printable(qt_error_string(errno)));
            return false;
        }

        // Not an answer, or malformed: skipped, the wait goes on with the same deadline.
        // Length is checked against the bytes actually received, never trusted.
        const size_t n = size_t(got);
        if (n < size_t(TEthernet_Q500_Pack::HeaderSize) || (buf[0] >> 4) != 1 || (buf[4] & 0x0F) == 2 ||
            buf[1] > n - TEthernet_Q500_Pack::HeaderSize)
            continue;

        if (IsExpectedSource(from.sin_addr.s_addr, socketPort)) {
            result = QByteArray(reinterpret_cast<const char *>(buf + TEthernet_Q500_Pack::HeaderSize),
                                qsizetype(buf[1]));
            return true;
        }

        if (traceOn())
            TLogFile::WriteToLog(QStringLiteral("RECV <--  ***  Ответ не с ожидаемого адреса : ") +
                                 dotted(from.sin_addr.s_addr) + QLatin1Char(':') +
                                 QString::number(socketPort));
        wrongSource = true;
        if (Clock::now() - receiptStart > giveUpAfter) return true;
        deadline.reset();
    }
}
