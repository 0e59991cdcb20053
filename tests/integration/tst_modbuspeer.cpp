#include "../common/TestUtil.h"
#include "core/modbus/ModbusFrame.h"
#include "core/port/TzSerialPort.h"

#include <QElapsedTimer>
#include <QTest>

// Exchanges through TzSerialPort with an independent Modbus implementation: the libmodbus
// slave of tests/peers on the far end of a pty pair. The slave's tables hold
// holding[i] = i, input[i] = i + 1000, coils[i] = i % 2, discrete[i] = (i % 3 == 0).
class TestModbusPeer : public QObject {
    Q_OBJECT

    static constexpr int SlaveAddr = 17;

    testutil::PtyPair *fPty = nullptr;
    testutil::ChildProcess fSlave;
    TzSerialPort fPort;
    TzTimeouts fTimeouts;

    // One exchange the way the port worker does it: purge, write, read up to 255 bytes,
    // clear errors.
    QByteArray exchange(const QByteArray &request, qint64 *ms = nullptr) {
        QElapsedTimer t;
        t.start();
        if (!fPort.Purge()) return "purge failed";
        const int n = int(request.size());
        if (fPort.Write(reinterpret_cast<const uint8_t *>(request.constData()), n) != n)
            return "write failed";
        uint8_t buf[255];
        const int got = fPort.Read(buf, sizeof buf);
        if (!fPort.ClearCommError()) return "port in error";
        if (ms) *ms = t.elapsed();
        return got < 0 ? QByteArray("read failed") : QByteArray(reinterpret_cast<char *>(buf), got);
    }

private slots:
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
            QSKIP("socat is not installed");
        fPty = new testutil::PtyPair;
        QVERIFY(fPty->Ready());
        QVERIFY(fSlave.Start(QStringLiteral(DORVIK_MODBUS_SLAVE),
                             {QStringLiteral("--device"), fPty->B(), QStringLiteral("--addr"),
                              QString::number(SlaveAddr), QStringLiteral("--baud"), QStringLiteral("9600")},
                             testutil::ChildProcess::CaptureStdout | testutil::ChildProcess::ForwardStderr));
        QCOMPARE(fSlave.ReadLine(5000).trimmed(), QByteArray("ready"));

        TzDCB dcb;
        dcb.BaudRate = 9600;
        dcb.ByteSize = 8;
        dcb.Parity = 0;
        dcb.StopBits = 0;
        QVERIFY(TimeoutsForMode(wmClassic, 9600, TzTimeouts(), fTimeouts));
        QCOMPARE(fPort.OpenPath(fPty->A(), dcb, fTimeouts), 0u);
    }

    void cleanupTestCase() {
        fPort.CloseInterface();
        if (fSlave.Running()) {
            const testutil::ChildProcess::Exit e = fSlave.Terminate(3000);
            QVERIFY(e.Normal); // not killed: it ended on SIGTERM within the grace time
            QCOMPARE(e.Code, 0);
        }
        delete fPty;
    }

    void answers_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("holding 10..12")
            << testutil::hex("11 03 00 0A 00 03 27 59") << testutil::hex("11 03 06 00 0A 00 0B 00 0C 05 73");
        QTest::newRow("input 0..1") << testutil::hex("11 04 00 00 00 02 73 5B")
                                    << testutil::hex("11 04 04 03 E8 03 E9 AB 4B");
        QTest::newRow("coils 0..9") << testutil::hex("11 01 00 00 00 0A BE 9D")
                                    << testutil::hex("11 01 02 AA 02 87 5E");
        QTest::newRow("discrete 0..7")
            << testutil::hex("11 02 00 00 00 08 7B 5C") << testutil::hex("11 02 01 49 64 BE");
        QTest::newRow("last holding register")
            << testutil::hex("11 03 FF FF 00 01 86 BE") << testutil::hex("11 03 02 FF FF 78 37");
        QTest::newRow("past the table: exception 2")
            << testutil::hex("11 03 FF FF 00 02 C6 BF") << testutil::hex("11 83 02 C1 34");
    }
    void answers() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);
        QVERIFY(ModbusCRCValid(request));
        const QByteArray got = exchange(request);
        QCOMPARE(got.toHex(' '), answer.toHex(' '));
        QVERIFY(ModbusCRCValid(got));
    }

    void absentDeviceIsSilent() {
        // Address 18: the slave ignores it, so the read runs into its whole time-out:
        // 293 + 100 ms constant + 1 ms per byte asked (255).
        const QByteArray request = testutil::hex("12 03 00 0A 00 03 27 6A");
        QVERIFY(ModbusCRCValid(request));
        qint64 ms = 0;
        QCOMPARE(exchange(request, &ms), QByteArray());
        const int expected = fTimeouts.ReadTotalTimeoutConstant + fTimeouts.ReadTotalTimeoutMultiplier * 255;
        QCOMPARE(expected, 648);
        QVERIFY2(ms >= expected && ms <= expected + 150, qPrintable(QString::number(ms)));

        // The line is still good for the next exchange.
        QCOMPARE(exchange(testutil::hex("11 03 00 0A 00 03 27 59")).toHex(' '),
                 testutil::hex("11 03 06 00 0A 00 0B 00 0C 05 73").toHex(' '));
    }
};

QTEST_GUILESS_MAIN(TestModbusPeer)
#include "tst_modbuspeer.moc"
