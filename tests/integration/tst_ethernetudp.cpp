// The UDP converter transport against simulated converters on loopback addresses.
// Our transport binds 0.0.0.0:PORT; a converter binds 127.0.0.2:PORT (both with
// SO_REUSEADDR), so requests to 127.0.0.2 reach the converter and its answers to
// 127.0.0.1:PORT reach us. Wrong senders are bound to 127.0.0.3.

#include "../common/TestUtil.h"
#include "core/port/TzConverterTransport.h"
#include "core/util/Ipv4Address.h"
#include "core/util/LogSinks.h"

#include <QDir>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTest>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using testutil::hex;

// A converter datagram with the header a converter sends back.
QByteArray pack(uint8_t packType, const QByteArray &data) {
    QByteArray d;
    d.append(char(0x10)).append(char(data.size())).append(char(0x00)).append(char(0x01));
    d.append(char(packType)).append(data);
    return d;
}

const QByteArray kRequest = hex("11 03 00 6B 00 03 76 87");
const QByteArray kAnswer = hex("11 03 06 AE 41 56 52 43 40 49 AD");

// The datagram with another number.
QByteArray numbered(uint16_t number, QByteArray d) {
    d[2] = char(number >> 8);
    d[3] = char(number & 0xFF);
    return d;
}

enum class Numbering { Echo, Fixed, Own, Behind };

sockaddr_in endpoint(const char *ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// A plain UDP socket bound to a loopback address.
class Udp {
public:
    Udp(const char *ip, uint16_t port, bool reuse = true) {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        if (reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in a = endpoint(ip, port);
        bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0;
    }
    ~Udp() {
        if (fd >= 0) ::close(fd);
    }
    Udp(const Udp &) = delete;
    Udp &operator=(const Udp &) = delete;

    bool sendTo(const char *ip, uint16_t port, const QByteArray &d) const {
        const sockaddr_in a = endpoint(ip, port);
        return ::sendto(fd, d.constData(), size_t(d.size()), 0, reinterpret_cast<const sockaddr *>(&a),
                        sizeof a) == d.size();
    }
    // One datagram, or nothing within `ms`.
    std::optional<QByteArray> recv(int ms, sockaddr_in *from = nullptr) const {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1) return std::nullopt;
        char buf[512];
        sockaddr_in src{};
        socklen_t len = sizeof src;
        const ssize_t n =
            ::recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&src), &len);
        if (n < 0) return std::nullopt;
        if (from) *from = src;
        return QByteArray(buf, qsizetype(n));
    }

    int fd = -1;
    bool bound = false;
};

uint16_t freePort() {
    return uint16_t(testutil::FreeUdpPort());
}

int openDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files).size());
}

// What a simulated converter does once the request has arrived: at `atMs` after it,
// send `datagram` to our transport, from the converter or from a wrong sender. The
// datagram carries the request's sequence number, unless it is a stale one.
struct Step {
    int atMs = 0;
    bool fromConverter = true;
    QByteArray datagram;
    bool stale = false;
};
using Script = QList<Step>;

Step conv(int at, const QByteArray &d) {
    return {at, true, d};
}
Step wrong(int at, const QByteArray &d) {
    return {at, false, d};
}
// From the converter, with the number as it is in `d` (the transport's first is FFFF).
Step stale(int at, const QByteArray &d) {
    return {at, true, d, true};
}
Script every(int fromMs, int toMs, int stepMs, bool fromConverter, const QByteArray &d) {
    Script s;
    for (int t = fromMs; t <= toMs; t += stepMs)
        s.append({t, fromConverter, d});
    return s;
}

