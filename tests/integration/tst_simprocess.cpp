// dorvik-sim as a program: identity and writes through a third-party master (mbpoll) on
// its pseudo-terminal, the converter datagrams and the wire time, the command line, the
// link's life and a stop by signal.

#include "../common/TestUtil.h"
#include "SimProcess.h"
#include "core/modbus/ModbusFrame.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <poll.h>

namespace {

// Appends the Modbus CRC to the hex bytes, low byte first as RTU frames carry it, so "09 04 90 00
// 00 06" becomes an eight-byte request.
QByteArray crcFrame(const char *hexBytes) {
    QByteArray f = testutil::hex(hexBytes);
    const uint16_t crc = ModbusCRC16(f);
    return f.append(char(crc & 0xFF)).append(char(crc >> 8));
}

// Reads (values empty) or writes through mbpoll; returns its output, or an empty string
// when mbpoll failed to run.
struct Mbpoll {
    // Stays -1 when mbpoll did not finish within ten seconds, so a caller's check for exit code 0
    // fails with an empty message.
    int exitCode = -1;
    QString output;
};

// With -0 the references are zero-based, -1 polls once and -o 2 sets mbpoll's time-out. -c is
// added only for reads, and written values follow the link as extra arguments.
Mbpoll mbpoll(const QString &link, int addr, int table, int ref, int count, const QStringList &values = {}) {
    QProcess p;
    QStringList args{
        QStringLiteral("-m"), QStringLiteral("rtu"),  QStringLiteral("-a"), QString::number(addr),
        QStringLiteral("-b"), QStringLiteral("9600"), QStringLiteral("-P"), QStringLiteral("none"),
        QStringLiteral("-t"), QString::number(table), QStringLiteral("-0"), QStringLiteral("-r"),
        QString::number(ref), QStringLiteral("-1"),   QStringLiteral("-o"), QStringLiteral("2")};
    if (values.isEmpty()) args << QStringLiteral("-c") << QString::number(count);
    args << link << values;
    p.start(QStringLiteral("mbpoll"), args);
    Mbpoll r;
    // On a time-out the process is killed and the default result is returned, without reading any
    // output.
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(2000);
        return r;
    }
    r.exitCode = p.exitCode();
    // Standard output and standard error are joined, so texts such as "Illegal data address" are
    // found on whichever stream mbpoll uses.
    r.output = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
    return r;
}

// "[36864]: 	62" lines of an mbpoll read, in order.
QList<int> values(const QString &out) {
    // Only capture 2, the value, is kept, so the list follows the order of the lines; negative
    // values also match.
    static const QRegularExpression line(QStringLiteral(R"(\[(\d+)\]:\s+(-?\d+))"));
    QList<int> v;
    for (auto it = line.globalMatch(out); it.hasNext();)
        v << it.next().captured(2).toInt();
    return v;
}

// CPU time (user + system) a process has used, in clock ticks.
long cpuTicks(qint64 pid) {
    // Returns -1 when the process has gone and its stat file cannot be opened.
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray stat = f.readAll();
    // The command name in parentheses may contain spaces, so parsing starts two bytes past the
    // last ')'. The state field becomes index 0, which puts utime and stime at indices 11 and 12.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLong() + fields[12].toLong() : -1; // utime, stime
}

// Addresses 1 to 5 hold one of each type; the data rows below address them by these numbers on the
// one shared simulator.
const QStringList AllTypes{QStringLiteral("--device=1:Q500_GW_131"), QStringLiteral("--device=2:Q500_GW_200"),
                           QStringLiteral("--device=3:T240_X4"), QStringLiteral("--device=4:T340_RZ_0010"),
                           QStringLiteral("--device=5:T340_RZ_1020")};

} // namespace

