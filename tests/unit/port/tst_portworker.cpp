// The port facade's worker over a scripted channel: what it asks of its channel and what it
// hands over, apart from any wire.

#include "../../common/TestUtil.h"
#include "../../common/TzScriptedChannel.h"
#include "core/port/TzFreePort.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

using testutil::hex;
using testutil::withCrc;

namespace {

struct Fixture {
    std::shared_ptr<TzScriptedChannel::Script> wire = std::make_shared<TzScriptedChannel::Script>();
    QList<TzAnswerRec> recs;
    TzFreePort port{3, TzScriptedChannel::Factory(wire)};

    Fixture() {
        port.LocDCB().BaudRate = 9600;
        port.SetOnAsyncAnswerProc([this](const TzAnswerRec &r) { recs << r; });
    }
    ~Fixture() { wire->Release(); }
};

} // namespace

class TestPortWorker : public QObject {
    Q_OBJECT
private slots:
    // Contact ID: every listen step is handed over as it came (no checksum judgement). A
    // queued request is answered by one more listen step after the loop's own: its frame
    // is never sent.
    void contactIdListening_data() {
        QTest::addColumn<QByteArray>("heard");
        QTest::addColumn<uint>("channelCode");
        QTest::addColumn<bool>("queued");
        QTest::addColumn<uint>("code");
        QTest::addColumn<QByteArray>("answer");
        const QByteArray message("1234181131010015");
        QTest::newRow("message") << message << uint(prOK) << false << uint(prOK) << message;
        QTest::newRow("message, request queued") << message << uint(prOK) << true << uint(prOK) << message;
        QTest::newRow("nothing heard")
            << QByteArray() << uint(prNoAnswer) << false << uint(prNoAnswer) << QByteArray();
        QTest::newRow("port error") << QByteArray() << uint(prPortError) << false << uint(prPortError)
                                    << QByteArray();
        QTest::newRow("port error, request queued")
            << QByteArray() << uint(prPortError) << true << uint(prPortError) << QByteArray();
    }
    void contactIdListening() {
        QFETCH(QByteArray, heard);
        QFETCH(uint, channelCode);
        QFETCH(bool, queued);
        QFETCH(uint, code);
        QFETCH(QByteArray, answer);
        Fixture f;
        f.port.SetWorkMode(wmContactID);
        if (queued) QVERIFY(f.port.SendCmd(TStringBytes(withCrc(hex("01 03 00 01 00 01"))), 1));
        const int steps = queued ? 2 : 1;
        for (int i = 0; i < steps; ++i) {
            if (channelCode == prOK)
                f.wire->Answer(heard, 11);
            else
                f.wire->Fail(channelCode, 11);
        }
        QVERIFY(f.port.Start());
        QTRY_VERIFY_WITH_TIMEOUT(f.recs.size() >= steps, 5000);
        for (int i = 0; i < steps; ++i) {
            const TzAnswerRec &r = f.recs[i];
            QCOMPARE(r.ErrCode, uint32_t(code));
            QCOMPARE(r.Answer.ToByteArray(), answer);
            QCOMPARE(r.UID, uint32_t(i)); // the request's, or the last one handed over
            QCOMPARE(r.Time, 11u);
            QCOMPARE(r.Port, QStringLiteral("3"));
        }
        QVERIFY(f.wire->Written().isEmpty());
        QCOMPARE(f.port.QueueSize(), 0);
    }

    // The channel hears of real mode changes only, whether or not the worker runs.
    void modeChangesReachTheChannel() {
        Fixture f;
        f.port.SetWorkMode(wmFind); // no channel yet: nothing to tell
        QVERIFY(f.port.Start());
        f.port.SetWorkMode(wmFind);
        f.port.SetWorkMode(wmClassic);
        f.port.SetWorkMode(wmContactID);
        QCOMPARE(f.wire->ModeChanges(), (QList<QString>{QStringLiteral("2>0"), QStringLiteral("0>1")}));
        QCOMPARE(f.port.WorkMode(), wmContactID);
    }

