// A project polled end to end: a serial line to a libmodbus slave on a pty pair, and an
// Ethernet line to a converter (a UDP bridge on 127.0.0.2) in front of another slave.
// Also the headless program on the same peers.

#include "../common/TestUtil.h"
#include "core/devices/BuiltinDeviceTypes.h"
#include "core/port/TzPortMap.h"
#include "core/project/TzProject.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <poll.h>
#include <termios.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace {

const char *const Q500_200 = "BAB3EE7B-41AA-4C48-A780-500E3DFDA7A2";
// COM number of the project's serial line; it appears as com="211" in the XML, in the port-map
// override "COM211=<pty path>" and as the bare "211" expected in a serial tag's reply Port.
constexpr int Com = 211;

// A libmodbus slave on the device end of a pty pair.
class Slave {
public:
    // Starts the slave program on the given pty end at 115200 baud; the tests QVERIFY Ready()
    // before relying on it.
    Slave(const QString &path, int addr) {
        fProc.start(QStringLiteral(DORVIK_MODBUS_SLAVE),
                    {QStringLiteral("--device"), path, QStringLiteral("--addr"), QString::number(addr),
                     QStringLiteral("--baud"), QStringLiteral("115200")});
        // Only the first chunk of stdout that arrives within 5 s is read, so "ready" must be in
        // it; a slave that fails to start, stays silent or prints something else first leaves
        // fReady false.
        fReady = fProc.waitForReadyRead(5000) && fProc.readAllStandardOutput().contains("ready");
    }
    ~Slave() { Stop(); }
    bool Ready() const { return fReady; }
    // Asks the process to end, kills it if it has not finished within 3 s, then waits again to
    // reap it. It returns at once when nothing runs, so the destructor after an explicit Stop()
    // does nothing more.
    void Stop() {
        if (fProc.state() == QProcess::NotRunning) return;
        fProc.terminate();
        if (!fProc.waitForFinished(3000)) fProc.kill();
        fProc.waitForFinished(3000);
    }

private:
    QProcess fProc;
    bool fReady = false;
};

// How a converter numbers its answers: echoing the request's number, always 0000, or with
// a count of its own.
enum class BridgeNumbers { Echo, Zero, Own };

