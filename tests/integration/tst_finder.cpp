// The device finder against libmodbus slaves on pty pairs mapped to COM numbers.

#include "../common/TestUtil.h"
#include "core/port/TzPortMap.h"
#include "core/tools/TzDeviceFinder.h"

#include <QTest>

#include <chrono>
#include <thread>

namespace {

using testutil::PtyPeer;
using testutil::withCrc;

// A device at `addr`: answers the finder's probe with two registers, ignores other addresses.
testutil::Responder device(int addr) {
    return [addr](const QByteArray &req) {
        if (req.size() != 8 || uint8_t(req[0]) != addr || req[1] != 3) return QByteArray();
        return withCrc(QByteArray::fromHex("0003 04 EA61 EA62").replace(0, 1, QByteArray(1, char(addr))));
    };
}

// COM221 at 115200 8N1 only, with a manual time-out.
TzFinderSettings oneRate(const QString &addresses, int timeoutMs) {
    TzFinderSettings s;
    s.ComPorts = {221};
    s.Formats = {0};
    s.BaudRates = {115200};
    s.AddressText = addresses;
    s.Adaptive = false;
    s.ManualTimeout = timeoutMs;
    return s;
}

QString key(const TzFindDevice &d) {
    return QStringLiteral("COM%1/%2/%3/%4").arg(d.ComPort).arg(d.Addr).arg(d.BaudRate).arg(d.FormatStr);
}

} // namespace