    // A Start opens the port's channel again (a converter transport keeps its numbering);
    // only a switch between serial and Ethernet makes a new one. Stop closes it and so does
    // the end of the port, without the worker.
    void channelLifetime() {
        auto wire = std::make_shared<TzScriptedChannel::Script>();
        int made = 0;
        auto port = std::make_unique<TzFreePort>(3, [&](const TzChannelSettings &s) {
            ++made;
            return TzScriptedChannel::Factory(wire)(s);
        });
        QVERIFY(port->Start());
        QVERIFY(port->Start());
        QCOMPARE(made, 1);
        QCOMPARE(wire->Opens(), 2);
        port->ByEthernet = true;
        port->EthernetAddr = QStringLiteral("127.0.0.2");
        port->EthernetPort = 5000;
        QVERIFY(port->Start());
        QCOMPARE(made, 2);
        QCOMPARE(wire->Opens(), 3);
        QVERIFY(port->Stop());
        QCOMPARE(wire->Closes(), 1);
        QVERIFY(port->IsRunning());
        port.reset();
        QVERIFY(wire->Closes() >= 2); // closed again at the end (closing twice is harmless)
    }

    // An answer is booked only when it answers its own request; anything else fails the
    // exchange like a bad checksum and the channel is purged. Raw frames are not matched.
    void answerMatching_data() {
        QTest::addColumn<QByteArray>("request"); // without checksum
        QTest::addColumn<int>("devAddr");
        QTest::addColumn<QByteArray>("reply"); // without checksum
        QTest::addColumn<bool>("matches");
        const QByteArray read = hex("01 03 00 64 00 01");
        const QByteArray coils = hex("01 01 00 00 00 0A");
        const QByteArray single = hex("01 06 00 64 00 2A");
        const QByteArray multiple = hex("01 10 00 64 00 02 04 00 01 00 02");
        QTest::newRow("read answered") << read << 1 << hex("01 03 02 12 34") << true;
        QTest::newRow("another device and function") << read << 1 << hex("02 04 02 12 34") << false;
        QTest::newRow("another device") << read << 1 << hex("02 03 02 12 34") << false;
        QTest::newRow("another function") << read << 1 << hex("01 04 02 12 34") << false;
        QTest::newRow("exception") << read << 1 << hex("01 83 02") << true;
        QTest::newRow("exception of another function") << read << 1 << hex("01 84 02") << false;
        QTest::newRow("exception too long") << read << 1 << hex("01 83 02 00") << false;
        QTest::newRow("byte count of another request") << read << 1 << hex("01 03 04 00 01 00 02") << false;
        QTest::newRow("frame cut short") << read << 1 << hex("01 03 02 12") << false;
        QTest::newRow("request echoed") << read << 1 << read << false;
        QTest::newRow("coils: a byte per eight") << coils << 1 << hex("01 01 02 FF 03") << true;
        QTest::newRow("coils: byte count wrong") << coils << 1 << hex("01 01 01 FF") << false;
        QTest::newRow("write echoed") << single << 1 << single << true;
        QTest::newRow("write, another value echoed") << single << 1 << hex("01 06 00 64 00 2B") << false;
        QTest::newRow("write multiple echoed") << multiple << 1 << hex("01 10 00 64 00 02") << true;
        QTest::newRow("write multiple, another quantity")
            << multiple << 1 << hex("01 10 00 64 00 01") << false;
        QTest::newRow("raw frame not matched") << read << -1 << hex("02 04 02 12 34") << true;
    }
    void answerMatching() {
        QFETCH(QByteArray, request);
        QFETCH(int, devAddr);
        QFETCH(QByteArray, reply);
        QFETCH(bool, matches);
        Fixture f;
        QVERIFY(f.port.Start());
        QVERIFY(f.port.SendCmd(TStringBytes(withCrc(request)), devAddr));
        f.wire->Answer(withCrc(reply));
        QTRY_COMPARE_WITH_TIMEOUT(f.recs.size(), 1, 5000);
        QCOMPARE(f.recs[0].ErrCode, matches ? uint32_t(prOK) : uint32_t(prBadCRC));
        QCOMPARE(f.recs[0].Answer.ToByteArray(), matches ? withCrc(reply) : QByteArray());
        QCOMPARE(f.wire->Purges(), matches ? 0 : 1);
    }