// A converter: unwraps datagrams on 127.0.0.2:port onto a serial line and wraps the
// answers, numbered as `numbers` says.
class UdpBridge {
public:
    // fOk is true only if both the bind and the open succeed, yet the worker thread starts either
    // way, and the destructor joins it and closes the socket in every case.
    UdpBridge(int port, const QString &serial, BridgeNumbers numbers = BridgeNumbers::Echo)
        : fNumbers(numbers) {
        fUdp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fUdp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = inet_addr("127.0.0.2");
        fOk = ::bind(fUdp, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        // O_NOCTTY keeps the pty from becoming the test's controlling terminal; O_NONBLOCK lets
        // run() read whatever poll reported without blocking.
        fTty = ::open(serial.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios t{};
        // cfmakeraw turns off echo, line editing and CR/LF translation, so the binary frames pass
        // the pty byte for byte.
        if (fTty >= 0 && ::tcgetattr(fTty, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(fTty, TCSANOW, &t);
        }
        fOk = fOk && fTty >= 0;
        fThread = std::thread([this] { run(); });
    }
    // Setting fStop ends run() within one 20 ms poll; the join comes before the closes so the
    // worker never touches a closed descriptor.
    ~UdpBridge() {
        fStop = true;
        fThread.join();
        ::close(fUdp);
        if (fTty >= 0) ::close(fTty);
    }
    bool Ok() const { return fOk; }

private:
    // Each pass waits up to 20 ms for a datagram so fStop is seen often, writes the payload after
    // its 5-byte header to the serial line, gathers the reply and sends it, with a new 5-byte
    // header, back to the sender's address.
    void run() {
        while (!fStop) {
            pollfd p{fUdp, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char dg[300];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fUdp, dg, sizeof dg, 0, reinterpret_cast<sockaddr *>(&from), &len);
            // A datagram of 5 bytes or fewer has no payload and is dropped; so is one whose
            // payload is not written whole, and the client then gets no answer. A 13-byte datagram
            // writes the 8 bytes from dg[5] on.
            if (n < 6 || ::write(fTty, dg + 5, size_t(n - 5)) != n - 5) continue;
            QByteArray answer;
            // idle counts empty 20 ms polls only while nothing has arrived, so 15 of them give 300
            // ms; any read resets it, and after the first byte the first empty poll ends the
            // reply.
            for (int idle = 0;
                 idle < 15 && !fStop;) { // up to 300 ms for the first byte, then a 20 ms gap ends it
                pollfd q{fTty, POLLIN, 0};
                char buf[300];
                if (::poll(&q, 1, 20) > 0 && (q.revents & POLLIN)) {
                    const ssize_t r = ::read(fTty, buf, sizeof buf);
                    if (r > 0) answer.append(buf, int(r));
                    idle = 0;
                } else if (!answer.isEmpty()) {
                    break;
                } else {
                    ++idle;
                }
            }
            // With no reply the request is answered with nothing, which the client sees as a
            // timeout.
            if (answer.isEmpty()) continue;
            QByteArray out;
            // Bytes 2 and 3 of the request header are its number; Echo copies them into the answer
            // unchanged.
            char hi = dg[2], lo = dg[3];
            if (fNumbers != BridgeNumbers::Echo) {
                // Zero always sends 00 00; Own sends fOwn and then increments it, so the first
                // answer carries 01 00 and the next 01 01, wrapping from FFFF to 0000 in uint16_t.
                const uint16_t number = fNumbers == BridgeNumbers::Zero ? 0 : fOwn++;
                hi = char(number >> 8);
                lo = char(number & 0xFF);
            }
            // The header is 0x10, the reply length as one byte, the number's high and low bytes,
            // then 0x10; an 8-byte reply goes out as 10 08 hi lo 10 plus those 8 bytes, 13 in all.
            out.append(char(0x10)).append(char(answer.size())).append(hi).append(lo).append(char(0x10));
            out.append(answer);
            ::sendto(fUdp, out.constData(), size_t(out.size()), 0, reinterpret_cast<sockaddr *>(&from), len);
        }
    }
    // Fixed at construction and only read by the worker thread.
    const BridgeNumbers fNumbers;
    // Used only in Own mode and only by the worker thread, so it needs no lock.
    uint16_t fOwn = 0x0100;
    int fUdp = -1, fTty = -1;
    bool fOk = false;
    // Atomic because the destructor writes it on the test's thread while run() reads it on the
    // worker.
    std::atomic<bool> fStop{false};
    std::thread fThread;
};

// Builds one serial line (com, 115200 8N1) holding device 5 with two explicit tags, "own" at
// register 100 and "beyond" at 65535, followed by the caller's ready-made line text. The
// two-argument arg() fills %2 and %3 in one pass, so no marker inside the inserted line text is
// substituted again.
QByteArray projectXml(const QString &ethernetLine) {
    return QStringLiteral(R"(<?xml version="1.0"?>
<project><title>end to end</title><timestamp>now</timestamp><lines>
  <line enabled="1" type="3" com="%1" baudrate="115200" format="8N1">
    <device enabled="1" name="Q500" addr="5" freq="1000" events="0" guid="%2">
      <tag id="100" reg="100" name="own" regtype="3" valtype="2" order="21" segsize="1" offset="0" datasize="2" datatype="18" read="3" write="6"/>
      <tag id="65535" reg="65535" name="beyond" regular="1" regtype="3" valtype="3" order="4321" segsize="2" offset="0" datasize="4" datatype="19" read="3" write="0"/>
    </device>
  </line>
  %3
</lines></project>
)")
        .arg(Com)
        .arg(QString::fromLatin1(Q500_200), ethernetLine)
        .toUtf8();
}

// QVERIFY and QCOMPARE return only from this helper: a failure is recorded, but the caller goes on
// with a missing or short file.
void writeFile(const QString &path, const QByteArray &data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(data), data.size());
}

} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT
private slots:
    // Device types are registered before any project is loaded, and the port map points into the
    // temporary folder so no test reads or writes the user's map.
    void initTestCase() {
        RegisterBuiltinDeviceTypes();
        TzPortMap::Instance().SetFileName(fDir.filePath(QStringLiteral("serialports.ini")));
    }