class TestSimProcess : public QObject {
    Q_OBJECT
private slots:
    // The link lives in the temporary directory, so the simulator creates it there and removes it
    // again.
    void initTestCase() {
        fLink = fDir.filePath(QStringLiteral("tty"));
        fSim = std::make_unique<SimProcess>(QStringList{QStringLiteral("--serial"), fLink} + AllTypes, 1);
        QVERIFY2(fSim->Ready(), fSim->Errors().constData());
        // Only the mbpoll tests skip when the tool is missing; the other tests talk to the
        // simulator directly.
        fHaveMbpoll = !QStandardPaths::findExecutable(QStringLiteral("mbpoll")).isEmpty();
    }
    void cleanupTestCase() {
        // QFileInfo::exists follows the link, so isSymLink is what shows the link itself was
        // removed.
        QCOMPARE(fSim->Stop(), 0);
        QVERIFY(!QFileInfo(fLink).isSymLink());
    }

    // The identity each type defines, read by a master that is not ours.
    void mbpollReadsIdentity_data() {
        QTest::addColumn<int>("addr");
        QTest::addColumn<int>("table"); // mbpoll -t: 3 input registers, 4 holding registers
        QTest::addColumn<int>("ref");
        QTest::addColumn<QList<int>>("expected");
        // The references are zero-based because mbpoll gets -0, and table 4 reads holding
        // registers.
        QTest::newRow("Q500-GW 1.31") << 1 << 4 << 46152 << QList<int>{500, 131};
        QTest::newRow("Q500-GW 2.00") << 2 << 4 << 46152 << QList<int>{500, 200};
        QTest::newRow("T240-X4") << 3 << 3 << 36864 << QList<int>{62, 3, 0x00D0, 0x240A, 0x0103, 104};
        QTest::newRow("T340-RZ-0010") << 4 << 3 << 36864 << QList<int>{73, 2, 0x00D0, 0x3400, 0x0104, 102};
        QTest::newRow("T340-RZ-1020") << 5 << 3 << 36864 << QList<int>{74, 2, 0x00D0, 0x3410, 0x0105, 101};
    }
    void mbpollReadsIdentity() {
        QFETCH(int, addr);
        QFETCH(int, table);
        QFETCH(int, ref);
        QFETCH(QList<int>, expected);
        if (!fHaveMbpoll) QSKIP("mbpoll is not installed");
        // The count equals the length of the expected list, so exactly those registers are read.
        const Mbpoll r = mbpoll(fLink, addr, table, ref, int(expected.size()));
        QVERIFY2(r.exitCode == 0, qPrintable(r.output));
        QCOMPARE(values(r.output), expected);
    }

    // A write through mbpoll, then a read of the register it shows in.
    void mbpollWritesReadBack_data() {
        QTest::addColumn<int>("addr");
        QTest::addColumn<int>("table");
        QTest::addColumn<int>("ref");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("readTable");
        QTest::addColumn<int>("readRef");
        QTest::addColumn<QList<int>>("expected");
        // All rows write to the simulator shared by the whole test case, so a row's write is still
        // in place for the rows after it.
        QTest::newRow("T240-X4 network time-out") << 3 << 4 << 28680 << 42 << 4 << 28680 << QList<int>{42};
        QTest::newRow("T340-RZ-0010 outputs word") << 4 << 4 << 60016 << 4 << 0 << 4352 << QList<int>{1};
        QTest::newRow("T340-RZ-1020 output 2 coil") << 5 << 0 << 4224 << 1 << 4 << 60062 << QList<int>{2};
        QTest::newRow("Q500-GW relay 5")
            << 1 << 0 << 10004 << 1 << 0 << 10000 << QList<int>{1, 0, 0, 0, 1, 0, 0, 0};
    }
    void mbpollWritesReadBack() {
        QFETCH(int, addr);
        QFETCH(int, table);
        QFETCH(int, ref);
        QFETCH(int, value);
        QFETCH(int, readTable);
        QFETCH(int, readRef);
        QFETCH(QList<int>, expected);
        if (!fHaveMbpoll) QSKIP("mbpoll is not installed");
        // The count of 1 is ignored for a write, because mbpoll only gets -c when there are no
        // values.
        const Mbpoll w = mbpoll(fLink, addr, table, ref, 1, {QString::number(value)});
        QVERIFY2(w.exitCode == 0, qPrintable(w.output));
        const Mbpoll r = mbpoll(fLink, addr, readTable, readRef, int(expected.size()));
        QVERIFY2(r.exitCode == 0, qPrintable(r.output));
        QCOMPARE(values(r.output), expected);
    }