    // The port's account: every request taken is either still queued or has its one result,
    // whatever the exchange gave (an answer, silence, a port error, a stop that cut it short).
    void countsBalance() {
        Fixture f;
        QVERIFY(f.port.Start());
        f.wire->Answer(withCrc(hex("01 03 02 12 34")));
        f.wire->Fail(prNoAnswer);
        f.wire->Fail(prPortError);
        for (const char *reg : {"00", "01", "02", "03"})
            QVERIFY(f.port.SendCmd(TStringBytes(withCrc(hex("01 03 00") + hex(reg) + hex("00 01"))), 1));
        QVERIFY(!f.port.SendCmd(TStringBytes(withCrc(hex("01 03 00 03 00 01"))), 1)); // queued already
        QTRY_COMPARE_WITH_TIMEOUT(f.recs.size(), 3, 5000);
        // The fourth waits on the silent wire until the stop cuts it short.
        QVERIFY(f.port.Stop());
        QTRY_COMPARE_WITH_TIMEOUT(f.recs.size(), 4, 5000);
        const TzPortCounts c = f.port.Counts();
        QCOMPARE(c.Queued, 4u);
        QCOMPARE(c.Results, 4u);
        QCOMPARE(c.Delivered, 4u);
        QCOMPARE(c.Waiting, 0);
    }

    // A control does not wait for a device that does not answer: the running exchange is
    // cut short and handed over as a port error (the scripted wire would stay silent 5 s).
    void controlsCutARunningExchangeShort_data() {
        QTest::addColumn<QString>("control");
        QTest::newRow("stop") << QStringLiteral("stop");
        QTest::newRow("start") << QStringLiteral("start");
        QTest::newRow("mode change") << QStringLiteral("mode");
        QTest::newRow("end of the port") << QStringLiteral("end");
    }
    void controlsCutARunningExchangeShort() {
        QFETCH(QString, control);
        Fixture f;
        // The fixture's own port outlives the fixture's release of the wire; this one does not.
        auto port = std::make_unique<TzFreePort>(3, TzScriptedChannel::Factory(f.wire));
        port->LocDCB().BaudRate = 9600;
        port->SetOnAsyncAnswerProc([&](const TzAnswerRec &r) { f.recs << r; });
        QVERIFY(port->Start());
        QVERIFY(port->SendCmd(TStringBytes(withCrc(hex("01 03 00 64 00 01"))), 1));
        QTRY_COMPARE_WITH_TIMEOUT(f.wire->Written().size(), 1, 5000);
        QElapsedTimer timer;
        timer.start();
        if (control == u"stop")
            QVERIFY(port->Stop());
        else if (control == u"start")
            QVERIFY(port->Start());
        else if (control == u"mode")
            port->SetWorkMode(wmFind);
        else
            port.reset();
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        if (!port) return;
        QTRY_COMPARE_WITH_TIMEOUT(f.recs.size(), 1, 5000);
        QCOMPARE(f.recs[0].ErrCode, uint32_t(prPortError));
        // The next exchange is not cut short.
        QVERIFY(port->Start());
        QVERIFY(port->SendCmd(TStringBytes(withCrc(hex("01 03 00 65 00 01"))), 1));
        f.wire->Answer(withCrc(hex("01 03 02 00 07")));
        QTRY_COMPARE_WITH_TIMEOUT(f.recs.size(), 2, 5000);
        QCOMPARE(f.recs[1].ErrCode, uint32_t(prOK));
        port.reset();
    }

    void openFailures() {
        TzFreePort none(3, [](const TzChannelSettings &) { return std::unique_ptr<TzChannel>(); });
        none.LocDCB().BaudRate = 9600;
        QVERIFY(!none.Start());
        QCOMPARE(none.OpenErrorCode(), uint32_t(spOpenFailed));
        QVERIFY(none.OpenErrorText().startsWith(QStringLiteral("3:")));
        QVERIFY(!none.IsRunning());

        Fixture f;
        f.wire->FailOpens(spSetStateFailed, QStringLiteral("COM3: 1.5 stop bits are not supported"));
        QVERIFY(!f.port.Start());
        QCOMPARE(f.port.OpenErrorCode(), uint32_t(spSetStateFailed));
        QCOMPARE(f.port.OpenErrorText(), QStringLiteral("COM3: 1.5 stop bits are not supported"));
        QVERIFY(!f.port.IsRunning());
        f.wire->FailOpens(0, QString());
        QVERIFY(f.port.Start());
        QCOMPARE(f.port.OpenErrorCode(), 0u);
        QVERIFY(f.port.OpenErrorText().isEmpty());
        QVERIFY(f.port.IsRunning());
    }
};

QTEST_GUILESS_MAIN(TestPortWorker)
#include "tst_portworker.moc"