    // In each pty pair the A end goes to the program side (the project's serial line, or the
    // bridge) and the B end to a slave: slave 5 directly, slave 6 behind the bridge.
    void pollsSerialAndEthernetLines() {
        testutil::PtyPair serial, behindConverter;
        if (!serial.Ready() || !behindConverter.Ready()) QSKIP("socat is not available");
        Slave s5(serial.B(), 5), s6(behindConverter.B(), 6);
        QVERIFY(s5.Ready() && s6.Ready());
        const int udp = testutil::FreeUdpPort();
        UdpBridge bridge(udp, behindConverter.A());
        QVERIFY(bridge.Ok());
        // The override makes the serial line's COM211 open the pty end instead of a real port.
        QVERIFY(TzPortMap::Instance().AddOverride(QStringLiteral("COM%1=%2").arg(Com).arg(serial.A())));

        const QString file = fDir.filePath(QStringLiteral("e2e.xml"));
        writeFile(file, projectXml(QStringLiteral(
                                       R"(<line enabled="1" type="3" host="127.0.0.2" port="%1" timeout="300">
            <device enabled="1" name="Q500" addr="6" freq="1000" events="0" guid="%2"/></line>)")
                                       .arg(udp)
                                       .arg(QString::fromLatin1(Q500_200))));
        TzProject project;
        QVERIFY2(project.LoadFromXML(file), qPrintable(project.LastError()));
        // Every line must start; on failure the message is the port's own open error.
        for (const auto &l : project.Lines())
            QVERIFY2(l->LineStart(), qPrintable(l->FreePort()->OpenErrorText()));
        // Lines()[0] is the serial line and [1] the Ethernet line, in the order they stand in the
        // file.
        TzDevice *d5 = project.Lines()[0]->FindDevice(5);
        TzDevice *d6 = project.Lines()[1]->FindDevice(6);
        QVERIFY(d5 && d6);

        // Regular template tags reach quality 192 with the slaves' values.
        for (TzDevice *d : {d5, d6}) {
            // The expectation is that each of these registers holds its own number, so tag 46160
            // reads as 46160.0 and its answer text as "46160".
            for (int reg : {46160, 46161, 46162}) {
                TzTag *t = d->GetTagByID(reg);
                QTRY_COMPARE_WITH_TIMEOUT(int(t->Quality()), 192, 5000);
                QCOMPARE(t->Value(), float(reg));
                QCOMPARE(t->ReqAns().Value, QString::number(reg));
            }
            // 255 coils pack into 32 bytes (31 full bytes and 7 bits); the last byte holds only 7
            // coils, so its top bit stays clear, as in 0x2A.
            TzTag *relays = d->GetTagByID(103000); // 255 coils, raw
            QTRY_COMPARE_WITH_TIMEOUT(int(relays->Quality()), 192, 5000);
            QCOMPARE(relays->Data().size(), 32);
            QCOMPARE(uint8_t(relays->Data()[0]), uint8_t(0xAA));
            QCOMPARE(uint8_t(relays->Data()[31]), uint8_t(0x2A));
            // Data() holds the raw answer bytes, compared here as hex.
            QCOMPARE(d->GetTagByID(46152)->Data(), QByteArray::fromHex("B448B449"));
            QCOMPARE(d->Status, dsGood);
        }
        // A reply's Port names host and port for the Ethernet line, while the serial line's is the
        // bare COM number.
        QCOMPARE(d6->GetTagByID(46160)->ReqAns().Port, QStringLiteral("127.0.0.2:%1").arg(udp));
        QCOMPARE(d5->GetTagByID(46160)->ReqAns().Port, QString::number(Com));

        // A register the slave does not have: exception 2.
        TzTag *beyond = d5->GetTagByID(65535);
        // A Modbus exception leaves the tag at quality 0 with ModbusError set, its answer text
        // carrying the exception code.
        QTRY_COMPARE_WITH_TIMEOUT(int(beyond->Quality()), 0, 5000);
        QVERIFY(beyond->ModbusError);
        QCOMPARE(beyond->ReqAns().Value, QStringLiteral("ErrCode: 02h"));

        // A write changes the slave's register; reading it back shows the new value.
        d5->SetRegByID(100, 777, true);
        // The write must get an answer with error code 0 before the read-back is requested, so the
        // value seen afterwards comes from the slave and not from the write itself.
        QTRY_VERIFY_WITH_TIMEOUT(d5->GetTagByID(100)->ReqAns().HasAnswer, 5000);
        QCOMPARE(d5->GetTagByID(100)->ReqAns().ErrCode, 0);
        QVERIFY(d5->GetRegByID(100, true));
        QTRY_COMPARE_WITH_TIMEOUT(d5->GetTagByID(100)->Value(), 777.0f, 5000);
        QCOMPARE(int(d5->GetTagByID(100)->Quality()), 192);

        // The slave stops: the next cycles time out.
        s5.Stop();
        TzTag *t = d5->GetTagByID(46160);
        // After the slave stops, requests to device 5 go unanswered until the tag reports a
        // timeout.
        QTRY_VERIFY_WITH_TIMEOUT(t->TimeoutError, 6000);
        QCOMPARE(int(t->Quality()), 0);
        QCOMPARE(t->Value(), 46160.0f);                       // the last value is kept
        // A timeout on one line leaves the other line's tags good.
        QCOMPARE(int(d6->GetTagByID(46160)->Quality()), 192); // the other line goes on
    }