// A converter on 127.0.0.2:port that plays a script on its own thread. The thread waits
// at most 3 s for the request and stops between steps once asked to.
class Converter {
public:
    explicit Converter(uint16_t p, const char *ip = "127.0.0.2")
        : port(p), sock(ip, p), other("127.0.0.3", 0) {}
    ~Converter() {
        stop = true;
        if (worker.joinable()) worker.join();
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    void play(const Script &script) {
        worker = std::thread([this, script] {
            const std::optional<QByteArray> req = sock.recv(3000);
            if (!req) return;
            request = *req;
            const Clock::time_point t0 = Clock::now();
            for (const Step &s : script) {
                std::this_thread::sleep_until(t0 + std::chrono::milliseconds(s.atMs));
                if (stop) return;
                QByteArray d = s.datagram;
                if (!s.stale && d.size() >= 4 && request.size() >= 4) d.replace(2, 2, request.mid(2, 2));
                (s.fromConverter ? sock : other).sendTo("127.0.0.1", port, d);
            }
        });
    }
    // The request the script reacted to; valid once the script has been joined.
    QByteArray finish() {
        stop = true;
        if (worker.joinable()) worker.join();
        return request;
    }

    uint16_t port;
    Udp sock;
    Udp other;

private:
    std::thread worker;
    std::atomic<bool> stop{false};
    QByteArray request;
};

struct OpenTransport {
    explicit OpenTransport(uint16_t port, int waitMs = 500) {
        ecs.AddAddress(QStringLiteral("127.0.0.2"), port);
        ecs.SetWaitTime(waitMs);
        ecs.Open();
    }
    TzConverterTransport ecs;
};

QStringList gTrace;
void traceHandler(QtMsgType, const QMessageLogContext &ctx, const QString &msg) {
    if (ctx.category && qstrcmp(ctx.category, "dorvik.ethernet") == 0) gTrace.append(msg);
}

} // namespace

Q_DECLARE_METATYPE(Script)

class TestEthernetUdp : public QObject {
    Q_OBJECT
private slots:
    void firstDatagramsAreNumberedFromFFFF() {
        const uint16_t port = freePort();
        Converter peer(port);
        QVERIFY(peer.sock.bound);
        OpenTransport t(port);
        QVERIFY(t.ecs.Sockets()[0].RecvBind);

        QVERIFY(t.ecs.Send(kRequest));
        sockaddr_in from{};
        const std::optional<QByteArray> first = peer.sock.recv(1000, &from);
        QVERIFY(first);
        QCOMPARE(*first, hex("10 08 FF FF 10") + kRequest);
        // Sent from the bound port, which is where the converter answers.
        QCOMPARE(ntohs(from.sin_port), port);

        QVERIFY(t.ecs.Send(kRequest));
        const std::optional<QByteArray> second = peer.sock.recv(1000);
        QVERIFY(second);
        QCOMPARE(*second, hex("10 08 00 00 10") + kRequest);
    }

    // Two converters behind one local port: one socket, one number per datagram.
    void eachDatagramHasItsOwnNumber() {
        const uint16_t port = freePort();
        Converter a(port, "127.0.0.2");
        Converter b(port, "127.0.0.4");
        QVERIFY(a.sock.bound && b.sock.bound);
        TzConverterTransport ecs;
        QVERIFY(ecs.AddAddress(QStringLiteral("127.0.0.2"), port));
        QVERIFY(ecs.AddAddress(QStringLiteral("127.0.0.4"), port));
        ecs.Open();
        QCOMPARE(ecs.Sockets().size(), size_t(1));

        const QByteArray cmd = hex("01 06 00 01 00 03 98 0B");
        QVERIFY(ecs.Send(cmd));
        QCOMPARE(a.sock.recv(1000).value_or(QByteArray()), hex("10 08 FF FF 10") + cmd);
        QCOMPARE(b.sock.recv(1000).value_or(QByteArray()), hex("10 08 00 00 10") + cmd);
        QVERIFY(ecs.Send(cmd));
        QCOMPARE(a.sock.recv(1000).value_or(QByteArray()), hex("10 08 00 01 10") + cmd);
        QCOMPARE(b.sock.recv(1000).value_or(QByteArray()), hex("10 08 00 02 10") + cmd);
    }

