/*
 * Exercises TzSerialPort on pseudo-terminal pairs: opening with line settings and time-outs, later
 * reconfiguration, refused settings and failed opens with their codes and messages, opening by COM
 * number, and the read and write time-out rules. Each test builds its own testutil::PtyPair, opens
 * one or both ends with OpenPath, and checks return codes, GetCommState, LastErrorText and the
 * time QElapsedTimer measures. initTestCase gives the TzPortMap singleton a file inside a
 * temporary directory, and cleanup clears its overrides after every test function. Timing checks
 * accept up to 150 ms above the expected duration.
 */
#include "../common/TestUtil.h"
#include "core/port/TzPortMap.h"
#include "core/port/TzSerialPort.h"

#include <QElapsedTimer>
#include <QTest>

#include <thread>

#include <sys/stat.h>
#include <unistd.h>

// Registering both types with QMetaType lets the data functions put whole DCB and time-out structs
// into QTest columns and lets QFETCH copy them back out.
Q_DECLARE_METATYPE(TzDCB)
Q_DECLARE_METATYPE(TzTimeouts)

namespace {

// Bits of the Flags word compared against TzCommState::Flags; every state these tests read back
// carries fBinary, whether or not the DCB asked for it.
constexpr uint32_t fBinary = 0x0001, fOutxCtsFlow = 0x0004, fOutX = 0x0100, fInX = 0x0200;

// Sets only the four line parameters and leaves every other TzDCB field at its default. Parity and
// StopBits are codes, used as the row names read them: parity 0 none, 1 odd, 2 even, 3 mark; stop
// bits 0 one, 1 one and a half, 2 two.
TzDCB lineSettings(int baud, int size, int parity, int stop) {
    TzDCB d;
    d.BaudRate = baud;
    d.ByteSize = size;
    d.Parity = parity;
    d.StopBits = stop;
    return d;
}

// The read fields come from the arguments, in milliseconds; the write side is fixed at a 1000 ms
// constant with no per-byte part, so callers differ only in read behaviour.
TzTimeouts readTimeouts(int interval, int mult, int constant) {
    TzTimeouts t;
    t.ReadIntervalTimeout = interval;
    t.ReadTotalTimeoutMultiplier = mult;
    t.ReadTotalTimeoutConstant = constant;
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = 1000;
    return t;
}

// Writes `chunks` to `port` from another thread, waiting `gapMs` before each.
std::thread writeLater(TzSerialPort &port, QList<QByteArray> chunks, int gapMs) {
    // The lambda holds port by reference and chunks by value: the caller's list may go away at
    // once, but the port must outlive the thread, so the caller joins it before any check can
    // return.
    return std::thread([&port, chunks, gapMs] {
        for (const QByteArray &c : chunks) {
            // The pause comes before every chunk, the first included: with gapMs 250 the chunks
            // leave about 250 ms and 500 ms after the thread starts.
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
            port.Write(reinterpret_cast<const uint8_t *>(c.constData()), int(c.size()));
        }
    });
}

} // namespace

// TzSerialPort against pseudo-terminal pairs made by socat: "a" is the port under test,
// "b" the far end of the line.
class TestSerialPort : public QObject {
    Q_OBJECT

