#include "core/port/TzConverterTransport.h"

#include "core/modbus/ModbusFrame.h"
#include "core/port/TzUdpSocketHub.h"
#include "core/port/TzWakeFd.h"
#include "core/util/Ipv4Address.h"
#include "core/util/LogSinks.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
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

TzDatagramKind ReadConverterDatagram(QByteArrayView bytes, bool expectedSource,
                                     const std::vector<uint16_t> &awaited,
                                     const std::vector<uint16_t> &earlier, QByteArray &frame) {
    frame.clear();
    const auto *buf = reinterpret_cast<const uint8_t *>(bytes.data());
    const size_t n = size_t(bytes.size());
    if (n < size_t(TEthernet_Q500_Pack::HeaderSize) || (buf[0] >> 4) != 1 || (buf[4] & 0x0F) == 2 ||
        buf[1] > n - TEthernet_Q500_Pack::HeaderSize)
        return TzDatagramKind::Malformed;
    if (!expectedSource) return TzDatagramKind::WrongSender;
    frame = bytes.sliced(TEthernet_Q500_Pack::HeaderSize, buf[1]).toByteArray();
    const uint16_t number = uint16_t((buf[2] << 8) | buf[3]);
    const auto holds = [number](const std::vector<uint16_t> &v) {
        return std::find(v.begin(), v.end(), number) != v.end();
    };
    if (awaited.empty() || holds(awaited)) return TzDatagramKind::Answer;
    return holds(earlier) ? TzDatagramKind::Late : TzDatagramKind::Unnumbered;
}

void TzExchangeNumbers::BeginExchange() {
    if (!Sent.empty()) {
        Earlier.push_back(std::move(Sent));
        if (Earlier.size() > EarlierExchanges) Earlier.erase(Earlier.begin());
        EarlierFlat.clear();
        for (const auto &e : Earlier)
            EarlierFlat.insert(EarlierFlat.end(), e.begin(), e.end());
    }
    Sent.clear();
}

void TzExchangeNumbers::NoteSent(uint16_t number) {
    if (Sent.size() >= MaxAwaited) Sent.erase(Sent.begin());
    Sent.push_back(number);
}

TzConverterTransport::TzConverterTransport() : fInbox(std::make_unique<TzUdpInbox>()) {}

TzConverterTransport::~TzConverterTransport() {
    Close();
}

void TzConverterTransport::ClearAdress() {
    // A socket dropped from the lists would stay attached and keep collecting datagrams,
    // so it is let go here.
    Close();
    AIPStrings.clear();
    WorkSockets.clear();
    WorkSocketsPropertys.clear();
    fInbox->SetExpected({});
}

bool TzConverterTransport::AddAddress(const QString &IP, int Port) {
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
        WorkSockets.emplace_back();
        WorkSocketsPropertys.push_back(slot);
        entry.SocketIndex = int(WorkSocketsPropertys.size() - 1);
    }
    AIPStrings.push_back(entry);
    std::vector<std::pair<uint32_t, uint16_t>> expected;
    for (const TObjIPStrings &a : AIPStrings)
        expected.emplace_back(a.valueIP, a.Port);
    fInbox->SetExpected(std::move(expected));
    return true;
}

void TzConverterTransport::Open() {
    for (size_t i = 0; i < WorkSockets.size(); ++i) {
        TPropertySockets &prop = WorkSocketsPropertys[i];
        std::shared_ptr<TzUdpSharedSocket> &sock = WorkSockets[i];
        if (sock && sock->Bound()) continue; // opened before: keep it
        if (sock) sock->Detach(fInbox.get());
        sock = TzUdpSharedSocket::ForPort(prop.Port);
        prop.Open = sock->Fd() >= 0;
        prop.RecvBind = sock->Bound();
        sock->Attach(fInbox.get());
    }
}

void TzConverterTransport::Close() {
    for (size_t i = 0; i < WorkSockets.size(); ++i) {
        if (WorkSockets[i]) WorkSockets[i]->Detach(fInbox.get());
        WorkSockets[i].reset();
        WorkSocketsPropertys[i].Open = false;
        WorkSocketsPropertys[i].RecvBind = false;
    }
    fInbox->Clear();
}

bool TzConverterTransport::pumpAll() {
    bool ok = true;
    for (const auto &sock : WorkSockets)
        if (sock && !sock->Pump()) ok = false;
    return ok;
}

void TzConverterTransport::ClearAllEvents() {
    // Datagrams of other transports on a shared port go to their inboxes on the way.
    pumpAll();
    fInbox->Clear();
}