    void recv_data() {
        QTest::addColumn<Script>("script");
        QTest::addColumn<int>("waitMs");
        QTest::addColumn<QByteArray>("expected"); // empty: no answer
        QTest::addColumn<int>("minMs");
        QTest::addColumn<int>("maxMs");

        const QByteArray ans = pack(0x10, kAnswer);
        const QByteArray notAnswer = pack(0x12, hex("11 03 02 00 00"));

        QTest::newRow("answer") << Script{conv(20, ans)} << 500 << kAnswer << 0 << 400;
        QTest::newRow("type 12 first, then the answer")
            << Script{conv(0, notAnswer), conv(50, ans)} << 500 << kAnswer << 0 << 400;
        // Each skipped datagram must not shorten the period: five of them within a
        // 300 ms wait, and the answer at 240 ms is still taken.
        QTest::newRow("non-answers through the period, then the answer")
            << (every(40, 200, 40, true, notAnswer) << conv(240, ans)) << 300 << kAnswer << 200 << 500;
        QTest::newRow("version 2x skipped")
            << Script{conv(0, hex("20 03 00 00 10 AA BB CC")), conv(50, ans)} << 500 << kAnswer << 0 << 400;
        QTest::newRow("version 0 skipped")
            << Script{conv(0, hex("00 03 00 00 10 AA BB CC")), conv(50, ans)} << 500 << kAnswer << 0 << 400;
        QTest::newRow("pack type 02 skipped")
            << Script{conv(0, pack(0x02, kAnswer)), conv(50, ans)} << 500 << kAnswer << 0 << 400;
        QTest::newRow("pack type 32 skipped")
            << Script{conv(0, pack(0x32, kAnswer)), conv(50, ans)} << 500 << kAnswer << 0 << 400;
        QTest::newRow("short datagram skipped")
            << Script{conv(0, hex("10 05 00")), conv(50, ans)} << 500 << kAnswer << 0 << 400;
        QTest::newRow("empty datagram skipped")
            << Script{conv(0, QByteArray()), conv(50, ans)} << 500 << kAnswer << 0 << 400;
        QTest::newRow("length beyond the data skipped")
            << Script{conv(0, hex("10 0A 00 00 10 01 02 03")), conv(50, ans)} << 500 << kAnswer << 0 << 400;
        QTest::newRow("only the first Length bytes taken")
            << Script{conv(0, hex("10 03 00 00 10 01 03 02 FF FF"))} << 500 << hex("01 03 02") << 0 << 400;
        QTest::newRow("version 1F, pack type 11 taken")
            << Script{conv(0, hex("1F 02 12 34 11 AB CD"))} << 500 << hex("AB CD") << 0 << 400;
        QTest::newRow("wrong sender, then the answer")
            << Script{wrong(10, pack(0x10, hex("01 02 03"))), conv(60, ans)} << 500 << kAnswer << 0 << 400;
        // The wrong sender at 150 ms starts a new 200 ms period, so the answer at 300 ms,
        // after the first period would have ended, is still taken.
        QTest::newRow("wrong sender restarts the wait")
            << Script{wrong(150, ans), conv(300, ans)} << 200 << kAnswer << 280 << 450;
        QTest::newRow("only wrong senders")
            << every(0, 1500, 25, false, ans) << 150 << QByteArray() << 300 << 700;
        QTest::newRow("non-answers do not stretch the wait")
            << every(0, 1500, 20, true, notAnswer) << 200 << QByteArray() << 200 << 400;
        QTest::newRow("silence: the pause, then the whole wait")
            << Script{} << 200 << QByteArray() << 214 << 400;
        QTest::newRow("answer after the wait") << Script{conv(300, ans)} << 100 << QByteArray() << 100 << 250;
        // A late answer to the earlier exchange (numbered FFFF) is no answer to this one:
        // skipped, the wait goes on.
        const QByteArray late = numbered(0xFFFF, ans);
        QTest::newRow("late answer skipped, then the answer")
            << Script{stale(10, late), conv(60, ans)} << 500 << kAnswer << 0 << 400;
        QTest::newRow("only a late answer") << Script{stale(10, late)} << 200 << QByteArray() << 200 << 400;
        // A converter that does not echo the number: an answer numbered for none of the
        // recent exchanges is taken when it answers the request (address, function, length,
        // checksum), and skipped otherwise.
        QTest::newRow("unechoed answer taken")
            << Script{stale(10, numbered(0x1234, ans))} << 500 << kAnswer << 0 << 400;
        QTest::newRow("unechoed answer numbered 0001 taken")
            << Script{stale(10, numbered(0x0001, ans))} << 500 << kAnswer << 0 << 400;
        QByteArray badCrc = ans;
        badCrc[badCrc.size() - 1] = char(badCrc.back() ^ 0x01);
        QTest::newRow("unechoed, bad checksum skipped, then the answer")
            << Script{stale(10, numbered(0x1234, badCrc)), conv(60, ans)} << 500 << kAnswer << 0 << 400;
        QTest::newRow("unechoed, another device skipped")
            << Script{stale(10, numbered(0x1234, pack(0x10, hex("12 03 06 AE 41 56 52 43 40 5D 5D"))))} << 200
            << QByteArray() << 200 << 400;
        QTest::newRow("unechoed, another function skipped")
            << Script{stale(10, numbered(0x1234, pack(0x10, hex("11 04 06 AE 41 56 52 43 40 08 4B"))))} << 200
            << QByteArray() << 200 << 400;
        QTest::newRow("unechoed, short answer skipped")
            << Script{stale(10, numbered(0x1234, pack(0x10, hex("11 03 04 AE 41 56 52 25 53"))))} << 200
            << QByteArray() << 200 << 400;
    }
    void recv() {
        QFETCH(Script, script);
        QFETCH(int, waitMs);
        QFETCH(QByteArray, expected);
        QFETCH(int, minMs);
        QFETCH(int, maxMs);

        const uint16_t port = freePort();
        Converter peer(port);
        QVERIFY(peer.sock.bound && peer.other.bound);
        OpenTransport t(port, waitMs);
        // An earlier exchange, numbered FFFF, whose datagram the converter never answers.
        QVERIFY(t.ecs.Send(kRequest));
        QVERIFY(peer.sock.recv(1000));
        t.ecs.ForgetSent();
        peer.play(script);

        QVERIFY(t.ecs.Send(kRequest));
        QByteArray result("left over");
        const Clock::time_point t0 = Clock::now();
        QVERIFY(t.ecs.Recv(result));
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        QCOMPARE(peer.finish(), hex("10 08 00 00 10") + kRequest);

        QCOMPARE(result.toHex(' '), expected.toHex(' '));
        QVERIFY2(ms >= minMs && ms < maxMs, qPrintable(QStringLiteral("Recv took %1 ms").arg(ms)));
    }