    void mbpollSeesExceptions() {
        if (!fHaveMbpoll) QSKIP("mbpoll is not installed");
        // The test needs both a non-zero exit and the exception text, so a time-out or a missing
        // device cannot pass.
        const Mbpoll r = mbpoll(fLink, 3, 4, 100, 1); // a T240-X4 has no holding register 100
        QVERIFY(r.exitCode != 0);
        QVERIFY2(r.output.contains(QStringLiteral("Illegal data address")), qPrintable(r.output));
    }

    // Datagrams behind the converter: the sequence number comes back, answers leave after
    // the wire time and the answer delay, datagrams that are not requests get nothing.
    void converterDatagrams() {
        const int port = testutil::FreeUdpPort();
        SimProcess sim({QStringLiteral("--udp"), QStringLiteral("127.0.0.2:%1").arg(port),
                        QStringLiteral("--device=9:T240_X4"), QStringLiteral("--baud=1200"),
                        QStringLiteral("--format=8N1"), QStringLiteral("--answer-delay=100")},
                       1);
        QVERIFY2(sim.Ready(), sim.Errors().constData());
        // The ready line names the address and port the simulator bound.
        QVERIFY(sim.Output().contains(QByteArray("udp 127.0.0.2:") + QByteArray::number(port) + " ready"));

        // The socket is never bound; the first sendto gives it a port, and the answer comes back
        // to that port.
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        to.sin_addr.s_addr = inet_addr("127.0.0.2");
        auto receive = [&](int waitMs, QElapsedTimer *t) {
            pollfd p{fd, POLLIN, 0};
            // Datagrams longer than 300 bytes are cut short. A failed recv returns -1, which is
            // clamped to an empty result.
            QByteArray d(300, '\0');
            if (::poll(&p, 1, waitMs) != 1) return QByteArray();
            if (t) t->restart();
            const ssize_t n = ::recv(fd, d.data(), size_t(d.size()), 0);
            return d.left(int(std::max<ssize_t>(n, 0)));
        };
        const QByteArray request = crcFrame("09 04 90 00 00 06");
        // This datagram differs from the accepted one only in its header, and it must get no reply
        // within 400 ms.
        QByteArray notARequest = testutil::hex("10 08 00 01 12") + request;
        ::sendto(fd, notARequest.constData(), size_t(notARequest.size()), 0,
                 reinterpret_cast<sockaddr *>(&to), sizeof to);
        QVERIFY(receive(400, nullptr).isEmpty());

        const QByteArray datagram = testutil::hex("10 08 AB CD 10") + request;
        QElapsedTimer sent;
        // The timer starts before sendto, so the measured time includes the wire time and the
        // answer delay.
        sent.start();
        ::sendto(fd, datagram.constData(), size_t(datagram.size()), 0, reinterpret_cast<sockaddr *>(&to),
                 sizeof to);
        const QByteArray answer = receive(3000, nullptr);
        const qint64 took = sent.elapsed();
        ::close(fd);
        // The request is 8 bytes and the answer 17 (address, function, count, 12 data bytes, 2 CRC
        // bytes); these are the counts the timing check below relies on.
        const QByteArray frame = crcFrame("09 04 0C 00 3E 00 03 00 D0 24 0A 01 09 00 68");
        QCOMPARE(answer.toHex(' '), (testutil::hex("10 11 AB CD 10") + frame).toHex(' '));
        // (8 + 17) characters of 10 bits at 1200 baud: 208 ms on the wire, then 100 ms.
        QVERIFY2(took >= 308, qPrintable(QString::number(took)));
    }

