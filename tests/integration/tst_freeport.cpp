/*
 * Integration tests for TzFreePort, a queued request port that talks to a device either over a
 * serial line or through a UDP converter. On the serial side, socat's PtyPair gives a pty whose
 * far end is played by PtyPeer or ChunkedPeer; on the UDP side, UdpPeer plays the converter on a
 * loopback address. Each peer runs on its own thread and answers through a Responder. A test maps
 * port number Com to the pty through a TzPortMap override, queues frames with SendCmd or
 * SendCmdForce, starts the port, and polls with QTRY until the Collector holds the expected
 * TzAnswerRec results. It then checks their codes, bytes, UIDs, timings and order, and that every
 * result arrived on the main thread.
 */
#include "../common/TestUtil.h"
#include "core/modbus/ModbusFrame.h"
#include "core/port/TzFreePort.h"
#include "core/port/TzPortMap.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <poll.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

using testutil::hex;
using testutil::PtyPeer;
using testutil::Responder;
using testutil::withCrc;

namespace {

// A simulated converter (on 127.0.0.2 unless told): unwraps datagrams and wraps the answers.
class UdpPeer {
public:
    // The constructor binds the socket to addr:port and starts the answering thread. A failed bind
    // is only recorded in fBound, so callers must check Bound() before relying on the peer.
    UdpPeer(int port, Responder r, const char *addr = "127.0.0.2") : fResponder(std::move(r)) {
        fFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = inet_addr(addr);
        // If bind fails, the thread still runs and polls an unbound socket, so it never hears a
        // datagram.
        fBound = ::bind(fFd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        fThread = std::thread([this] { run(); });
    }
    // fStop is set and the thread joined before the socket is closed, so run() never polls or
    // reads a closed descriptor; the 15 ms poll bounds how long the join waits.
    ~UdpPeer() {
        fStop = true;
        fThread.join();
        ::close(fFd);
    }
    bool Bound() const { return fBound; }
    int Datagrams() const { return fDatagrams; }
    // The sequence numbers of the datagrams received, in order.
    QList<int> Numbers() const {
        std::lock_guard lock(fMutex);
        return fNumbers;
    }

private:
    void run() {
        while (!fStop) {
            pollfd p{fFd, POLLIN, 0};
            // The short poll time-out is what lets run() notice fStop; a time-out or poll error
            // just loops.
            if (::poll(&p, 1, 15) <= 0) continue;
            char buf[300];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fFd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
            // A datagram needs its 5-byte header (marker, length, two sequence bytes, marker);
            // anything shorter is dropped and not counted.
            if (n < 5) continue;
            ++fDatagrams;
            {
                std::lock_guard lock(fMutex);
                // The sequence number is big-endian in bytes 2 and 3, so header bytes FF FF give
                // 0xFFFF; numberingSurvivesRestarts reads these back.
                fNumbers << ((uint8_t(buf[2]) << 8) | uint8_t(buf[3]));
            }
            // The responder sees only the payload after the header, which is the Modbus frame
            // itself.
            const QByteArray answer = fResponder(QByteArray(buf + 5, int(n) - 5));
            // An empty answer means a silent converter: the datagram is counted but nothing is
            // sent back, so the port has to time out.
            if (answer.isEmpty()) continue;
            QByteArray dg;
            // The reply echoes the request's sequence bytes so the port can match it to its
            // request. The length byte is a single char, so answers longer than 255 bytes would
            // not fit it.
            dg.append(char(0x10))
                .append(char(answer.size()))
                .append(buf[2])
                .append(buf[3])
                .append(char(0x10));
            dg.append(answer);
            ::sendto(fFd, dg.constData(), size_t(dg.size()), 0, reinterpret_cast<sockaddr *>(&from), len);
        }
    }
    int fFd = -1;
    bool fBound = false;
    Responder fResponder;
    std::atomic<bool> fStop{false};
    std::atomic<int> fDatagrams{0};
    mutable std::mutex fMutex;
    QList<int> fNumbers;
    std::thread fThread;
};

// The far end of a pty that answers every request with `chunks`, the first at once and each
// next one `gapMs` later: a device that sends its answer in pieces, or garbage after it.
class ChunkedPeer {
public:
    // The pty end is opened non-blocking. If the open fails, fFd stays -1, run() exits at once and
    // Requests() stays 0.
    ChunkedPeer(const QString &path, QList<QByteArray> chunks, int gapMs)
        : fChunks(std::move(chunks)), fGapMs(gapMs) {
        fFd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        fThread = std::thread([this] { run(); });
    }
    ~ChunkedPeer() {
        fStop = true;
        fThread.join();
        if (fFd >= 0) ::close(fFd);
    }
    int Requests() const { return fRequests; }

private:
    // Bytes are read and dropped until a 15 ms poll passes with nothing more; then one request is
    // counted and the chunks are written. Each chunk after the first waits gapMs, so with three
    // chunks and a 40 ms gap the last piece goes out about 80 ms after the first. Bytes that
    // arrive while the chunks are being written are read on a later pass and count as a new
    // request.
    void run() {
        bool pending = false;
        while (!fStop && fFd >= 0) {
            pollfd p{fFd, POLLIN, 0};
            if (::poll(&p, 1, 15) > 0 && (p.revents & POLLIN)) {
                char buf[512];
                // pending remembers that some bytes of a request have come, so that a quiet poll
                // can end exactly one request.
                pending |= ::read(fFd, buf, sizeof buf) > 0;
                continue;
            }
            if (!pending) continue; // a 15 ms gap ends a request
            pending = false;
            ++fRequests;
            for (qsizetype i = 0; i < fChunks.size(); ++i) {
                if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fGapMs));
                // A failed write ends the thread, and no later request is answered.
                if (::write(fFd, fChunks[i].constData(), size_t(fChunks[i].size())) < 0) return;
            }
        }
    }