    // Converters that number their answers their own way, over a run of exchanges: each
    // exchange gets its answer. Rows: how the converter numbers the answer to a datagram
    // numbered n.
    void converterNumbering_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("echo") << int(Numbering::Echo);
        QTest::newRow("always 0000") << int(Numbering::Fixed);
        QTest::newRow("a count of its own") << int(Numbering::Own);
        // n-1: always the number of the exchange before, as if every answer were late.
        QTest::newRow("one behind ours") << int(Numbering::Behind);
    }
    void converterNumbering() {
        QFETCH(int, mode);
        const uint16_t port = freePort();
        Udp conv("127.0.0.2", port);
        QVERIFY(conv.bound);
        OpenTransport t(port, 300);
        constexpr int Exchanges = 12;
        std::atomic<bool> stop{false};
        std::thread peer([&] {
            uint16_t own = 0x4000;
            for (int i = 0; i < Exchanges && !stop; ++i) {
                const std::optional<QByteArray> req = conv.recv(2000);
                if (!req || req->size() < 5) return;
                const uint16_t n = uint16_t(uint8_t((*req)[2]) << 8 | uint8_t((*req)[3]));
                const uint16_t answerNumber = mode == int(Numbering::Echo)    ? n
                                              : mode == int(Numbering::Fixed) ? uint16_t(0)
                                              : mode == int(Numbering::Own)   ? own++
                                                                              : uint16_t(n - 1);
                conv.sendTo("127.0.0.1", port, numbered(answerNumber, pack(0x10, kAnswer)));
            }
        });
        int answered = 0;
        for (int i = 0; i < Exchanges; ++i) {
            t.ecs.ForgetSent();
            QVERIFY(t.ecs.Send(kRequest));
            QByteArray result;
            QVERIFY(t.ecs.Recv(result));
            if (result == kAnswer) ++answered;
        }
        stop = true;
        peer.join();
        QCOMPARE(answered, Exchanges);
    }

    // Once a converter has shown that it echoes, a datagram numbered for an earlier exchange
    // is late again, even if it answers the request; one that has shown its numbers are its
    // own may hit one of ours by chance, and its answer is taken.
    void echoIsLearnt() {
        const uint16_t port = freePort();
        Udp conv("127.0.0.2", port);
        QVERIFY(conv.bound);
        OpenTransport t(port, 200);
        auto exchange = [&](const std::function<QByteArray(uint16_t)> &answer) {
            t.ecs.ForgetSent();
            if (!t.ecs.Send(kRequest)) return QByteArray("send failed");
            const std::optional<QByteArray> req = conv.recv(1000);
            if (!req) return QByteArray("no request");
            const uint16_t n = uint16_t(uint8_t((*req)[2]) << 8 | uint8_t((*req)[3]));
            conv.sendTo("127.0.0.1", port, answer(n));
            QByteArray result;
            t.ecs.Recv(result);
            return result;
        };
        const auto echo = [](uint16_t n) { return numbered(n, pack(0x10, kAnswer)); };
        const auto previous = [](uint16_t n) { return numbered(uint16_t(n - 1), pack(0x10, kAnswer)); };
        QCOMPARE(exchange(echo), kAnswer);
        QCOMPARE(exchange(previous), QByteArray()); // late
        QCOMPARE(exchange([](uint16_t) { return numbered(0x7777, pack(0x10, kAnswer)); }), kAnswer);
        QVERIFY(!t.ecs.ExchangeNumbers().Echoes);
        QCOMPARE(exchange(previous), kAnswer); // its own number, ours by chance
        QCOMPARE(exchange(echo), kAnswer);
        QCOMPARE(exchange(echo), kAnswer);
        QVERIFY(t.ecs.ExchangeNumbers().Echoes);
        QCOMPARE(exchange(previous), QByteArray()); // late again
    }

    // An answer already waiting when a request is sent is a late answer to an earlier
    // request and must never be taken for this one.
    void waitingDatagramsAreDropped() {
        const uint16_t port = freePort();
        Converter peer(port);
        OpenTransport t(port);
        for (int i = 0; i < 3; ++i)
            QVERIFY(peer.sock.sendTo("127.0.0.1", port, pack(0x10, hex("11 83 02 C1 34"))));
        std::this_thread::sleep_for(30ms);
        peer.play({conv(30, pack(0x10, kAnswer))});

        QVERIFY(t.ecs.Send(kRequest));
        QByteArray result;
        QVERIFY(t.ecs.Recv(result));
        QCOMPARE(result.toHex(' '), kAnswer.toHex(' '));
    }

    void closedTransportSendsNothing() {
        const uint16_t port = freePort();
        Converter peer(port);
        OpenTransport t(port, 300);
        t.ecs.Close();
        QVERIFY(!t.ecs.Sockets()[0].Open);
        t.ecs.Close();

        QVERIFY(t.ecs.Send(kRequest));
        QVERIFY(!peer.sock.recv(150));
        QByteArray result("x");
        const Clock::time_point t0 = Clock::now();
        QVERIFY(t.ecs.Recv(result));
        QVERIFY(result.isEmpty());
        QVERIFY(Clock::now() - t0 < 100ms); // nothing can arrive, so nothing is waited for

        // Reopened, it works again; the number went on while closed.
        t.ecs.Open();
        QVERIFY(t.ecs.Send(kRequest));
        QCOMPARE(peer.sock.recv(1000).value_or(QByteArray()), hex("10 08 00 00 10") + kRequest);
    }

    void openAndCloseTwiceLeakNothing() {
        const uint16_t port = freePort();
        const int before = openDescriptors();
        {
            Converter peer(port);
            OpenTransport t(port, 300);
            const int opened = openDescriptors();
            t.ecs.Open();
            QCOMPARE(openDescriptors(), opened);
            QVERIFY(t.ecs.Sockets()[0].Open && t.ecs.Sockets()[0].RecvBind);

            peer.play({conv(10, pack(0x10, kAnswer))});
            QVERIFY(t.ecs.Send(kRequest));
            QByteArray result;
            QVERIFY(t.ecs.Recv(result));
            QCOMPARE(result.toHex(' '), kAnswer.toHex(' '));
            peer.finish();

            t.ecs.Close();
            t.ecs.Close();
            QCOMPARE(openDescriptors(), opened - 1);

            // Dropping the addresses of an open transport closes its sockets too.
            t.ecs.Open();
            QCOMPARE(openDescriptors(), opened);
            t.ecs.ClearAdress();
            QCOMPARE(openDescriptors(), opened - 1);

            QVERIFY(t.ecs.AddAddress(QStringLiteral("127.0.0.2"), port));
            t.ecs.Open(); // left open: the destructor closes it
        }
        QCOMPARE(openDescriptors(), before);
    }

    // A port held by someone else cannot be bound; the socket is then skipped, and the
    // next Open binds it once the port is free.
    void unboundSocketIsSkipped() {
        const uint16_t port = freePort();
        std::optional<Udp> holder;
        holder.emplace("127.0.0.1", port, false);
        QVERIFY(holder->bound);
        Converter peer(port);
        QVERIFY(peer.sock.bound);

        TzConverterTransport ecs;
        QVERIFY(ecs.AddAddress(QStringLiteral("127.0.0.2"), port));
        ecs.SetWaitTime(300);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot be bound")));
        ecs.Open();
        QVERIFY(ecs.Sockets()[0].Open);
        QVERIFY(!ecs.Sockets()[0].RecvBind);

        QVERIFY(ecs.Send(kRequest));
        QVERIFY(!peer.sock.recv(150));
        QByteArray result;
        QVERIFY(ecs.Recv(result));
        QVERIFY(result.isEmpty());

        holder.reset();
        ecs.Open();
        QVERIFY(ecs.Sockets()[0].RecvBind);
        QVERIFY(ecs.Send(kRequest));
        QCOMPARE(peer.sock.recv(1000).value_or(QByteArray()), hex("10 08 00 00 10") + kRequest);
    }

    // The answer may come in on any of the transport's sockets.
    void answerOnSecondSocket() {
        const uint16_t p1 = freePort();
        Converter first(p1);
        uint16_t p2 = freePort();
        for (int i = 0; i < 5 && p2 == p1; ++i) // the probe ignores 127.0.0.2 bindings
            p2 = freePort();
        Converter second(p2);
        QVERIFY(p1 != p2 && first.sock.bound && second.sock.bound);
        TzConverterTransport ecs;
        QVERIFY(ecs.AddAddress(QStringLiteral("127.0.0.2"), p1));
        QVERIFY(ecs.AddAddress(QStringLiteral("127.0.0.2"), p2));
        ecs.SetWaitTime(500);
        ecs.Open();
        second.play({conv(20, pack(0x10, kAnswer))});

        QVERIFY(ecs.Send(kRequest));
        QByteArray result;
        QVERIFY(ecs.Recv(result));
        QCOMPARE(result.toHex(' '), kAnswer.toHex(' '));
        QCOMPARE(first.sock.recv(200).value_or(QByteArray()), hex("10 08 FF FF 10") + kRequest);
    }

    void traceTexts() {
        const uint16_t port = freePort();
        Converter peer(port);
        OpenTransport t(port);
        peer.play({wrong(10, pack(0x10, kAnswer)), conv(40, pack(0x10, kAnswer))});

        gTrace.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("dorvik.ethernet.debug=true"));
        const QtMessageHandler previous = qInstallMessageHandler(traceHandler);
        QVERIFY(t.ecs.Send(kRequest));
        QByteArray result;
        const bool ok = t.ecs.Recv(result);
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(ok);
        QCOMPARE(result.toHex(' '), kAnswer.toHex(' '));

        const uint32_t conv2 = t.ecs.Addresses()[0].valueIP;
        uint32_t wrong3 = 0;
        QVERIFY(ParseDottedIPv4(QStringLiteral("127.0.0.3"), wrong3));
        const QString p = QString::number(port);
        const QStringList expected = {
            QStringLiteral("-> Прием данных ->"),
            QStringLiteral("RECV <--  ***  Проверка элементов: 1"),
            QStringLiteral("RECV <--  ***  Проверка : ip %1:%2 (127.0.0.2) и %3:%2")
                .arg(conv2)
                .arg(p)
                .arg(wrong3),
            QStringLiteral("RECV <--  ***  Ответ не с ожидаемого адреса : 127.0.0.3:") + p,
            QStringLiteral("RECV <--  ***  Проверка элементов: 1"),
            QStringLiteral("RECV <--  ***  Проверка : ip %1:%2 (127.0.0.2) и %1:%2").arg(conv2).arg(p),
        };
        QCOMPARE(gTrace, expected);
    }
};

QTEST_GUILESS_MAIN(TestEthernetUdp)
#include "tst_ethernetudp.moc"
