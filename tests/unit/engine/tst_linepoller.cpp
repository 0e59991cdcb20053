// The poller alone: its requests go to a queue that only records them, and the test hands it
// the results a port worker would, so the matching of results to awaited requests and what
// it does to the tags show without a port or a thread.

#include "../../common/HoldingTag.h"
#include "../../common/TestUtil.h"
#include "core/engine/TzLinePoller.h"
#include "core/model/TzDevice.h"
#include "core/model/TzLineFormats.h"
#include "core/model/TzTag.h"

#include <QTest>

using testutil::hex;
using testutil::withCrc;

namespace {

// A line of devices whose queue gives UIDs 1, 2, ... and keeps every request unsent, so a
// withdrawal takes back all it is asked for.
struct Target : TzPollTarget {
    std::vector<std::unique_ptr<TzDevice>> devices;
    QList<QByteArray> queued;
    QList<uint32_t> withdrawn;
    QList<TzDevice *> linkChanges;
    uint32_t nextUid = 1;

    const std::vector<std::unique_ptr<TzDevice>> &Devices() const override { return devices; }
    bool PollsModbus() const override { return true; }
    bool Enabled() const override { return true; }
    bool EventsFirst() const override { return true; }
    TzModbusMode Mode() const override { return mmRTU; }
    QString ChannelName() const override { return QStringLiteral("7"); }
    QString LineName() const override { return QStringLiteral("COM7"); }
    bool Queue(const TStringBytes &frame, int, int, uint32_t &uid) override {
        queued.append(frame.ToByteArray());
        uid = nextUid++;
        return true;
    }
    std::vector<uint32_t> Withdraw(const std::vector<uint32_t> &uids) override {
        for (uint32_t u : uids)
            withdrawn.append(u);
        return uids;
    }
    void LinkChanged(TzDevice *device) override { linkChanges.append(device); }
};

struct Fixture {
    Target target;
    TzLinePoller poller{target};
    TzDevice *device = nullptr;
    QList<TzTag *> responses; // OnResponse calls, in order

    Fixture() {
        target.devices.push_back(std::make_unique<TzDevice>());
        device = target.devices.back().get();
        device->DevAddr = 1;
        device->SetEnabled(true);
    }
    // Holding register `reg`, u16; its responses are recorded.
    TzTag *tag(int reg) {
        TzTag *t = testutil::holdingTag(device, reg);
        t->OnResponse = [this](TzTag *r) { responses.append(r); };
        return t;
    }
    // The result of the request with `uid`, as the port worker hands it over.
    void deliver(uint32_t uid, const QByteArray &answer, uint32_t errCode = prOK,
                 TzFailKind fail = TzFailKind::None) {
        TzAnswerRec rec;
        rec.Port = target.ChannelName();
        rec.UID = uid;
        rec.Answer = TStringBytes(answer);
        rec.ErrCode = errCode;
        rec.Fail = fail;
        rec.Time = 3;
        poller.ModbusAsyncAnswer(rec);
    }
};

const QByteArray Answer42 = withCrc(hex("01 03 02 00 2A"));

} // namespace