    const QList<QByteArray> fChunks;
    const int fGapMs;
    int fFd = -1;
    std::atomic<bool> fStop{false};
    std::atomic<int> fRequests{0};
    std::thread fThread;
};

// Answers a function-3 read of one register with the register number as its value.
QByteArray echoRegister(const QByteArray &req) {
    // Only an 8-byte request (address, function, register, count, CRC) gets an answer. For
    // example, 01 03 00 05 00 01 plus CRC gives 01 03 02 00 05 plus CRC: the register number comes
    // back as the value.
    if (req.size() != 8) return {};
    QByteArray a;
    a.append(req[0]).append(char(3)).append(char(2)).append(req[2]).append(req[3]);
    return withCrc(a);
}

// Builds a function-3 read of one register, with the register split high byte first.
// readRequest(1, 5) is 01 03 00 05 00 01 followed by the CRC bytes added by withCrc.
TStringBytes readRequest(int addr, int reg) {
    QByteArray f;
    f.append(char(addr))
        .append(char(3))
        .append(char(reg >> 8))
        .append(char(reg & 0xFF))
        .append(char(0))
        .append(char(1));
    return TStringBytes(withCrc(f));
}

struct Collector {
    QList<TzAnswerRec> recs;
    bool allOnMainThread = true;
    // The returned callback captures this, so the Collector must outlive the port it is given to.
    TAsyncAnswer proc() {
        return [this](const TzAnswerRec &r) {
            // The flag is ANDed on every call, so a single result delivered off the main thread
            // makes it false for good.
            allOnMainThread &= QThread::currentThread() == QCoreApplication::instance()->thread();
            recs << r;
        };
    }
};

// The serial tests map COM201 to the pty's A end through an override.
constexpr int Com = 201;

// Points `port` at the converter addr:udp and hands its answers to `c`.
void toConverter(TzFreePort &port, const char *addr, int udp, int timeoutMs, Collector &c) {
    port.ByEthernet = true;
    port.EthernetAddr = QString::fromLatin1(addr);
    port.EthernetPort = udp;
    port.EthernetTimeout = timeoutMs;
    // The same collector is handed in by every caller, so results go to the collector the test
    // reads.
    port.SetOnAsyncAnswerProc(c.proc());
}

} // namespace