class TestFinder : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        TzPortMap::Instance().SetFileName(fDir.filePath(QStringLiteral("serialports.ini")));
    }

    // Two ports with one device each and a port that cannot be opened: exactly the devices
    // are listed, once per rate they answered at, the bad port is reported, and the search ends.
    void findsDevicesAndFinishes() {
        testutil::PtyPair p1, p2;
        if (!p1.Ready() || !p2.Ready()) QSKIP("socat is not available");
        PtyPeer d3(p1.B(), device(3)), d17(p2.B(), device(17));
        QVERIFY(TzPortMap::Instance().AddOverride(QStringLiteral("COM221=%1").arg(p1.A())));
        QVERIFY(TzPortMap::Instance().AddOverride(QStringLiteral("COM222=%1").arg(p2.A())));
        QVERIFY(TzPortMap::Instance().AddOverride(
            QStringLiteral("COM223=%1").arg(fDir.filePath(QStringLiteral("none")))));

        TzDeviceFinder finder;
        QStringList found, errors;
        QList<TzFindProgressRec> progress;
        bool finished = false;
        finder.OnDeviceFinded = [&](const TzFindDevice &d) { found << key(d); };
        finder.OnDeviceFindProgress = [&](const TzFindProgressRec &p) { progress << p; };
        finder.OnPortError = [&](int port, int code, const QString &text) {
            errors << QStringLiteral("COM%1 %2 %3").arg(port).arg(code).arg(text);
        };
        finder.OnFinished = [&] { finished = true; };

        TzFinderSettings s;
        s.ComPorts = {221, 222, 223};
        s.Formats = {0};
        s.BaudRates = {9600, 115200};
        s.AddressText = QStringLiteral("1-4, 16-18");
        s.Adaptive = false;
        s.ManualTimeout = 40;
        QCOMPARE(finder.Start(s), TzFinderRefusal::None);
        QVERIFY(finder.InProgress());
        QTRY_VERIFY_WITH_TIMEOUT(finished, 15000);
        QVERIFY(!finder.InProgress());

        found.sort();
        QCOMPARE(found, (QStringList{QStringLiteral("COM221/3/115200/MODBUS RTU 8N1"),
                                     QStringLiteral("COM221/3/9600/MODBUS RTU 8N1"),
                                     QStringLiteral("COM222/17/115200/MODBUS RTU 8N1"),
                                     QStringLiteral("COM222/17/9600/MODBUS RTU 8N1")}));
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].startsWith(QStringLiteral("COM223 128 ")), qPrintable(errors[0]));
        QCOMPARE(int(finder.FindedList().size()), 4);

        // Progress covers every address of both tasks of each good port, fastest rate first.
        const auto ofPort = [&](int port) {
            QList<TzFindProgressRec> l;
            for (const auto &p : progress)
                if (p.ComPort == port) l << p;
            return l;
        };
        const QList<TzFindProgressRec> p221 = ofPort(221);
        QCOMPARE(p221.size(), 14);
        QCOMPARE(p221.first().BaudRate, 115200);
        QCOMPARE(p221.last().BaudRate, 9600);
        QCOMPARE(p221.last().Position, 18);
        QVERIFY(p221.last().IsLast);
        QCOMPARE(p221.last().TasksDone, 2);
        QCOMPARE(p221.last().TasksTotal, 2);
        QCOMPARE(p221[2].AddressesDone, 3);
        QCOMPARE(p221[2].AddressesTotal, 7);
    }

    // A search started right after a poll of the port was stopped: the stopped poll's late
    // answer reaches the first probe's read. It is not taken for the probe's answer, and the
    // device is still found.
    void findsTheDeviceRightAfterAStoppedPoll() {
        testutil::PtyPair p1;
        if (!p1.Ready()) QSKIP("socat is not available");
        const testutil::Responder probe = device(1);
        const QByteArray pollRequest = withCrc(QByteArray::fromHex("01 03 00 64 00 01"));
        PtyPeer d1(p1.B(), [&](const QByteArray &req) {
            if (req != pollRequest) return probe(req);
            std::this_thread::sleep_for(std::chrono::milliseconds(500)); // later than the poll waits
            return withCrc(QByteArray::fromHex("01 03 02 00 05"));
        });
        QVERIFY(TzPortMap::Instance().AddOverride(QStringLiteral("COM221=%1").arg(p1.A())));
        {
            TzFreePort poll(221);
            poll.LocDCB().BaudRate = 115200;
            QVERIFY(poll.Start());
            QVERIFY(poll.SendCmd(TStringBytes(pollRequest), 1));
            QTRY_COMPARE_WITH_TIMEOUT(d1.Requests().size(), 1, 5000);
            QVERIFY(poll.Stop());
        }
        TzDeviceFinder finder;
        QStringList found;
        bool finished = false;
        finder.OnDeviceFinded = [&](const TzFindDevice &d) { found << key(d); };
        finder.OnFinished = [&] { finished = true; };
        QCOMPARE(finder.Start(oneRate(QStringLiteral("1"), 900)), TzFinderRefusal::None);
        QTRY_VERIFY_WITH_TIMEOUT(finished, 5000);
        QCOMPARE(found, QStringList{QStringLiteral("COM221/1/115200/MODBUS RTU 8N1")});
    }

    void stopIgnoresLateAnswers() {
        testutil::PtyPair p1;
        if (!p1.Ready()) QSKIP("socat is not available");
        PtyPeer d3(p1.B(), device(3));
        QVERIFY(TzPortMap::Instance().AddOverride(QStringLiteral("COM221=%1").arg(p1.A())));
        TzDeviceFinder finder;
        int found = 0, progress = 0;
        finder.OnDeviceFinded = [&](const TzFindDevice &) { ++found; };
        finder.OnDeviceFindProgress = [&](const TzFindProgressRec &) { ++progress; };
        QCOMPARE(finder.Start(oneRate(QStringLiteral("3-40"), 50)), TzFinderRefusal::None);
        QTRY_VERIFY_WITH_TIMEOUT(progress >= 1, 5000);
        finder.Stop();
        const int seen = progress;
        QTest::qWait(300);
        QCOMPARE(progress, seen);
        QVERIFY(!finder.InProgress());
        QCOMPARE(found, 1); // address 3 answered first; the rest were stopped
    }

    // Noise, an adapter's echo of each request and another device's answer all carry a
    // valid checksum here; with the check off too, none of them is a device.
    void echoAndStrangersAreNotDevices() {
        testutil::PtyPair p1;
        if (!p1.Ready()) QSKIP("socat is not available");
        PtyPeer echo(p1.B(), [](const QByteArray &req) {
            if (uint8_t(req[0]) == 5)
                return withCrc(QByteArray::fromHex("09 03 04 EA61 EA62"));         // someone else answers
            if (uint8_t(req[0]) == 6) return QByteArray::fromHex("06 03 04 EA61"); // cut short
            return req;
        });
        QVERIFY(TzPortMap::Instance().AddOverride(QStringLiteral("COM221=%1").arg(p1.A())));
        for (bool crc : {true, false}) {
            TzDeviceFinder finder;
            int found = 0;
            bool finished = false;
            finder.OnDeviceFinded = [&](const TzFindDevice &) { ++found; };
            finder.OnFinished = [&] { finished = true; };
            TzFinderSettings s = oneRate(QStringLiteral("1-8"), 40);
            s.Check_CRC = crc;
            QCOMPARE(finder.Start(s), TzFinderRefusal::None);
            QTRY_VERIFY_WITH_TIMEOUT(finished, 5000);
            QCOMPARE(found, 0);
        }
    }

private:
    QTemporaryDir fDir;
};

QTEST_GUILESS_MAIN(TestFinder)
#include "tst_finder.moc"