    QTemporaryDir fMapDir;

private slots:
    // PtyPair needs socat, so without it the whole class is skipped. The map file lives in
    // fMapDir, a temporary directory that exists as long as the test object.
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
            QSKIP("socat is not installed");
        TzPortMap::Instance().SetFileName(fMapDir.filePath(QStringLiteral("serialports.ini")));
    }
    // Runs after each test function, so the COM9 override added by openByComNumber cannot reach a
    // later test.
    void cleanup() { TzPortMap::Instance().ClearOverrides(); }

    // Each row gives the DCB to open with and the baud rate and stop-bit code GetCommState must
    // report; parity and data bits are not compared.
    void openApplies_data() {
        QTest::addColumn<TzDCB>("dcb");
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("stop");
        QTest::newRow("9600 8N1") << lineSettings(9600, 8, 0, 0) << 9600 << 0;
        QTest::newRow("19200 8N2") << lineSettings(19200, 8, 0, 2) << 19200 << 2;
        // Pseudo-terminals report 8 bits without parity whatever is set; the open must
        // still succeed.
        QTest::newRow("9600 8E1") << lineSettings(9600, 8, 2, 0) << 9600 << 0;
        QTest::newRow("115200 7O2") << lineSettings(115200, 7, 1, 2) << 115200 << 2;
        // Rates without a POSIX speed code: set through termios2.
        QTest::newRow("14400 8N1") << lineSettings(14400, 8, 0, 0) << 14400 << 0;
        QTest::newRow("28800 8N2") << lineSettings(28800, 8, 0, 2) << 28800 << 2;
        // An arbitrary rate: the test expects exactly 12345 back, not a neighbouring standard
        // rate.
        QTest::newRow("12345 8N1") << lineSettings(12345, 8, 0, 0) << 12345 << 0;
        // Only BaudRate is set; the remaining defaults must give stop code 0, as in the 8N1 rows.
        TzDCB baudOnly;
        baudOnly.BaudRate = 4800;
        QTest::newRow("baud only") << baudOnly << 4800 << 0;
    }
    // OpenPath returns 0 on success. After a good open the error text is empty, Flags is exactly
    // fBinary because lineSettings asks for no flow control, and the 200 ms read constant passed
    // in comes back through CommTimeouts.
    void openApplies() {
        QFETCH(TzDCB, dcb);
        QFETCH(int, baud);
        QFETCH(int, stop);
        testutil::PtyPair pty;
        QVERIFY(pty.Ready());
        TzSerialPort port;
        QCOMPARE(port.OpenPath(pty.A(), dcb, readTimeouts(50, 1, 200)), 0u);
        QVERIFY(port.IsActive());
        QCOMPARE(port.LastErrorText(), QString());
        TzCommState s;
        QVERIFY(port.GetCommState(s));
        QCOMPARE(s.BaudRate, baud);
        QCOMPARE(s.StopBits, stop);
        QCOMPARE(s.Flags, fBinary);
        QCOMPARE(port.CommTimeouts().ReadTotalTimeoutConstant, 200);
        QVERIFY(port.CloseInterface());
        QVERIFY(!port.IsActive());
        QVERIFY(port.CloseInterface()); // nothing open: still true
    }

    // Reconfigures an open port: flow flags, then OnlyMyFlags, then a refused stop-bit code, then
    // good and negative time-outs, and at the end every setter on a closed port.
    void laterChangesApply() {
        testutil::PtyPair pty;
        QVERIFY(pty.Ready());
        TzSerialPort port;
        QCOMPARE(port.OpenPath(pty.A(), lineSettings(9600, 8, 0, 0), TzTimeouts()), 0u);

        TzDCB flow;
        // flow leaves BaudRate at its default, yet the check below expects 9600 to survive this
        // call.
        flow.Flags = int(fOutxCtsFlow | fInX);
        flow.SetXonChar('Q');
        flow.XonLim = 77;
        QVERIFY(port.AssignDCB(flow));
        TzCommState s;
        QVERIFY(port.GetCommState(s));
        QCOMPARE(s.Flags, fBinary | fOutxCtsFlow | fInX);
        QCOMPARE(s.XonChar, 'Q');
        QCOMPARE(s.XonLim, 77);
        QCOMPARE(s.BaudRate, 9600);

        // With OnlyMyFlags set, the CTS and XON-input flags from the previous call are no longer
        // reported; only fBinary and fOutX remain, while the baud rate in the same DCB is applied.
        TzDCB only;
        only.OnlyMyFlags = true;
        only.Flags = int(fOutX);
        only.BaudRate = 28800;
        QVERIFY(port.AssignDCB(only));
        QVERIFY(port.GetCommState(s));
        QCOMPARE(s.Flags, fBinary | fOutX); // raw reception is binary whatever is asked
        QCOMPARE(s.BaudRate, 28800);

        TzDCB bad;
        // Code 1, one and a half stop bits, is refused on this line, and the error text names it.
        bad.StopBits = 1;
        QVERIFY(!port.AssignDCB(bad));
        QVERIFY(port.LastErrorText().contains(QStringLiteral("1.5 stop bits")));
        QVERIFY(port.GetCommState(s));
        QCOMPARE(s.BaudRate, 28800); // a refused change leaves the port as it was

        QVERIFY(port.AssignCommTimeouts(readTimeouts(10, 2, 30)));
        QCOMPARE(port.CommTimeouts().ReadIntervalTimeout, 10);
        // A negative constant is refused, and the 30 ms constant from the previous call stays.
        TzTimeouts negative;
        negative.ReadTotalTimeoutConstant = -1;
        QVERIFY(!port.AssignCommTimeouts(negative));
        QCOMPARE(port.CommTimeouts().ReadTotalTimeoutConstant, 30);

        // Once the port is closed, both setters and GetCommState return false.
        port.CloseInterface();
        QVERIFY(!port.AssignDCB(TzDCB()));
        QVERIFY(!port.AssignCommTimeouts(readTimeouts(1, 1, 1)));
        QVERIFY(!port.GetCommState(s));
    }

    // Each row holds settings OpenPath must refuse, the code it must return for the stage that
    // failed (line settings or time-outs), and a piece of text LastErrorText must contain.
    void refusedSettingsClose_data() {
        QTest::addColumn<TzDCB>("dcb");
        QTest::addColumn<TzTimeouts>("timeouts");
        QTest::addColumn<uint>("code");
        QTest::addColumn<QString>("reason");
        const TzTimeouts ok = readTimeouts(50, 1, 100);
        QTest::newRow("1.5 stop bits")
            << lineSettings(9600, 8, 0, 1) << ok << uint(spSetStateFailed) << QStringLiteral("1.5 stop bits");
        QTest::newRow("stop bits 3") << lineSettings(9600, 8, 0, 3) << ok << uint(spSetStateFailed)
                                     << QStringLiteral("stop bits");
        QTest::newRow("mark parity") << lineSettings(9600, 8, 3, 0) << ok << uint(spSetStateFailed)
                                     << QStringLiteral("parity");
        QTest::newRow("9 data bits") << lineSettings(9600, 9, 0, 0) << ok << uint(spSetStateFailed)
                                     << QStringLiteral("data bits");
        QTest::newRow("4 data bits") << lineSettings(9600, 4, 0, 0) << ok << uint(spSetStateFailed)
                                     << QStringLiteral("data bits");
        // The message must quote the refused value itself.
        QTest::newRow("negative baud rate")
            << lineSettings(-9600, 8, 0, 0) << ok << uint(spSetStateFailed) << QStringLiteral("-9600");
        QTest::newRow("baud 0") << lineSettings(0, 8, 0, 0) << ok << uint(spSetStateFailed)
                                << QStringLiteral("baud");
        // The line settings are valid here; only the -1 read multiplier is wrong, so the code is
        // spSetTimeoutsFailed instead of spSetStateFailed.
        QTest::newRow("negative time-out") << lineSettings(9600, 8, 0, 0) << readTimeouts(50, -1, 100)
                                           << uint(spSetTimeoutsFailed) << QStringLiteral("time-out");
    }
    // A refused setting fails the whole open: the port stays inactive, and QVERIFY2 prints the
    // actual message when the expected piece is absent.
    void refusedSettingsClose() {
        QFETCH(TzDCB, dcb);
        QFETCH(TzTimeouts, timeouts);
        QFETCH(uint, code);
        QFETCH(QString, reason);
        testutil::PtyPair pty;
        QVERIFY(pty.Ready());
        TzSerialPort port;
        QCOMPARE(port.OpenPath(pty.A(), dcb, timeouts), uint32_t(code));
        QVERIFY(!port.IsActive());
        QVERIFY2(port.LastErrorText().contains(reason), qPrintable(port.LastErrorText()));
        // Nothing is left holding the device: a new open with good settings works.
        TzSerialPort next;
        QCOMPARE(next.OpenPath(pty.A(), lineSettings(9600, 8, 0, 0), readTimeouts(50, 1, 100)), 0u);
    }

    // what picks the scenario in cannotOpen; reason is text the message must contain, such as the
    // group named for a permission problem or the COM number with no mapping.
    void cannotOpen_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing device") << QStringLiteral("missing") << QStringLiteral("does not exist");
        QTest::newRow("held by another user") << QStringLiteral("busy") << QStringLiteral("in use");
        QTest::newRow("not a tty") << QStringLiteral("file") << QStringLiteral("not a serial device");
        QTest::newRow("permission denied") << QStringLiteral("denied") << QStringLiteral("dialout");
        QTest::newRow("COM number not mapped") << QStringLiteral("unmapped") << QStringLiteral("COM200");
    }
    // Every scenario ends in spOpenFailed with an inactive port; only the message tells them
    // apart. holder is used by the busy case alone.
    void cannotOpen() {
        QFETCH(QString, what);
        QFETCH(QString, reason);
        testutil::PtyPair pty;
        QVERIFY(pty.Ready());
        QTemporaryDir dir;
        TzSerialPort holder, port;
        const TzDCB dcb = lineSettings(9600, 8, 0, 0);
        const TzTimeouts t = readTimeouts(50, 1, 100);
        uint32_t code = 0;
        if (what == QLatin1String("missing")) {
            code = port.OpenPath(dir.filePath(QStringLiteral("ttyUSB9")), dcb, t);
        } else if (what == QLatin1String("busy")) {
            // The first open takes the pseudo-terminal; a second open of the same path by another
            // object is refused as in use.
            QCOMPARE(holder.OpenPath(pty.A(), dcb, t), 0u);
            code = port.OpenPath(pty.A(), dcb, t);
            QVERIFY(holder.IsActive()); // the refused open did not disturb the holder
        } else if (what == QLatin1String("file")) {
            QFile f(dir.filePath(QStringLiteral("plain")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.close();
            code = port.OpenPath(f.fileName(), dcb, t);
        } else if (what == QLatin1String("denied")) {
            if (::geteuid() == 0) QSKIP("root opens every device; permission cannot be denied");
            QFile f(dir.filePath(QStringLiteral("locked")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.close();
            // Mode 0 clears every permission bit, so a process that is not root cannot open the
            // file.
            QVERIFY(::chmod(QFile::encodeName(f.fileName()).constData(), 0) == 0);
            code = port.OpenPath(f.fileName(), dcb, t);
        } else {
            // cleanup has removed all overrides, and no path is expected to be found for COM200.
            code = port.OpenInterface(200, dcb, t);
        }
        QCOMPARE(code, uint32_t(spOpenFailed));
        QVERIFY(!port.IsActive());
        QVERIFY2(port.LastErrorText().contains(reason), qPrintable(port.LastErrorText()));
    }

    // An override in the form COM<n>=<path> maps COM9 to this pseudo-terminal, so OpenInterface(9)
    // reaches it through the port map.
    void openByComNumber() {
        testutil::PtyPair pty;
        QVERIFY(pty.Ready());
        QVERIFY(TzPortMap::Instance().AddOverride(QStringLiteral("COM9=") + pty.A()));
        TzSerialPort port;
        QCOMPARE(port.OpenInterface(9, lineSettings(9600, 8, 0, 0), readTimeouts(50, 1, 100)), 0u);
        QVERIFY(port.IsActive());
    }

    // On a port that was never opened, Read and Write return -1 and Purge and ClearCommError
    // return false, while CloseInterface still returns true.
    void closedPortRefusesIo() {
        TzSerialPort port;
        uint8_t b[4] = {1, 2, 3, 4};
        QCOMPARE(port.Write(b, 4), -1);
        QCOMPARE(port.Read(b, 4), -1);
        QVERIFY(!port.Purge());
        QVERIFY(!port.ClearCommError());
        QVERIFY(port.CloseInterface());
    }

    void bytesCrossTheLine() {
        testutil::PtyPair pty;
        QVERIFY(pty.Ready());
        TzSerialPort a, b;
        QCOMPARE(a.OpenPath(pty.A(), lineSettings(115200, 8, 0, 0), readTimeouts(50, 1, 500)), 0u);
        QCOMPARE(b.OpenPath(pty.B(), lineSettings(115200, 8, 0, 0), readTimeouts(50, 1, 500)), 0u);
        // Every byte value, twice: nothing may be translated or eaten (CR, XON/XOFF, ^C, NUL).
        QByteArray sent;
        // i & 0xFF runs through 0 to 255 twice, 512 bytes in all.
        for (int i = 0; i < 512; ++i)
            sent.append(char(i & 0xFF));
        QCOMPARE(a.Write(reinterpret_cast<const uint8_t *>(sent.constData()), int(sent.size())),
                 int(sent.size()));
        QByteArray got(sent.size(), 0);
        int n = 0;
        // One Read may return fewer bytes than asked, ending on a time-out, so reading continues
        // from the offset reached; a read of 0 or -1 fails the test instead of looping forever.
        while (n < sent.size()) {
            const int r = b.Read(reinterpret_cast<uint8_t *>(got.data()) + n, int(got.size()) - n);
            QVERIFY(r > 0);
            n += r;
        }
        // Comparing hex strings makes a mismatch print as readable bytes.
        QCOMPARE(got.toHex(), sent.toHex());
        QVERIFY(a.ClearCommError());
        QVERIFY(b.ClearCommError());
    }

    // Read ends at the total time-out, multiplier x bytes asked + constant, when nothing comes.
    void totalTimeout_data() {
        QTest::addColumn<int>("multiplier");
        QTest::addColumn<int>("constant");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("expectedMs");
        QTest::newRow("constant and multiplier") << 1 << 200 << 100 << 300;
        QTest::newRow("constant only") << 0 << 150 << 255 << 150;
        QTest::newRow("multiplier only") << 2 << 0 << 50 << 100;
    }
    // Nothing is written to the far end, so no first byte starts the 50 ms interval and only the
    // total ends the read.
    void totalTimeout() {
        QFETCH(int, multiplier);
        QFETCH(int, constant);
        QFETCH(int, max);
        QFETCH(int, expectedMs);
        testutil::PtyPair pty;
        QVERIFY(pty.Ready());
        TzSerialPort port;
        QCOMPARE(port.OpenPath(pty.A(), lineSettings(9600, 8, 0, 0), readTimeouts(50, multiplier, constant)),
                 0u);
        uint8_t buf[256];
        QElapsedTimer t;
        t.start();
        // A time-out with no data returns 0, not the -1 of an error, and leaves nothing for
        // ClearCommError to report.
        QCOMPARE(port.Read(buf, max), 0);
        const qint64 ms = t.elapsed();
        QVERIFY2(ms >= expectedMs && ms <= expectedMs + 150, qPrintable(QString::number(ms)));
        QVERIFY(port.ClearCommError());
    }

    // After the first byte, a gap longer than the interval ends the read; shorter gaps do not.
    void intervalGap_data() {
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<int>("totalConstant");
        QTest::addColumn<int>("firstRead");
        QTest::newRow("gap longer than the interval") << 50 << 250 << 3000 << 2;
        QTest::newRow("gap shorter than the interval") << 500 << 100 << 3000 << 4;
        QTest::newRow("no interval: only the total ends it") << 0 << 100 << 600 << 4;
        QTest::newRow("no total limit: waits for the first byte") << 50 << 400 << 0 << 2;
    }
    // Only a reads with the row's time-outs; b has all read time-outs at zero and only writes,
    // from the helper thread.
    void intervalGap() {
        QFETCH(int, interval);
        QFETCH(int, gapMs);
        QFETCH(int, totalConstant);
        QFETCH(int, firstRead);
        testutil::PtyPair pty;
        QVERIFY(pty.Ready());
        TzSerialPort a, b;
        QCOMPARE(a.OpenPath(pty.A(), lineSettings(9600, 8, 0, 0), readTimeouts(interval, 0, totalConstant)),
                 0u);
        QCOMPARE(b.OpenPath(pty.B(), lineSettings(9600, 8, 0, 0), readTimeouts(0, 0, 0)), 0u);
        std::thread writer = writeLater(b, {testutil::hex("01 02"), testutil::hex("03 04")}, gapMs);
        uint8_t buf[16];
        QElapsedTimer t;
        t.start();
        const int n = a.Read(buf, sizeof buf);
        const qint64 ms = t.elapsed();
        // Joined before any check: a failed QCOMPARE returns from the function, and destroying a
        // joinable std::thread calls std::terminate.
        writer.join();
        QCOMPARE(n, firstRead);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(buf), n), testutil::hex("01 02 03 04").left(n));
        // For the rows ending at 2 bytes the read lasts gap plus interval: 250 + 50 = 300 ms, or
        // 400 + 50 = 450 ms with no total limit.
        if (interval > 0 && n == 2) {
            // Ended by the interval after the first chunk, long before the total.
            QVERIFY2(ms >= gapMs + interval && ms <= gapMs + interval + 150, qPrintable(QString::number(ms)));
        }
        // With no interval the read runs to the total constant, 600 ms, although both chunks
        // arrived by about 200 ms.
        if (interval == 0)
            QVERIFY2(ms >= totalConstant && ms <= totalConstant + 150, qPrintable(QString::number(ms)));
    }

    // The frame is written before Read starts and the buffer holds exactly its 11 bytes; the read
    // must return well before the 2000 ms interval or the 5000 ms total could end it.
    void fullBufferEndsRead() {
        testutil::PtyPair pty;
        QVERIFY(pty.Ready());
        TzSerialPort a, b;
        QCOMPARE(a.OpenPath(pty.A(), lineSettings(9600, 8, 0, 0), readTimeouts(2000, 0, 5000)), 0u);
        QCOMPARE(b.OpenPath(pty.B(), lineSettings(9600, 8, 0, 0), readTimeouts(0, 0, 0)), 0u);
        const QByteArray frame = testutil::hex("11 03 06 00 0A 00 0B 00 0C 05 73");
        QCOMPARE(b.Write(reinterpret_cast<const uint8_t *>(frame.constData()), int(frame.size())),
                 int(frame.size()));
        uint8_t buf[11];
        QElapsedTimer t;
        t.start();
        QCOMPARE(a.Read(buf, sizeof buf), 11);
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(QByteArray(reinterpret_cast<char *>(buf), 11), frame);
    }

    // Bytes already waiting at a are discarded by Purge, so the next read finds nothing and
    // returns 0 after its 100 ms total.
    void purgeDiscardsUnreadInput() {
        testutil::PtyPair pty;
        QVERIFY(pty.Ready());
        TzSerialPort a, b;
        QCOMPARE(a.OpenPath(pty.A(), lineSettings(9600, 8, 0, 0), readTimeouts(20, 0, 100)), 0u);
        QCOMPARE(b.OpenPath(pty.B(), lineSettings(9600, 8, 0, 0), readTimeouts(0, 0, 0)), 0u);
        const QByteArray stale = testutil::hex("DE AD BE EF");
        b.Write(reinterpret_cast<const uint8_t *>(stale.constData()), int(stale.size()));
        QTest::qWait(100); // let socat carry it across
        QVERIFY(a.Purge());
        uint8_t buf[8];
        QCOMPARE(a.Read(buf, sizeof buf), 0);
    }

    // With a 200 ms constant and no per-byte multiplier, the 4 MiB write must stop after 200 to
    // 350 ms and return the count written so far, more than none and fewer than all.
    void writeStopsAtItsTimeout() {
        testutil::PtyPair pty;
        QVERIFY(pty.Ready());
        TzSerialPort a;
        TzTimeouts t = readTimeouts(0, 0, 0);
        t.WriteTotalTimeoutMultiplier = 0;
        t.WriteTotalTimeoutConstant = 200;
        QCOMPARE(a.OpenPath(pty.A(), lineSettings(9600, 8, 0, 0), t), 0u);
        // Nobody reads the far end: the buffers along the line fill and the write must give
        // up after its time-out with what it got out.
        QByteArray big(4 * 1024 * 1024, 'x');
        QElapsedTimer timer;
        timer.start();
        const int n = a.Write(reinterpret_cast<const uint8_t *>(big.constData()), int(big.size()));
        const qint64 ms = timer.elapsed();
        QVERIFY2(n > 0 && n < big.size(), qPrintable(QString::number(n)));
        QVERIFY2(ms >= 200 && ms <= 350, qPrintable(QString::number(ms)));
    }

    void farEndGoneIsAnError() {
        TzSerialPort a;
        {
            testutil::PtyPair pty;
            QVERIFY(pty.Ready());
            QCOMPARE(a.OpenPath(pty.A(), lineSettings(9600, 8, 0, 0), readTimeouts(50, 1, 2000)), 0u);
            QVERIFY(a.ClearCommError());
        } // socat ends: the line hangs up
        uint8_t buf[8];
        QElapsedTimer t;
        t.start();
        // After the hang-up Read fails at once with -1 instead of waiting out its 2000 ms total;
        // ClearCommError then reports the error, and closing still succeeds.
        QCOMPARE(a.Read(buf, sizeof buf), -1);
        QVERIFY2(t.elapsed() < 1000, "a hung-up line must not wait for the time-out");
        QVERIFY(!a.ClearCommError());
        QVERIFY(a.CloseInterface());
    }
};

// Runs every private slot of TestSerialPort in declaration order under a QCoreApplication, with no
// GUI.
QTEST_GUILESS_MAIN(TestSerialPort)
#include "tst_serialport.moc"