class TestFreePort : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // The port map file lives in a temporary directory, so map lookups only see what the tests
        // put there; startFailures relies on COM4242 being unmapped.
        TzPortMap::Instance().SetFileName(fMapDir.filePath(QStringLiteral("serialports.ini")));
    }
    // Each serial test maps COM201 to its own fresh pty, so the override is dropped after every
    // test.
    void cleanup() { TzPortMap::Instance().ClearOverrides(); }

    void uidAndPriorityRules() {
        // Request UIDs count up to 20000000 and then wrap to 0.
        QCOMPARE(NextRequestUID(0), 1u);
        QCOMPARE(NextRequestUID(19999999), 20000000u);
        QCOMPARE(NextRequestUID(20000000), 0u);
        // A positive priority gives that index but is held before the last entry; zero or a
        // negative priority appends; an empty queue takes index 0.
        QCOMPARE(PriorityInsertIndex(5, 2), 2);
        QCOMPARE(PriorityInsertIndex(5, 9), 4); // before the last, never after it
        QCOMPARE(PriorityInsertIndex(5, 0), 5);
        QCOMPARE(PriorityInsertIndex(5, -3), 5);
        QCOMPARE(PriorityInsertIndex(0, 4), 0);
        QCOMPARE(PriorityInsertIndex(1, 1), 0);
    }

    // The port is never started here, so queued frames stay in the queue and QueueSize counts
    // them.
    void queueRefusals() {
        TzFreePort port(Com);
        // Both a default frame and an empty one are refused, and no UID is used up by them.
        QVERIFY(!port.SendCmd(TStringBytes(), 1));
        QVERIFY(!port.SendCmd(TStringBytes(QByteArray()), 1));
        QCOMPARE(port.LastUID(), 0u);
        QVERIFY(port.SendCmd(readRequest(1, 5), 1));
        QCOMPARE(port.LastUID(), 1u);
        QVERIFY(!port.SendCmdForce(readRequest(1, 5), 1, 1)); // identical frame still queued
        QCOMPARE(port.LastUID(), 1u);
        // A different frame, here a different device address, is accepted and takes the next UID.
        QVERIFY(port.SendCmd(readRequest(2, 5), 2));
        QCOMPARE(port.LastUID(), 2u);
        QCOMPARE(port.QueueSize(), 2);
    }

    // Each row gives what the pty peer sends back, whether the port checks the CRC, and the code
    // and answer bytes the result must carry.
    void serialExchange_data() {
        QTest::addColumn<QByteArray>("reply"); // empty: silence
        QTest::addColumn<bool>("checkCrc");
        QTest::addColumn<uint>("code");
        QTest::addColumn<QByteArray>("answer");
        const QByteArray good = withCrc(hex("01 03 02 00 05"));
        QByteArray bad = good;
        // XOR with 0x55 changes the last CRC byte, so the frame fails its check.
        bad[bad.size() - 1] = char(bad.back() ^ 0x55);
        QTest::newRow("answer") << good << true << uint(prOK) << good;
        QTest::newRow("bad checksum") << bad << true << uint(prBadCRC) << QByteArray();
        // Two bytes cannot hold a frame plus its CRC.
        QTest::newRow("too short to check") << hex("01 03") << true << uint(prBadCRC) << QByteArray();
        QTest::newRow("unchecked checksum") << bad << false << uint(prOK) << bad;
        QTest::newRow("unchecked garbage") << hex("AB CD") << false << uint(prBadCRC) << QByteArray();
        // The CRC is valid, but the address is 02 and the function is 04, while the request was to
        // device 1 with function 3.
        QTest::newRow("another device's answer")
            << withCrc(hex("02 04 02 12 34")) << true << uint(prBadCRC) << QByteArray();
        QTest::newRow("silence") << QByteArray() << true << uint(prNoAnswer) << QByteArray();
    }
    void serialExchange() {
        QFETCH(QByteArray, reply);
        QFETCH(bool, checkCrc);
        QFETCH(uint, code);
        QFETCH(QByteArray, answer);
        testutil::PtyPair pty;
        if (!pty.Ready()) QSKIP("socat is not available");
        QVERIFY(TzPortMap::Instance().AddOverride(QStringLiteral("COM%1=%2").arg(Com).arg(pty.A())));
        // The peer sends the row's reply to every request; an empty reply means silence.
        PtyPeer peer(pty.B(), [&](const QByteArray &) { return reply; });
        Collector c;
        TzFreePort port(Com);
        port.SetOnAsyncAnswerProc(c.proc());
        port.SetCheck_CRC(checkCrc);
        port.LocDCB().BaudRate = 115200;
        // OpenErrorText is shown only if Start fails.
        QVERIFY2(port.Start(), qPrintable(port.OpenErrorText()));
        // 256 characters at 115200 baud take 24 ms: read constant 124, multiplier 1 x 255.
        QCOMPARE(port.LocTimeouts().ReadTotalTimeoutConstant, 124);
        QVERIFY(port.SendCmd(readRequest(1, 5), 1));
        // Results come through the event loop, which QTRY runs while it waits up to 3 s.
        QTRY_COMPARE_WITH_TIMEOUT(c.recs.size(), 1, 3000);
        const TzAnswerRec &r = c.recs.first();
        QCOMPARE(r.ErrCode, code);
        QCOMPARE(r.Answer.ToByteArray(), answer);
        QCOMPARE(r.UID, 1u);
        QCOMPARE(r.Port, QString::number(Com));
        // value(0) gives an empty array if the peer heard nothing, so the comparison fails instead
        // of going out of range.
        QCOMPARE(peer.Requests().value(0), readRequest(1, 5).ToByteArray());
        if (code == prNoAnswer) {
            // A silent device must cost at least the read time-outs; the upper bound catches a
            // port that waits far longer than that.
            QVERIFY2(r.Time >= 370, qPrintable(QString::number(r.Time)));
            QVERIFY2(r.Time < 700, qPrintable(QString::number(r.Time)));
        }
        QVERIFY(c.allOnMainThread);
    }

    // A complete answer to a Modbus request ends the read at once; anything else ends on
    // the read time-outs as before, with the same bytes and codes. The interval time-out is
    // far longer than the pieces' gaps, so that an answer that waited for it is told apart.
    void frameAwareEnd_data() {
        // Each row gives the request, its device address, the chunks the peer writes, the CRC
        // setting, the expected code and bytes, and whether the read must end early.
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("devAddr"); // -1: a raw frame
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<bool>("checkCrc");
        QTest::addColumn<uint>("code");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("early"); // ended before the interval time-out
        const QByteArray read = readRequest(1, 5).ToByteArray();
        const QByteArray good = withCrc(hex("01 03 02 00 05"));
        QByteArray bad = good;
        bad[bad.size() - 1] = char(bad.back() ^ 0x55);
        const QByteArray write = withCrc(hex("01 06 00 05 00 07"));
        const QByteArray exception = withCrc(hex("01 83 02"));
        const QByteArray coils = withCrc(hex("01 01 00 00 00 0A"));
        const QByteArray coilsAnswer = withCrc(hex("01 01 02 FF 03"));
        // Function 0x11 is not a shape the port can size, so its answer is only ended by the
        // interval time-out.
        const QByteArray unknown = withCrc(hex("01 11"));
        const QByteArray unknownAnswer = withCrc(hex("01 11 02 AA BB"));
        const uint ok = prOK, badCrc = prBadCRC;
        QTest::newRow("answer") << read << 1 << QList{good} << true << ok << good << true;
        QTest::newRow("answer in pieces")
            << read << 1 << QList{good.left(2), good.mid(2, 2), good.mid(4)} << true << ok << good << true;
        QTest::newRow("answer, then garbage")
            << read << 1 << QList{good, hex("AA BB")} << true << ok << good << true;
        QTest::newRow("exception") << read << 1 << QList{exception} << true << ok << exception << true;
        QTest::newRow("write echo") << write << 1 << QList{write.left(3), write.mid(3)} << true << ok << write
                                    << true;
        QTest::newRow("coils") << coils << 1 << QList{coilsAnswer} << true << ok << coilsAnswer << true;
        QTest::newRow("bad checksum") << read << 1 << QList{bad} << true << badCrc << QByteArray() << false;
        QTest::newRow("unchecked bad checksum") << read << 1 << QList{bad} << false << ok << bad << false;
        QTest::newRow("another device's answer")
            << read << 1 << QList{withCrc(hex("02 03 02 00 05"))} << true << badCrc << QByteArray() << false;
        // Asking for one register but getting a byte count of 4 is rejected as a bad frame, even
        // though its CRC is valid.
        QTest::newRow("longer than asked") << read << 1 << QList{withCrc(hex("01 03 04 00 05 00 06"))} << true
                                           << badCrc << QByteArray() << false;
        QTest::newRow("function of unknown shape")
            << unknown << 1 << QList{unknownAnswer} << true << ok << unknownAnswer << false;
        // A device address of -1 sends the same bytes as a raw frame, with no frame-aware end, so
        // the read waits out the interval.
        QTest::newRow("raw frame") << read << -1 << QList{good} << true << ok << good << false;
    }
    void frameAwareEnd() {
        QFETCH(QByteArray, request);
        QFETCH(int, devAddr);
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(bool, checkCrc);
        QFETCH(uint, code);
        QFETCH(QByteArray, answer);
        QFETCH(bool, early);
        // The 400 ms interval is ten times the 40 ms gap, so an early end and an interval end land
        // in different windows.
        constexpr int interval = 400, gap = 40;
        testutil::PtyPair pty;
        if (!pty.Ready()) QSKIP("socat is not available");
        QVERIFY(TzPortMap::Instance().AddOverride(QStringLiteral("COM%1=%2").arg(Com).arg(pty.A())));
        ChunkedPeer peer(pty.B(), chunks, gap);
        Collector c;
        TzFreePort port(Com);
        port.SetOnAsyncAnswerProc(c.proc());
        port.SetCheck_CRC(checkCrc);
        port.LocDCB().BaudRate = 115200;
        // The finder's mode keeps the time-outs it is given.
        port.SetWorkMode(wmFind);
        port.LocTimeouts().ReadIntervalTimeout = interval;
        port.LocTimeouts().ReadTotalTimeoutMultiplier = 0;
        port.LocTimeouts().ReadTotalTimeoutConstant = 3000;
        QVERIFY2(port.Start(), qPrintable(port.OpenErrorText()));
        // The second exchange starts after whatever followed the first answer has come: the
        // purge drops it and the second answer is judged alone.
        for (int round = 1; round <= 2; ++round) {
            QVERIFY(port.SendCmd(TStringBytes(request), devAddr));
            QTRY_COMPARE_WITH_TIMEOUT(c.recs.size(), round, 5000);
            const TzAnswerRec &r = c.recs.last();
            QCOMPARE(r.ErrCode, code);
            QCOMPARE(r.Answer.ToByteArray(), answer);
            // The last piece is written (chunks - 1) * gap after the first. With three chunks,
            // lastPiece is 80 ms: an early answer must come before 80 + 200 = 280 ms, and a late
            // one at or after 80 + 400 = 480 ms.
            const int lastPiece = int(chunks.size() - 1) * gap;
            if (early)
                QVERIFY2(r.Time < uint32_t(lastPiece + interval / 2), qPrintable(QString::number(r.Time)));
            else
                QVERIFY2(r.Time >= uint32_t(lastPiece + interval), qPrintable(QString::number(r.Time)));
            // Waiting two gaps lets any trailing garbage reach the port before the next request,
            // so the purge has something to drop.
            QTest::qWait(2 * gap);
        }
        // Exactly two requests prove that the garbage was not taken as part of the second
        // exchange.
        QCOMPARE(peer.Requests(), 2);
    }

    // Results come on the main thread, one per request, in queue order (priority
    // insertions included), and the device sees the same order.
    void queueOrderAndHandOver() {
        testutil::PtyPair pty;
        if (!pty.Ready()) QSKIP("socat is not available");
        QVERIFY(TzPortMap::Instance().AddOverride(QStringLiteral("COM%1=%2").arg(Com).arg(pty.A())));
        PtyPeer peer(pty.B(), echoRegister);
        Collector c;
        TzFreePort port(Com);
        port.SetOnAsyncAnswerProc(c.proc());
        port.LocDCB().BaudRate = 115200;
        // All six frames are queued before Start, so the order comes from the queue alone and not
        // from timing.
        for (int reg = 1; reg <= 5; ++reg)
            QVERIFY(port.SendCmd(readRequest(1, reg), 1));
        // This is the sixth frame sent, so it gets UID 6, but it runs third; hence the expected
        // UIDs 1, 2, 6, 3, 4, 5.
        QVERIFY(port.SendCmdForce(readRequest(1, 99), 1, 2)); // goes to index 2
        QVERIFY(port.Start());
        QTRY_COMPARE_WITH_TIMEOUT(c.recs.size(), 6, 5000);
        const QList<int> regs{1, 2, 99, 3, 4, 5};
        const QList<uint32_t> uids{1, 2, 6, 3, 4, 5};
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(c.recs[i].UID, uids[i]);
            QCOMPARE(c.recs[i].ErrCode, uint32_t(prOK));
            QCOMPARE(c.recs[i].Answer.ToByteArray(), echoRegister(readRequest(1, regs[i]).ToByteArray()));
            QCOMPARE(peer.Requests().value(i), readRequest(1, regs[i]).ToByteArray());
        }
        QVERIFY(c.allOnMainThread);
        QCOMPARE(port.QueueSize(), 0);
    }

    // A priority request put in front of the request being executed is not the one
    // removed when that exchange ends.
    void priorityInsertBeforeExecutingHead() {
        testutil::PtyPair pty;
        if (!pty.Ready()) QSKIP("socat is not available");
        QVERIFY(TzPortMap::Instance().AddOverride(QStringLiteral("COM%1=%2").arg(Com).arg(pty.A())));
        // The 150 ms delay on register 1 keeps the first exchange under way while the priority
        // frame is inserted in front of it.
        PtyPeer peer(pty.B(), [](const QByteArray &req) {
            if (req == readRequest(1, 1).ToByteArray())
                std::this_thread::sleep_for(std::chrono::milliseconds(150)); // keep the head busy
            return echoRegister(req);
        });
        Collector c;
        TzFreePort port(Com);
        port.SetOnAsyncAnswerProc(c.proc());
        port.LocDCB().BaudRate = 115200;
        QVERIFY(port.SendCmd(readRequest(1, 1), 1));
        QVERIFY(port.Start());
        // Waiting until the peer has heard the first request makes sure it is executing before the
        // insertion.
        QTRY_COMPARE_WITH_TIMEOUT(peer.Requests().size(), 1, 3000);
        QVERIFY(port.SendCmdForce(readRequest(1, 99), 1, 1)); // index 0, before the executing head
        QTRY_COMPARE_WITH_TIMEOUT(c.recs.size(), 2, 3000);
        // Register 1 still finishes first, and the inserted frame runs next with UID 2. An empty
        // queue afterwards shows that each exchange removed its own entry.
        QCOMPARE(c.recs[0].UID, 1u);
        QCOMPARE(c.recs[1].UID, 2u);
        QCOMPARE(c.recs[1].Answer.ToByteArray(), echoRegister(readRequest(1, 99).ToByteArray()));
        QCOMPARE(port.QueueSize(), 0);
    }

    // While a result is being handed over, its frame may be queued again: the next poll
    // cycle must not be refused as a duplicate of a finished request.
    void requeueDuringHandOver() {
        testutil::PtyPair pty;
        if (!pty.Ready()) QSKIP("socat is not available");
        QVERIFY(TzPortMap::Instance().AddOverride(QStringLiteral("COM%1=%2").arg(Com).arg(pty.A())));
        PtyPeer peer(pty.B(), echoRegister);
        TzFreePort port(Com);
        QList<bool> requeued;
        // Re-queueing stops after three so the callback does not poll forever; each call runs
        // while the previous result of the same frame is being handed over.
        port.SetOnAsyncAnswerProc([&](const TzAnswerRec &) {
            if (requeued.size() < 3) requeued << port.SendCmd(readRequest(1, 7), 1);
        });
        port.LocDCB().BaudRate = 115200;
        QVERIFY(port.SendCmd(readRequest(1, 7), 1));
        QVERIFY(port.Start());
        QTRY_COMPARE_WITH_TIMEOUT(requeued.size(), 3, 3000);
        QCOMPARE(requeued, (QList<bool>{true, true, true}));
    }

    void stoppedPortFailsQueuedRequests() {
        testutil::PtyPair pty;
        if (!pty.Ready()) QSKIP("socat is not available");
        QVERIFY(TzPortMap::Instance().AddOverride(QStringLiteral("COM%1=%2").arg(Com).arg(pty.A())));
        PtyPeer peer(pty.B(), echoRegister);
        Collector c;
        TzFreePort port(Com);
        port.SetOnAsyncAnswerProc(c.proc());
        port.LocDCB().BaudRate = 115200;
        QVERIFY(port.Start());
        QVERIFY(port.Stop());
        // Stop closes the channel but keeps the worker, which keeps taking requests from the
        // queue.
        QVERIFY(port.IsRunning()); // the worker stays, the channel is closed
        QVERIFY(port.SendCmd(readRequest(1, 1), 1));
        QVERIFY(port.SendCmd(readRequest(1, 2), 1));
        // Both requests are answered with a port error and empty bytes, and the peer never sees
        // them.
        QTRY_COMPARE_WITH_TIMEOUT(c.recs.size(), 2, 3000);
        for (const auto &r : c.recs) {
            QCOMPARE(r.ErrCode, uint32_t(prPortError));
            QVERIFY(r.Answer.IsEmpty());
        }
        QVERIFY(peer.Requests().isEmpty());
        // Start again: the same port and worker serve again.
        QVERIFY(port.Start());
        QVERIFY(port.SendCmd(readRequest(1, 3), 1));
        QTRY_COMPARE_WITH_TIMEOUT(c.recs.size(), 3, 3000);
        QCOMPARE(c.recs.last().ErrCode, uint32_t(prOK));
    }

    // The worker waits for the main thread; destroying the port meanwhile must not.
    void destroyDuringHandOver() {
        testutil::PtyPair pty;
        if (!pty.Ready()) QSKIP("socat is not available");
        QVERIFY(TzPortMap::Instance().AddOverride(QStringLiteral("COM%1=%2").arg(Com).arg(pty.A())));
        PtyPeer peer(pty.B(), echoRegister);
        int calls = 0;
        // The port is on the heap so that it can be deleted at a chosen moment while its worker
        // waits on a hand-over.
        auto *port = new TzFreePort(Com);
        port->SetOnAsyncAnswerProc([&](const TzAnswerRec &) { ++calls; });
        port->LocDCB().BaudRate = 115200;
        QVERIFY(port->Start());
        QVERIFY(port->SendCmd(readRequest(1, 1), 1));
        QVERIFY(port->SendCmd(readRequest(1, 2), 1));
        // Without running the event loop: the first answer is posted and the worker waits.
        QElapsedTimer t;
        t.start();
        // The event loop is not run here, so the posted result cannot be delivered and the worker
        // stays blocked after the first answer.
        while (peer.Answered() < 1 && t.elapsed() < 3000)
            QThread::msleep(5);
        // The 150 ms sleep gives the worker time to post the first result and start waiting.
        QThread::msleep(150);
        // Stopping during the hand-over is served by the waiting worker.
        QVERIFY(port->Stop());
        t.restart();
        delete port;
        // Deleting the port must not wait on a hand-over that the main thread will never serve.
        QVERIFY2(t.elapsed() < 500, qPrintable(QString::number(t.elapsed())));
        QCoreApplication::processEvents(); // the stale posted call must do nothing
        QCOMPARE(calls, 0);
        // The second request never reached the device: only one answer was sent.
        QCOMPARE(peer.Answered(), 1);
    }

    // The main thread reconfigures the port while the worker is busy (reading, handing over,
    // pausing): every request is still handed over exactly once and in queue order, those
    // run while the port was stopped fail with a port error, and no call blocks for long.
    void controlsWhileExchanging() {
        testutil::PtyPair pty;
        if (!pty.Ready()) QSKIP("socat is not available");
        QVERIFY(TzPortMap::Instance().AddOverride(QStringLiteral("COM%1=%2").arg(Com).arg(pty.A())));
        PtyPeer peer(pty.B(), echoRegister);
        Collector first, second;
        TzFreePort port(Com);
        port.SetOnAsyncAnswerProc(first.proc());
        port.LocDCB().BaudRate = 115200;
        QVERIFY(port.Start());
        // Eight requests go before the Stop and four after the restart; UIDs 1 to 12 match
        // registers 1 to 12.
        constexpr int beforeStop = 8, total = 12;
        for (int reg = 1; reg <= beforeStop; ++reg)
            QVERIFY(port.SendCmd(readRequest(1, reg), 1));
        QTRY_VERIFY_WITH_TIMEOUT(first.recs.size() >= 2, 5000);
        // The CRC check is switched off and back on while the worker is busy, so its net setting
        // is unchanged and answers are still checked.
        port.SetCheck_CRC(false);
        port.SetCheck_CRC(true);
        // Served between exchanges: the one under way (if any) still completes, later ones fail.
        const int seen = int(first.recs.size());
        QVERIFY(port.Stop());
        QTRY_COMPARE_WITH_TIMEOUT(first.recs.size(), beforeStop, 5000);
        QVERIFY(port.Start());
        for (int reg = beforeStop + 1; reg <= total; ++reg)
            QVERIFY(port.SendCmd(readRequest(1, reg), 1));
        QTRY_VERIFY_WITH_TIMEOUT(first.recs.size() > beforeStop, 5000);
        // Results may split between the two collectors, but joined in order they must still run
        // UID 1 to 12.
        port.SetOnAsyncAnswerProc(second.proc()); // later results go to the new callback
        QTRY_COMPARE_WITH_TIMEOUT(first.recs.size() + second.recs.size(), total, 5000);

        const QList<TzAnswerRec> all = first.recs + second.recs;
        for (int i = 0; i < all.size(); ++i) {
            const int reg = i + 1;
            const TzAnswerRec &r = all[i];
            QCOMPARE(r.UID, uint32_t(reg));
            // With seen = 3, request 4 may finish or fail, requests 5 to 8 must fail with a port
            // error, and 9 to 12 must succeed.
            const bool mayFail = reg > seen && reg <= beforeStop;
            const bool mustFail = reg > seen + 1 && reg <= beforeStop;
            if (r.ErrCode == prPortError && mayFail) {
                QVERIFY(r.Answer.IsEmpty());
                continue;
            }
            QVERIFY2(!mustFail, qPrintable(QStringLiteral("request %1 ran on a stopped port").arg(reg)));
            QCOMPARE(r.ErrCode, uint32_t(prOK));
            QCOMPARE(r.Answer.ToByteArray(), echoRegister(readRequest(1, reg).ToByteArray()));
        }
        // If seen + 1 reached beforeStop, no request would have been bound to fail and the check
        // above would prove nothing.
        QVERIFY2(seen + 1 < beforeStop, "the port was stopped too late to see failures");
        QVERIFY(first.allOnMainThread && second.allOnMainThread);
        QCOMPARE(port.QueueSize(), 0);
    }

    // Stopping a port does not wait for the device that does not answer: the serial read
    // would last 2.4 s at 1200 baud, the converter three waits of 3 s.
    void stopDuringSilentExchange_data() {
        QTest::addColumn<bool>("ethernet");
        QTest::newRow("serial") << false;
        QTest::newRow("converter") << true;
    }
    void stopDuringSilentExchange() {
        QFETCH(bool, ethernet);
        testutil::PtyPair pty;
        // The serial case alone needs socat; the converter case uses UDP only.
        if (!ethernet && !pty.Ready()) QSKIP("socat is not available");
        const int udp = testutil::FreeUdpPort();
        QVERIFY(udp > 0);
        std::atomic<int> heard = 0;
        const Responder silent = [&](const QByteArray &) {
            ++heard;
            return QByteArray();
        };
        std::optional<PtyPeer> serialPeer;
        std::optional<UdpPeer> udpPeer;
        Collector c;
        TzFreePort port(Com);
        port.SetOnAsyncAnswerProc(c.proc());
        if (ethernet) {
            udpPeer.emplace(udp, silent);
            // A 3000 ms converter wait means a Stop that waited for the answer would take seconds.
            toConverter(port, "127.0.0.2", udp, 3000, c);
        } else {
            QVERIFY(TzPortMap::Instance().AddOverride(QStringLiteral("COM%1=%2").arg(Com).arg(pty.A())));
            serialPeer.emplace(pty.B(), silent);
            // At 1200 baud the serial read time-out is long, so a slow Stop would show.
            port.LocDCB().BaudRate = 1200;
        }
        QVERIFY(port.Start());
        QVERIFY(port.SendCmd(readRequest(1, 5), 1));
        // The peer has heard the request, so the exchange is under way when Stop is timed.
        QTRY_VERIFY_WITH_TIMEOUT(heard > 0, 5000);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(port.Stop());
        QVERIFY2(timer.elapsed() < 500, qPrintable(QStringLiteral("Stop took %1 ms").arg(timer.elapsed())));
        QTRY_COMPARE_WITH_TIMEOUT(c.recs.size(), 1, 2000);
        // The interrupted request is still handed over once, as a port error.
        QCOMPARE(c.recs[0].ErrCode, uint32_t(prPortError));
    }

    void startFailures() {
        // No override and no map entry exist for COM4242, so opening fails and the error text
        // names the port.
        TzFreePort unmapped(4242);
        unmapped.LocDCB().BaudRate = 9600;
        QVERIFY(!unmapped.Start());
        QCOMPARE(unmapped.OpenErrorCode(), uint32_t(spOpenFailed));
        QVERIFY(unmapped.OpenErrorText().contains(QStringLiteral("COM4242")));
        QVERIFY(!unmapped.IsRunning());

        // A zero or negative baud rate is refused at Start with an error code set.
        for (int baud : {0, -9600}) {
            TzFreePort port(Com);
            port.LocDCB().BaudRate = baud;
            QVERIFY(!port.Start());
            QVERIFY(port.OpenErrorCode() != 0);
        }

        TzFreePort eth;
        eth.ByEthernet = true;
        eth.EthernetAddr = QStringLiteral("0.0.0.0");
        eth.EthernetPort = 5000;
        QVERIFY(!eth.Start());
        eth.EthernetAddr = QStringLiteral("127.0.0.2");
        eth.EthernetPort = 70000;
        QVERIFY(!eth.Start());
    }

    void udpExchange() {
        const int udp = testutil::FreeUdpPort();
        QVERIFY(udp > 0);
        std::atomic<bool> silent = false;
        UdpPeer peer(udp, [&](const QByteArray &req) { return silent ? QByteArray() : echoRegister(req); });
        QVERIFY(peer.Bound());
        Collector c;
        TzFreePort port;
        // A 100 ms converter wait keeps the silent attempts short.
        toConverter(port, "127.0.0.2", udp, 100, c);
        QVERIFY(port.Start());
        QVERIFY(port.SendCmd(readRequest(7, 42), 7));
        QTRY_COMPARE_WITH_TIMEOUT(c.recs.size(), 1, 3000);
        QCOMPARE(c.recs[0].ErrCode, uint32_t(prOK));
        QCOMPARE(c.recs[0].Answer.ToByteArray(), echoRegister(readRequest(7, 42).ToByteArray()));
        // A converter port names its results by address and UDP port, not by COM number.
        QCOMPARE(c.recs[0].Port, QStringLiteral("127.0.0.2:%1").arg(udp));

        silent = true; // three attempts, each waiting the converter's time
        QVERIFY(port.SendCmd(readRequest(7, 43), 7));
        QTRY_COMPARE_WITH_TIMEOUT(c.recs.size(), 2, 5000);
        QCOMPARE(c.recs[1].ErrCode, uint32_t(prNoAnswer));
        // Three attempts of 100 ms each give at least 300 ms.
        QVERIFY2(c.recs[1].Time >= 300, qPrintable(QString::number(c.recs[1].Time)));
        // Four datagrams: one for the first request and three attempts for the silent one.
        QCOMPARE(peer.Datagrams(), 4);
        QVERIFY(c.allOnMainThread);
    }

    // Two converters on one UDP port, each behind its own port, polled at the same time:
    // every answer reaches the port whose converter sent it.
    void convertersShareAPort() {
        const int udp = testutil::FreeUdpPort();
        QVERIFY(udp > 0);
        // Both peers bind the same UDP port on two loopback addresses, so the port has to tell
        // answers apart by sender.
        UdpPeer a(udp, echoRegister, "127.0.0.2"), b(udp, echoRegister, "127.0.0.3");
        QVERIFY(a.Bound() && b.Bound());
        Collector ca, cb;
        TzFreePort pa, pb;
        toConverter(pa, "127.0.0.2", udp, 300, ca);
        toConverter(pb, "127.0.0.3", udp, 300, cb);
        QVERIFY(pa.Start() && pb.Start());
        constexpr int n = 6;
        for (int reg = 1; reg <= n; ++reg) {
            // The requests alternate between the two ports, so both converters are polled at the
            // same time.
            QVERIFY(pa.SendCmd(readRequest(1, reg), 1));
            QVERIFY(pb.SendCmd(readRequest(2, 100 + reg), 2));
        }
        QTRY_VERIFY_WITH_TIMEOUT(ca.recs.size() == n && cb.recs.size() == n, 10000);
        for (int i = 0; i < n; ++i) {
            QCOMPARE(ca.recs[i].ErrCode, uint32_t(prOK));
            QCOMPARE(ca.recs[i].Answer.ToByteArray(), echoRegister(readRequest(1, i + 1).ToByteArray()));
            QCOMPARE(cb.recs[i].ErrCode, uint32_t(prOK));
            QCOMPARE(cb.recs[i].Answer.ToByteArray(), echoRegister(readRequest(2, 101 + i).ToByteArray()));
        }
    }

    // The datagram numbering goes on across starts of a port: FFFF only for the very first.
    void numberingSurvivesRestarts() {
        const int udp = testutil::FreeUdpPort();
        QVERIFY(udp > 0);
        UdpPeer peer(udp, echoRegister);
        QVERIFY(peer.Bound());
        Collector c;
        TzFreePort port;
        toConverter(port, "127.0.0.2", udp, 300, c);
        // Each round starts the port, runs one exchange and stops again; registers 0 to 2 are
        // read.
        for (int round = 0; round < 3; ++round) {
            QVERIFY(port.Start());
            QVERIFY(port.SendCmd(readRequest(1, round), 1));
            QTRY_COMPARE_WITH_TIMEOUT(c.recs.size(), round + 1, 3000);
            QCOMPARE(c.recs[round].ErrCode, uint32_t(prOK));
            QVERIFY(port.Stop());
        }
        // Only the first datagram carries 0xFFFF; after it the numbering goes on from 0 and is not
        // reset by a restart.
        QCOMPARE(peer.Numbers(), (QList<int>{0xFFFF, 0, 1}));
    }

private:
    // The map file is created inside this directory, which is removed along with the test object.
    QTemporaryDir fMapDir;
};

// The GUI-less main creates the QCoreApplication whose thread the Collector compares against.
QTEST_GUILESS_MAIN(TestFreePort)
#include "tst_freeport.moc"