    void commandLine_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("message"); // in stdout for --help, else in stderr
        QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0
                              << QByteArray("--fault <KIND:RATE>");
        QTest::newRow("unknown type")
            << QStringList{QStringLiteral("--device=1:X"), QStringLiteral("--serial=x")} << 2
            << QByteArray("unknown type X");
        QTest::newRow("no transport")
            << QStringList{QStringLiteral("--device=1:T240_X4")} << 2 << QByteArray("no transport");
        QTest::newRow("converter fault off loopback")
            << QStringList{QStringLiteral("--device=1:T240_X4"), QStringLiteral("--udp=10.1.2.3:4001"),
                           QStringLiteral("--fault=wrongsender:0.5")}
            << 2 << QByteArray("loopback");
        QTest::newRow("missing fault script")
            << QStringList{QStringLiteral("--device=1:T240_X4"), QStringLiteral("--serial=x"),
                           QStringLiteral("--fault-script=/nonexistent/faults")}
            << 2 << QByteArray("cannot read /nonexistent/faults");
    }
    void commandLine() {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, message);
        QProcess p;
        // DORVIK_SIM is the path to the simulator program under test.
        p.start(QStringLiteral(DORVIK_SIM), args);
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.exitCode(), exitCode);
        // For --help the message is expected on standard output, for errors on standard error.
        const QByteArray text = exitCode == 0 ? p.readAllStandardOutput() : p.readAllStandardError();
        QVERIFY2(text.contains(message), text.constData());
    }

    // A stale link is replaced; with no client the simulator sleeps instead of spinning;
    // a signal stops it and removes the link; a file at the link's place is never touched.
    void linkLifeAndStop() {
        const QString link = fDir.filePath(QStringLiteral("stale"));
        // The link points at a file that does not exist, so it starts out dangling, like a stale
        // link from an earlier run.
        QVERIFY(QFile::link(fDir.filePath(QStringLiteral("gone")), link));
        SimProcess sim({QStringLiteral("--serial"), link, QStringLiteral("--device=1:T340_RZ_0010")}, 1);
        QVERIFY2(sim.Ready(), sim.Errors().constData());
        // The stale target has been replaced by the simulator's pseudo-terminal.
        QVERIFY(QFileInfo(link).symLinkTarget().startsWith(QStringLiteral("/dev/pts/")));

        // Both readings are taken 1.5 s apart, and the simulator must use less than half a second
        // of CPU in between. At 100 ticks per second that limit is 50 ticks.
        const long before = cpuTicks(sim.Pid());
        QTest::qSleep(1500);
        const long used = cpuTicks(sim.Pid()) - before;
        QVERIFY(before >= 0);
        QVERIFY2(used < sysconf(_SC_CLK_TCK) / 2, qPrintable(QString::number(used)));

        QCOMPARE(sim.Stop(), 0);
        // exists() follows links, so a dangling link would pass it; isSymLink covers that case.
        QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());
        QVERIFY(sim.Errors().contains("stopping"));

        const QString file = fDir.filePath(QStringLiteral("file"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep");
        f.close();
        // A regular file sits at the link's place, so the simulator must refuse it, exit with 1
        // and leave the file's contents as they were.
        SimProcess refused({QStringLiteral("--serial"), file, QStringLiteral("--device=1:T340_RZ_0010")}, 1);
        QVERIFY(!refused.Ready());
        QCOMPARE(refused.Stop(), 1);
        QVERIFY(refused.Errors().contains("not a symbolic link"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("keep"));
    }

private:
    // Holds the shared link and the files of linkLifeAndStop; all of them are removed with the
    // directory.
    QTemporaryDir fDir;
    QString fLink;
    // Created in initTestCase, so every row shares one simulator; cleanupTestCase stops it.
    std::unique_ptr<SimProcess> fSim;
    bool fHaveMbpoll = false;
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSimProcess)
#include "tst_simprocess.moc"