    // Behind a converter that never echoes the datagram number, every polled tag is good
    // and no exchange fails.
    void converterThatDoesNotEcho_data() {
        // The column holds an int, cast back to BridgeNumbers in the test, so the enum needs no
        // metatype registration.
        QTest::addColumn<int>("numbers");
        QTest::newRow("always 0000") << int(BridgeNumbers::Zero);
        QTest::newRow("a count of its own") << int(BridgeNumbers::Own);
    }
    void converterThatDoesNotEcho() {
        QFETCH(int, numbers);
        testutil::PtyPair behindConverter;
        if (!behindConverter.Ready()) QSKIP("socat is not available");
        Slave slave(behindConverter.B(), 6);
        QVERIFY(slave.Ready());
        const int udp = testutil::FreeUdpPort();
        UdpBridge bridge(udp, behindConverter.A(), BridgeNumbers(numbers));
        QVERIFY(bridge.Ok());
        const QString file = fDir.filePath(QStringLiteral("noecho.xml"));
        // freq="200" makes the device cycle more often than the 1000 used elsewhere, so enough
        // requests pile up sooner.
        writeFile(file, QStringLiteral(R"(<?xml version="1.0"?>
<project><title>no echo</title><timestamp>now</timestamp><lines>
  <line enabled="1" type="3" host="127.0.0.2" port="%1" timeout="300">
    <device enabled="1" name="Q500" addr="6" freq="200" events="0" guid="%2"/>
  </line></lines></project>
)")
                            .arg(udp)
                            .arg(QString::fromLatin1(Q500_200))
                            .toUtf8());
        TzProject project;
        QVERIFY2(project.LoadFromXML(file), qPrintable(project.LastError()));
        TzLine *line = project.Lines()[0].get();
        QVERIFY2(line->LineStart(), qPrintable(line->FreePort()->OpenErrorText()));
        TzDevice *d = line->FindDevice(6);
        QVERIFY(d);
        QList<TzTag *> polled;
        // The polled set is every tag that is both Regular and readable; only these are checked
        // for quality.
        for (const auto &t : d->TagList())
            if (t->Regular && t->CanRead()) polled << t.get(); // what the line polls
        QVERIFY(!polled.isEmpty());
        // Waits up to 15 s for at least five requests per polled tag, about five full cycles: 10
        // polled tags need 50 requests.
        QTRY_VERIFY_WITH_TIMEOUT(line->Stats().Requests >= uint64_t(5 * polled.size()), 15000);
        for (TzTag *t : polled)
            QVERIFY2(int(t->Quality()) == 192,
                     qPrintable(QStringLiteral("tag %1 quality %2").arg(t->ID()).arg(int(t->Quality()))));
        QCOMPARE(d->GetTagByID(46160)->Value(), 46160.0f);
        const TzLineStats &st = line->Stats();
        // Mismatches must stay 0 as well, so answers numbered 0000 or with the converter's own
        // count are still accepted.
        QCOMPARE((QList<uint64_t>{st.Timeouts, st.Mismatches, st.Checksums, st.PortErrors}),
                 (QList<uint64_t>{0, 0, 0, 0}));
        QCOMPARE(d->Status, dsGood);
        QVERIFY(line->LineStop());
    }

