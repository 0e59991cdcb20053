// The port facade's worker over a scripted channel: what it asks of its channel and what it
// hands over, apart from any wire.

#include "../../common/TestUtil.h"
#include "../../common/TzScriptedChannel.h"
#include "core/port/TzFreePort.h"

#include <QCoreApplication>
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

    // Each Start makes and opens a fresh channel; Stop closes it and so does the end of
    // the port, without the worker.
    void channelLifetime() {
        auto wire = std::make_shared<TzScriptedChannel::Script>();
        int made = 0;
        auto port = std::make_unique<TzFreePort>(3, [&](const TzChannelSettings &s) {
            ++made;
            return TzScriptedChannel::Factory(wire)(s);
        });
        QVERIFY(port->Start());
        QVERIFY(port->Start());
        QCOMPARE(made, 2);
        QCOMPARE(wire->Opens(), 2);
        QVERIFY(port->Stop());
        QCOMPARE(wire->Closes(), 1);
        QVERIFY(port->IsRunning());
        port.reset();
        QVERIFY(wire->Closes() >= 2); // closed again at the end (closing twice is harmless)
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