class TestLinePoller : public QObject {
    Q_OBJECT
private slots:
    // One read awaited, one result for it: what the tag, its exchange record, the device and
    // the line's account make of each kind of result.
    void result_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<uint>("errCode");
        QTest::addColumn<int>("fail");
        QTest::addColumn<int>("quality");
        QTest::addColumn<float>("value");
        QTest::addColumn<bool>("modbusError");
        QTest::addColumn<bool>("timeoutError");
        QTest::addColumn<QString>("shown"); // the exchange record's value text
        QTest::addColumn<int>("exceptions");
        QTest::addColumn<int>("timeouts");
        const int none = int(TzFailKind::None);
        QTest::newRow("good answer") << Answer42 << uint(prOK) << none << int(tqGood) << 42.0f << false
                                     << false << QStringLiteral("42") << 0 << 0;
        QTest::newRow("exception answer") << withCrc(hex("01 83 02")) << uint(prOK) << none << int(tqBad)
                                          << 0.0f << true << false << QStringLiteral("ErrCode: ") << 1 << 0;
        QTest::newRow("answer one byte short")
            << withCrc(hex("01 03 01 2A")) << uint(prOK) << none << int(tqDecodeError) << 0.0f << false
            << false << QString() << 0 << 0;
        QTest::newRow("answer with a register too many")
            << withCrc(hex("01 03 04 00 2A 00 01")) << uint(prOK) << none << int(tqDecodeError) << 0.0f
            << false << false << QString() << 0 << 0;
        QTest::newRow("time-out") << QByteArray() << uint(prNoAnswer) << int(TzFailKind::Timeout)
                                  << int(tqBad) << 0.0f << false << true << QString() << 0 << 1;
        QTest::newRow("checksum failure") << QByteArray() << uint(prBadCRC) << int(TzFailKind::Checksum)
                                          << int(tqBad) << 0.0f << false << false << QString() << 0 << 0;
    }
    void result() {
        QFETCH(QByteArray, answer);
        QFETCH(uint, errCode);
        QFETCH(int, fail);
        QFETCH(int, quality);
        QFETCH(float, value);
        QFETCH(bool, modbusError);
        QFETCH(bool, timeoutError);
        QFETCH(QString, shown);
        QFETCH(int, exceptions);
        QFETCH(int, timeouts);
        Fixture f;
        TzTag *t = f.tag(5);
        QVERIFY(f.poller.GetModbusRegRTU(t));
        QCOMPARE(f.target.queued, QList<QByteArray>{withCrc(hex("01 03 00 05 00 01"))});
        QCOMPARE(int(f.poller.ModbusAnswerList().size()), 1);
        QVERIFY(!t->ReqAns().HasAnswer);

        f.deliver(1, answer, errCode, TzFailKind(fail));
        QVERIFY(f.poller.ModbusAnswerList().empty());
        QCOMPARE(f.responses, QList<TzTag *>{t});
        QCOMPARE(int(t->Quality()), quality);
        QCOMPARE(t->Value(), value);
        QCOMPARE(t->ModbusError, modbusError);
        QCOMPARE(t->TimeoutError, timeoutError);
        QCOMPARE(f.device->Status, quality == tqGood ? dsGood : dsNone);
        const TzPortObsRec &ra = t->ReqAns();
        QVERIFY(ra.HasAnswer);
        QCOMPARE(ra.Index, 1);
        QCOMPARE(ra.ErrCode, int(errCode));
        QCOMPARE(ra.Answer, answer);
        QCOMPARE(ra.LastRequest, withCrc(hex("01 03 00 05 00 01")));
        QVERIFY2(shown.isEmpty() ? ra.Value.isEmpty() : ra.Value.startsWith(shown), qPrintable(ra.Value));
        const TzLineStats &s = f.poller.Stats();
        QCOMPARE(s.Requests, uint64_t(1));
        QCOMPARE(s.Exceptions, uint64_t(exceptions));
        QCOMPARE(s.Timeouts, uint64_t(timeouts));
    }

    // Results are matched by UID, not by order: the one that matches is processed, the
    // others stay awaited.
    void matchedByUid() {
        Fixture f;
        TzTag *a = f.tag(5);
        TzTag *b = f.tag(6);
        QVERIFY(f.poller.GetModbusRegRTU(a));
        QVERIFY(f.poller.GetModbusRegRTU(b));
        f.deliver(2, Answer42);
        QCOMPARE(f.responses, QList<TzTag *>{b});
        QCOMPARE(int(b->Quality()), int(tqGood));
        QCOMPARE(int(a->Quality()), int(tqWaiting));
        QCOMPARE(int(f.poller.ModbusAnswerList().size()), 1);
        QCOMPARE(f.poller.ModbusAnswerList().front()->Tag, a);
        f.deliver(2, Answer42); // the same result again: nothing awaits it any more
        QCOMPARE(f.responses.size(), 1);
        QCOMPARE(int(f.poller.ModbusAnswerList().size()), 1);
    }

    // A result for a request nobody awaits any more (its tag or device was cleared from the
    // list, it was never queued here) changes no tag; the line still counts the exchange.
    void unmatchedResult_data() {
        QTest::addColumn<int>("how"); // 0: the tag cleared, 1: the device cleared, 2: a UID never given
        QTest::newRow("tag cleared") << 0;
        QTest::newRow("device cleared") << 1;
        QTest::newRow("unknown UID") << 2;
    }
    void unmatchedResult() {
        QFETCH(int, how);
        Fixture f;
        TzTag *t = f.tag(5);
        QVERIFY(f.poller.GetModbusRegRTU(t));
        if (how == 0) f.poller.ClearAnswerListByTag(t);
        if (how == 1) f.poller.ClearAnswerListByDevice(f.device);
        f.deliver(how == 2 ? 77 : 1, Answer42);
        QVERIFY(f.responses.isEmpty());
        QCOMPARE(int(t->Quality()), int(tqWaiting));
        QVERIFY(!t->ReqAns().HasAnswer);
        QCOMPARE(f.device->Status, dsNone);
        QCOMPARE(int(f.poller.ModbusAnswerList().size()), how == 2 ? 1 : 0);
        QCOMPARE(f.poller.Stats().Requests, uint64_t(1));
    }

    // A callback that clears its own tag from the list while its result is processed: the
    // processing stops there, and the record is not processed twice.
    void callbackClearsItsTag() {
        Fixture f;
        TzTag *t = f.tag(5);
        t->OnResponse = [&](TzTag *r) {
            f.responses.append(r);
            f.poller.ClearAnswerListByTag(r);
        };
        t->IsLast = true;
        f.device->IsLocked = true;
        QVERIFY(f.poller.GetModbusRegRTU(t));
        f.deliver(1, Answer42);
        QCOMPARE(f.responses.size(), 1);
        // The end of the cycle is not taken from a tag that went away meanwhile.
        QVERIFY(f.device->IsLocked);
        f.deliver(1, Answer42);
        QCOMPARE(f.responses.size(), 1);
    }

    // The third failure in a row loses the device: its reads not sent yet are taken back and
    // end as time-outs at once, and the line hears of the loss once. An answer brings it back.
    void lossAndReturn() {
        Fixture f;
        f.poller.Start(true);
        QList<TzTag *> tags;
        for (int reg = 1; reg <= 5; ++reg) {
            tags.append(f.tag(reg));
            QVERIFY(f.poller.GetModbusRegRTU(tags.back()));
        }
        for (uint32_t uid = 1; uid <= 2; ++uid)
            f.deliver(uid, {}, prNoAnswer, TzFailKind::Timeout);
        QVERIFY(f.target.linkChanges.isEmpty());
        QVERIFY(f.target.withdrawn.isEmpty());
        f.deliver(3, {}, prNoAnswer, TzFailKind::Timeout);
        QVERIFY(f.device->Link.IsLost());
        QCOMPARE(f.target.linkChanges, QList<TzDevice *>{f.device});
        QCOMPARE(f.target.withdrawn, (QList<uint32_t>{4, 5}));
        QVERIFY(f.poller.ModbusAnswerList().empty());
        QCOMPARE(f.responses, tags); // the two taken back after the third, in queue order
        for (TzTag *t : tags) {
            QVERIFY(t->TimeoutError);
            QCOMPARE(int(t->Quality()), int(tqBad));
        }
        // Taken back unsent: their exchange records still show the request, no answer.
        QVERIFY(!tags[3]->ReqAns().HasAnswer);
        QCOMPARE(f.poller.Stats().Timeouts, uint64_t(3));

        f.device->FreqNext = 12345;
        QVERIFY(f.poller.GetModbusRegRTU(tags[0]));
        f.deliver(6, Answer42);
        QVERIFY(f.device->Link.IsConnected());
        QCOMPARE(f.target.linkChanges.size(), 2);
        QCOMPARE(f.device->FreqNext, uint64_t(0)); // its cycle is due at once
        f.poller.Stop();
    }
};

QTEST_GUILESS_MAIN(TestLinePoller)
#include "tst_linepoller.moc"