bool TzConverterTransport::pauseCancelled(int ms) const {
    if (fCancelFd < 0) {
        ::poll(nullptr, 0, ms);
        return false;
    }
    pollfd p{fCancelFd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0 && (p.revents & POLLIN);
}

bool TzConverterTransport::Send(QByteArrayView ACommand) {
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

    fRequest = ACommand.toByteArray();
    for (const TObjIPStrings &to : AIPStrings) {
        pack[2] = uint8_t(Number >> 8);
        pack[3] = uint8_t(Number & 0xFF);
        fNumbers.NoteSent(Number);
        Number = uint16_t(Number + 1); // FFFF wraps to 0; advanced whether sent or not

        const size_t slot = size_t(to.SocketIndex);
        if (to.SocketIndex < 0 || slot >= WorkSockets.size() || !WorkSockets[slot] ||
            !WorkSockets[slot]->Bound())
            continue; // an unbound socket would send from a random port the answer never reaches
        sockaddr_in dest{};
        dest.sin_family = AF_INET;
        dest.sin_port = htons(to.Port);
        dest.sin_addr.s_addr = to.valueIP;
        ssize_t sent = -1;
        for (int attempt = 0; attempt < 3 && sent < 0; ++attempt) {
            sent = ::sendto(WorkSockets[slot]->Fd(), pack, size, MSG_DONTWAIT,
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

bool TzConverterTransport::IsExpectedSource(uint32_t senderAddr, uint16_t socketPort) const {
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

bool TzConverterTransport::Recv(QByteArray &result) {
    result.clear();
    if (traceOn()) TLogFile::WriteToLog(QStringLiteral("-> Прием данных ->"));

    // The shared sockets are read by whichever of their transports polls first; what this
    // transport's converters sent comes to its inbox, which wakes the poll.
    std::vector<pollfd> fds;
    for (const auto &sock : WorkSockets)
        if (sock && sock->Bound()) fds.push_back(pollfd{sock->Fd(), POLLIN, 0});
    if (fds.empty()) return true; // nothing can arrive: closed, or no port could be bound
    const size_t sockets = fds.size();
    fds.push_back(pollfd{fInbox->WakeFd(), POLLIN, 0});
    fds.push_back(pollfd{fCancelFd, POLLIN, 0});

    const milliseconds waitTime{AWaitTime > 0 ? AWaitTime : 0};
    const milliseconds giveUpAfter{2 * static_cast<long long>(waitTime.count())};
    const Clock::time_point receiptStart = Clock::now();
    bool wrongSource = false;
    // One deadline per wait period, set at the period's first wait. Skipped datagrams
    // leave it alone; a wrong-sender datagram starts a new period.
    std::optional<Clock::time_point> deadline;

    for (;;) {
        if (!wrongSource && pauseCancelled(int(kPauseBeforeWait.count()))) return true;
        Clock::time_point now = Clock::now();
        if (!deadline) deadline = now + waitTime;

        TzUdpDatagram d;
        while (!fInbox->Take(d)) {
            if (now >= *deadline) return true; // time-out: no answer
            const int ready = ::poll(fds.data(), nfds_t(fds.size()), pollTimeoutMs(now, *deadline));
            now = Clock::now();
            if (ready < 0) {
                if (errno == EINTR) continue;
                qCDebug(lcEthernet, "poll: %s", qUtf8Printable(qt_error_string(errno)));
                return false;
            }
            if (ready == 0) return true;
            if (fds.back().revents) return true; // cancelled
            bool readable = false;
            for (size_t k = 0; k < sockets; ++k) {
                if (fds[k].revents & POLLNVAL) return false;
                readable = readable || fds[k].revents;
            }
            if (readable && !pumpAll()) return false;
        }

        // Not an answer, or malformed: skipped, the wait goes on with the same deadline.
        TzDatagramKind kind = ReadConverterDatagram(d.Bytes, IsExpectedSource(d.From, d.Port), fNumbers.Sent,
                                                    fNumbers.EarlierFlat, result);
        if (kind == TzDatagramKind::Answer) {
            if (!fNumbers.Sent.empty() && !fNumbers.Echoes &&
                ++fNumbers.EchoRun >= TzExchangeNumbers::EchoesToTrust)
                fNumbers.Echoes = true;
            return true;
        }
        if (kind == TzDatagramKind::Malformed) continue;
        // A converter whose numbers are its own may hit one of ours by chance.
        if (kind == TzDatagramKind::Late && !fNumbers.Echoes) kind = TzDatagramKind::Unnumbered;
        if (kind == TzDatagramKind::Unnumbered && IsCompleteModbusAnswer(fRequest, result)) {
            fNumbers.Echoes = false;
            fNumbers.EchoRun = 0;
            return true;
        }
        if (kind == TzDatagramKind::Late || kind == TzDatagramKind::Unnumbered) {
            // A late answer to an earlier exchange, or a datagram that answers nothing of
            // ours: skipped like a non-answer.
            if (traceOn())
                TLogFile::WriteToLog(
                    QStringLiteral("RECV <--  ***  Ответ на другой запрос : ") +
                    QString::number(uint16_t((uint8_t(d.Bytes[2]) << 8) | uint8_t(d.Bytes[3])), 16)
                        .toUpper());
            result.clear();
            continue;
        }

        if (traceOn())
            TLogFile::WriteToLog(QStringLiteral("RECV <--  ***  Ответ не с ожидаемого адреса : ") +
                                 dotted(d.From) + QLatin1Char(':') + QString::number(d.Port));
        wrongSource = true;
        if (Clock::now() - receiptStart > giveUpAfter) return true;
        deadline.reset();
    }
}