    // Runs the headless program on the serial line alone: an empty string leaves %3 empty, and the
    // COM mapping is given with --port instead of through the port map.
    void headlessProgram() {
        testutil::PtyPair serial;
        if (!serial.Ready()) QSKIP("socat is not available");
        Slave s5(serial.B(), 5);
        QVERIFY(s5.Ready());
        const QString file = fDir.filePath(QStringLiteral("headless.xml"));
        writeFile(file, projectXml(QString()));

        QProcess dorvik;
        dorvik.setProcessChannelMode(QProcess::SeparateChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The program's data folder is redirected into the temporary folder.
        env.insert(QStringLiteral("XDG_DATA_HOME"), fDir.filePath(QStringLiteral("data")));
        dorvik.setProcessEnvironment(env);
        dorvik.start(QStringLiteral(DORVIK_BIN),
                     {QStringLiteral("--headless"), QStringLiteral("--project"), file,
                      QStringLiteral("--port"), QStringLiteral("COM%1=%2").arg(Com).arg(serial.A()),
                      QStringLiteral("--summary"), QStringLiteral("1"), QStringLiteral("--http-port"),
                      QStringLiteral("0"), QStringLiteral("--http-listen"), QStringLiteral("127.0.0.1")});
        QVERIFY(dorvik.waitForStarted(5000));
        QByteArray err;
        QElapsedTimer t;
        t.start();
        // The pattern needs a count starting 1 to 9, so a summary of "polled tags: 0 good" does
        // not end the wait; after 8 s the checks below fail with the stderr gathered so far.
        while (t.elapsed() < 8000 && !QRegularExpression(QStringLiteral("polled tags: [1-9][0-9]* good"))
                                          .match(QString::fromUtf8(err))
                                          .hasMatch()) {
            dorvik.waitForReadyRead(200);
            err += dorvik.readAllStandardError();
        }
        QVERIFY2(err.contains("line COM211 started"), err.constData());
        QVERIFY2(err.contains(" good"), err.constData());
        // A hang-up (a closed terminal, a service manager's reload) neither ends nor re-reads.
        ::kill(pid_t(dorvik.processId()), SIGHUP);
        t.restart();
        while (t.elapsed() < 5000 && !err.contains("SIGHUP")) {
            dorvik.waitForReadyRead(200);
            err += dorvik.readAllStandardError();
        }
        QVERIFY2(err.contains("SIGHUP: nothing is re-read"), err.constData());
        QVERIFY(!dorvik.waitForFinished(300));
        ::kill(pid_t(dorvik.processId()), SIGTERM);
        QVERIFY(dorvik.waitForFinished(5000));
        err += dorvik.readAllStandardError();
        QCOMPARE(dorvik.exitStatus(), QProcess::NormalExit);
        QCOMPARE(dorvik.exitCode(), 0);
        QVERIFY2(err.trimmed().endsWith("dorvik: stopped"), err.constData());
    }

    // SIGTERM while the project is still loading stops the program in order, as it does
    // later: the lines are stopped, the summary is written, the exit code is 0.
    void headlessStopsOnSignalDuringStartUp() {
        QByteArray lines;
        const int port = testutil::FreeUdpPort();
        // 8 lines of 200 disabled devices give 1600 devices; all the lines share one port with a
        // 50 ms timeout.
        for (int l = 0; l < 8; ++l) { // 1600 devices of the largest template: loading takes a while
            lines += QStringLiteral(R"(<line enabled="1" type="3" host="127.0.0.2" port="%1" timeout="50">)")
                         .arg(port)
                         .toUtf8();
            for (int a = 1; a <= 200; ++a)
                lines +=
                    QStringLiteral(R"(<device enabled="0" name="T240-X4" addr="%1" freq="1000" events="0" )"
                                   R"(guid="501AA97A-6C8E-496B-A7CA-8B068DBDE92F"/>)")
                        .arg(a)
                        .toUtf8();
            lines += "</line>";
        }
        // This ninth line has no timeout, so the expected message says it was not loaded, and the
        // summary counts only the eight before it.
        lines += R"(<line enabled="1" type="3" host="127.0.0.2" port="1"/>)"; // said, not loaded
        const QString file = fDir.filePath(QStringLiteral("slowstart.xml"));
        // The whole document is one line with no XML declaration, which is why the expected
        // message places the unloaded line at ":1:".
        writeFile(file, "<project><title>slow start</title><lines>" + lines + "</lines></project>");

        QProcess dorvik;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), fDir.filePath(QStringLiteral("data")));
        dorvik.setProcessEnvironment(env);
        dorvik.start(QStringLiteral(DORVIK_BIN),
                     {QStringLiteral("--headless"), QStringLiteral("--project"), file,
                      QStringLiteral("--http-port"), QStringLiteral("0"), QStringLiteral("--http-listen"),
                      QStringLiteral("127.0.0.1")});
        QVERIFY(dorvik.waitForStarted(5000));
        QByteArray err;
        QElapsedTimer t;
        t.start();
        // Polling every 20 ms lets the signal go out as soon as the command server reports
        // listening, while the project may still be loading.
        while (t.elapsed() < 8000 && !err.contains("command server listening")) {
            dorvik.waitForReadyRead(20);
            err += dorvik.readAllStandardError();
        }
        QVERIFY2(err.contains("command server listening"), err.constData());
        ::kill(pid_t(dorvik.processId()), SIGTERM);
        // 20 s are allowed because stopping still goes through stopping the lines and writing the
        // summary.
        QVERIFY(dorvik.waitForFinished(20000));
        err += dorvik.readAllStandardError();
        QVERIFY2(dorvik.exitStatus() == QProcess::NormalExit && dorvik.exitCode() == 0, err.constData());
        QVERIFY2(err.contains("signal 15: stopping"), err.constData());
        QVERIFY2(err.contains("lines 0/8 connected"), err.constData());
        QVERIFY2(err.contains(
                     (file + QStringLiteral(":1: line without a valid \"timeout\" was not loaded")).toUtf8()),
                 err.constData());
        QVERIFY2(err.trimmed().endsWith("dorvik: stopped"), err.constData());
    }

    // Each row gives the arguments and a fragment expected on stderr; every row must end with exit
    // code 2.
    void headlessRefusesBadInput_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("missing project")
            << QStringList{QStringLiteral("--headless"), QStringLiteral("--project"),
                           QStringLiteral("/nonexistent/p.xml")}
            << QByteArray("cannot open the project: /nonexistent/p.xml: no such file");
        QTest::newRow("no project") << QStringList{QStringLiteral("--headless")}
                                    << QByteArray("needs --project");
        QTest::newRow("summary period beyond a day")
            << QStringList{QStringLiteral("--headless"), QStringLiteral("--project"), QStringLiteral("p.xml"),
                           QStringLiteral("--summary"), QStringLiteral("3000000")}
            << QByteArray("--summary seconds from 0 to 86400");
        QTest::newRow("bad port") << QStringList{QStringLiteral("--headless"), QStringLiteral("--port"),
                                                 QStringLiteral("COMx=/dev/null")}
                                  << QByteArray("expected COMn=PATH");
    }
    void headlessRefusesBadInput() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, message);
        QProcess dorvik;
        // Every row gets the same HTTP port and listen address as the other headless tests.
        dorvik.start(QStringLiteral(DORVIK_BIN),
                     args + QStringList{QStringLiteral("--http-port"), QStringLiteral("0"),
                                        QStringLiteral("--http-listen"), QStringLiteral("127.0.0.1")});
        QVERIFY(dorvik.waitForFinished(5000));
        QCOMPARE(dorvik.exitCode(), 2);
        const QByteArray err = dorvik.readAllStandardError();
        QVERIFY2(err.contains(message), err.constData());
    }

    void headlessRefusesBrokenProjectFile() {
        const QString file = fDir.filePath(QStringLiteral("broken.xml"));
        // The file breaks off inside a tag, so it is not well-formed XML and the program must
        // refuse it with exit code 2.
        writeFile(file, "<project><lines><line");
        QProcess dorvik;
        dorvik.start(QStringLiteral(DORVIK_BIN),
                     {QStringLiteral("--headless"), QStringLiteral("--project"), file,
                      QStringLiteral("--http-port"), QStringLiteral("0"), QStringLiteral("--http-listen"),
                      QStringLiteral("127.0.0.1")});
        QVERIFY(dorvik.waitForFinished(5000));
        QCOMPARE(dorvik.exitCode(), 2);
        QVERIFY(dorvik.readAllStandardError().contains("not well-formed XML"));
    }

    // What the headless program writes to stderr by default: its own lines and the warnings of
    // real failures (here an unreadable port map), each once; traces only when asked for.
    void headlessStderr_data() {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<bool>("traces");
        QTest::newRow("default") << QString() << false;
        QTest::newRow("traces on") << QStringLiteral("dorvik.*.debug=true") << true;
    }

    void headlessStderr() {
        QFETCH(QString, rules);
        QFETCH(bool, traces);
        // Each row gets its own folder, named from its data tag, so the rows share no files.
        const QString data =
            fDir.filePath(QStringLiteral("stderr-") + QLatin1StringView(QTest::currentDataTag()));
        // mkpath makes a folder where the port map file would be, so the path exists but cannot be
        // read as a file.
        QVERIFY(
            QDir().mkpath(data + QStringLiteral("/Sabrel/Dorvik/serialports.ini"))); // a folder: unreadable
        const QString file = data + QStringLiteral("/unmapped.xml");
        writeFile(file, R"(<?xml version="1.0"?>
<project><title>t</title><lines>
<line enabled="1" type="3" com="99" baudrate="19200" format="8N1"/>
</lines></project>
)");
        QProcess dorvik;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), data);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), data);
        // Inherited logging rules and message pattern are removed so the output depends only on
        // this row's rules.
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        env.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
        if (!rules.isEmpty()) env.insert(QStringLiteral("QT_LOGGING_RULES"), rules);
        dorvik.setProcessEnvironment(env);
        dorvik.start(QStringLiteral(DORVIK_BIN),
                     {QStringLiteral("--headless"), QStringLiteral("--project"), file,
                      QStringLiteral("--summary"), QStringLiteral("0"), QStringLiteral("--http-port"),
                      QStringLiteral("0"), QStringLiteral("--http-listen"), QStringLiteral("127.0.0.1")});
        QVERIFY(dorvik.waitForStarted(5000));
        QByteArray err;
        QElapsedTimer t;
        t.start();
        // COM99 has no mapping, so its line cannot start; the loop waits up to 8 s for that
        // message.
        while (t.elapsed() < 8000 && !err.contains("line COM99 did not start")) {
            dorvik.waitForReadyRead(200);
            err += dorvik.readAllStandardError();
        }
        ::kill(pid_t(dorvik.processId()), SIGTERM);
        QVERIFY(dorvik.waitForFinished(5000));
        err += dorvik.readAllStandardError();
        // The program's own message and the port-map warning must each appear exactly once.
        QCOMPARE(err.count("dorvik: line COM99 did not start"), 1);
        // With traces on only the program's prefixed line is counted, since the traces may repeat
        // "did not start".
        if (!traces) QCOMPARE(err.count("did not start"), 1); // the traces may tell it again
        QCOMPARE(err.count("cannot read the port map"), 1);
        QVERIFY2(err.contains("dorvik.port: cannot read the port map"), err.constData());
        QVERIFY2(err.contains("dorvik: line COM99 did not start: COM99 is not mapped to a device"),
                 err.constData());
        // The trace line "dorvik.port: start failed" must appear exactly when traces are turned
        // on.
        QCOMPARE(err.contains("dorvik.port: start failed"), traces);
    }

private:
    // Every file, port map and data folder of the tests lives here and is removed with the test
    // object.
    QTemporaryDir fDir;
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
