// The line over its real port facade: the queue and the worker thread run as in the program,
// over a scripted channel. The test ticks the scheduler by hand against a manual clock.

#include "../../common/HandOvers.h"
#include "../../common/HoldingTag.h"
#include "../../common/ScriptedLine.h"
#include "../../common/TestUtil.h"
#include "core/engine/ModbusRTU.h"
#include "core/engine/TzLine.h"
#include "core/util/TzClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <cmath>

using testutil::hex;
using testutil::until;
using testutil::withCrc;

namespace {

// Waits, delivering nothing, until the channel has seen `frames` frames written.
bool written(const TzScriptedChannel::Script &wire, int frames, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (wire.Written().size() < frames) {
        if (t.elapsed() > ms) return false;
        QThread::msleep(1);
    }
    return true;
}

const QByteArray Answer42 = withCrc(hex("01 03 02 00 2A"));

struct Fixture : ScriptedLine {
    TzDevice *device(int addr, const char *res = "Q500_GW_200") {
        TzDevice *d = line.AddDevice(addr);
        if (!d->LoadFromRes(QString::fromLatin1(res))) qFatal("template");
        d->SetEnabled(true);
        return d;
    }
    TzTag *tag(TzDevice *d, int reg) { return testutil::holdingTag(d, reg); }
    uint32_t queued() const { return line.FreePort()->LastUID(); }
    int awaited() const { return int(line.ModbusAnswerList().size()); }
    // The next `frames` requests the worker writes are refused with an exception answer, one
    // by one as they go out: the device is there (silence would lose it after three requests
    // and take its other reads back). True once each has been processed.
    bool refuse(int frames) {
        for (int i = 0; i < frames; ++i) {
            const uint64_t results = line.FreePort()->Counts().Results;
            QByteArray frame;
            if (!until([&] {
                    const QList<QByteArray> w = wire->Written();
                    if (w.size() <= qsizetype(results)) return false;
                    frame = w[qsizetype(results)];
                    return true;
                }))
                return false;
            wire->Answer(testutil::refusal(frame));
            if (!until([&] { return line.FreePort()->Counts().Delivered > results; })) return false;
        }
        return true;
    }
    // Every awaited request is refused; true once all have been processed.
    bool refuseAll() { return refuse(awaited()) && awaited() == 0; }
    // Waits until every result handed over so far has been processed: results come in
    // queue order, so once a read queued now has been answered, all before it have been.
    bool drain() {
        TzDevice *w = line.FindDevice(WitnessAddr);
        TzTag *t = w ? w->GetTagByID(WitnessReg) : tag(device(WitnessAddr, "T340_RZ_0010"), WitnessReg);
        t->ReqAnsRec().HasAnswer = false;
        if (!line.GetModbusRegRTU(t)) return false;
        wire->Fail(prNoAnswer);
        return until([&] { return t->ReqAns().HasAnswer; });
    }
    static constexpr int WitnessAddr = 99, WitnessReg = 900;
};

int regularTags(TzDevice *d) {
    int n = 0;
    for (const auto &t : d->TagList())
        n += t->CanRead() && t->Regular;
    return n;
}

// The register a read (3) or write (6) frame is about.
int registerOf(const QByteArray &frame) {
    return (uint8_t(frame[2]) << 8) | uint8_t(frame[3]);
}

} // namespace

class TestLine : public QObject {
    Q_OBJECT
private slots:
    void startAndStop() {
        Fixture f;
        QVERIFY(f.line.LineStart());
        QVERIFY(f.line.Connected);
        QVERIFY(f.line.TimersActive());
        QVERIFY(f.line.FreePort()->IsRunning());
        QCOMPARE(f.wire->Opens(), 1);
        QVERIFY(f.line.LineStop());
        QVERIFY(!f.line.Connected);
        QVERIFY(!f.line.TimersActive());
        QCOMPARE(f.wire->Closes(), 1);

        Fixture failing;
        failing.wire->FailOpens(spOpenFailed, QStringLiteral("COM5 is held by another program"));
        QVERIFY(!failing.line.LineStart());
        QVERIFY(!failing.line.Connected);
        QVERIFY(!failing.line.TimersActive());
        QVERIFY(!failing.line.FreePort()->IsRunning());
        QCOMPARE(failing.line.FreePort()->OpenErrorCode(), uint32_t(spOpenFailed));
        QCOMPARE(failing.line.FreePort()->OpenErrorText(), QStringLiteral("COM5 is held by another program"));

        Fixture contactId; // connected, but no port and no polling
        contactId.line.SetLineType(ltContactID);
        QCOMPARE(contactId.line.WorkMode, wmContactID);
        QVERIFY(contactId.line.LineStart());
        QVERIFY(contactId.line.Connected);
        QCOMPARE(contactId.wire->Opens(), 0);
        QVERIFY(!contactId.line.FreePort()->IsRunning());
        QVERIFY(!contactId.line.TimersActive());
    }

    // The line's own settings reach the port at every start, also after it changed from
    // serial to Ethernet or back; exchange records carry the channel's name.
    void settingsReachThePort_data() {
        QTest::addColumn<bool>("ethernet");
        QTest::addColumn<QString>("name");
        QTest::newRow("serial") << false << "7";
        QTest::newRow("ethernet") << true << "127.0.0.2:4001";
    }
    void settingsReachThePort() {
        QFETCH(bool, ethernet);
        QFETCH(QString, name);
        Fixture f;
        TzTag *t = f.tag(f.device(1, "T340_RZ_0010"), 100);
        f.line.EthernetAddr = QStringLiteral("127.0.0.2");
        f.line.EthernetPort = 4001;
        f.line.EthernetTimeout = 300;
        f.line.ByEthernet = !ethernet; // started once as the other kind
        QVERIFY(f.line.LineStart());
        QVERIFY(f.line.LineStop());

        f.line.ByEthernet = ethernet;
        f.line.SetComPort(7);
        f.line.SetBaudRate(19200);
        f.line.SetParity(2);
        f.line.SetStopBits(2);
        QCOMPARE(f.line.IsEthernet(), ethernet);
        QVERIFY(f.line.LineStart());
        QCOMPARE(f.wire->Opens(), 2);
        const TzChannelSettings s = f.wire->LastSettings();
        QCOMPARE(s.ByEthernet, ethernet);
        QCOMPARE(s.EthernetAddr, QStringLiteral("127.0.0.2"));
        QCOMPARE(s.EthernetPort, 4001);
        QCOMPARE(s.EthernetTimeout, 300);
        QCOMPARE(s.ComPort, 7);
        QCOMPARE(s.DCB.BaudRate, 19200);
        QCOMPARE(s.DCB.Parity, 2);
        QCOMPARE(s.DCB.StopBits, 2);
        QCOMPARE(f.line.ChannelName(), name);

        QVERIFY(f.line.GetModbusRegRTU(t));
        QCOMPARE(t->ReqAns().Port, name);
        f.wire->Answer(Answer42);
        QVERIFY(until([&] { return t->ReqAns().HasAnswer; }));
        QCOMPARE(t->ReqAns().Port, name); // as the worker named it
    }

    // Two devices due in one tick are both queued; no new cycle starts until every
    // answer of both has been processed.
    void cyclesWaitForEmptyAnswerList() {
        Fixture f;
        TzDevice *a = f.device(1);
        TzDevice *b = f.device(2);
        QVERIFY(f.line.LineStart());
        f.line.OprosTimerTimer();
        const int n = regularTags(a) + regularTags(b);
        QCOMPARE(n, 12);
        QCOMPARE(f.queued(), uint32_t(n));
        QCOMPARE(f.awaited(), n);
        QVERIFY(a->IsLocked && b->IsLocked);

        f.clock.Advance(5000);
        f.line.OprosTimerTimer();
        QCOMPARE(f.queued(), uint32_t(n)); // still waiting for answers

        QVERIFY(f.refuse(n - 1));
        QCOMPARE(f.awaited(), 1);
        f.line.OprosTimerTimer();
        QCOMPARE(f.queued(), uint32_t(n));
        QVERIFY(!a->IsLocked); // its last tag has been answered
        QVERIFY(b->IsLocked);
        QVERIFY(f.refuseAll());
        QVERIFY(!b->IsLocked);
        f.line.OprosTimerTimer();
        QCOMPARE(f.queued(), uint32_t(2 * n));

        const QList<QByteArray> written = f.wire->Written();
        QVERIFY(written.size() >= n);
        QCOMPARE(int(written[0][0]), 1);
        QCOMPARE(int(written[n - 1][0]), 2);
    }

    // The 10 ms tick rests while a cycle's answers are awaited, comes back with the last of
    // them, and starts the next cycle once the device is due again.
    void pollTickRestsWhileAnswersAwaited() {
        Fixture f; // the line's own timers run here (QTRY_ runs the event loop)
        TzDevice *d = f.device(1);
        d->Freq = 1000;
        const int n = regularTags(d);
        QVERIFY(f.line.LineStart());
        QVERIFY(f.line.PollTickActive());
        QTRY_COMPARE(f.awaited(), n);
        QVERIFY(!f.line.PollTickActive());
        QVERIFY(f.line.TimersActive());

        QVERIFY(f.refuseAll());
        QVERIFY(f.line.PollTickActive());
        QTest::qWait(50); // ticks while nothing is due queue nothing
        QCOMPARE(f.queued(), uint32_t(n));

        f.clock.Advance(1000);
        QTRY_COMPARE(f.queued(), uint32_t(2 * n));
        QVERIFY(!f.line.PollTickActive());
        QVERIFY(f.line.LineStop());
        QVERIFY(!f.line.PollTickActive());
    }

    // With nothing due the tick slows down to the time until the next device is due, at
    // most 100 ms, and polls on time again; a disabled line rests at 100 ms.
    void idleTickSleepsUntilDue() {
        Fixture f; // real timers, manual clock
        TzDevice *d = f.device(1);
        d->Freq = 1000;
        const uint32_t n = uint32_t(regularTags(d));
        QVERIFY(f.line.LineStart());
        QCOMPARE(f.line.PollTickIntervalMs(), 10);
        QTRY_COMPARE(f.awaited(), int(n));
        QVERIFY(f.refuseAll());
        QTRY_COMPARE(f.line.PollTickIntervalMs(), 100); // due in 1000 ms of the manual clock

        f.clock.Advance(960);
        QTRY_COMPARE(f.line.PollTickIntervalMs(), 40);
        QCOMPARE(f.queued(), n);
        f.clock.Advance(40);
        QTRY_COMPARE(f.queued(), 2 * n);
        QVERIFY(f.refuseAll());
        QTRY_COMPARE(f.line.PollTickIntervalMs(), 100);

        d->Freq = 30;
        f.clock.Advance(1000);
        QTRY_COMPARE(f.queued(), 3 * n);
        QVERIFY(f.refuseAll());
        QTRY_COMPARE(f.line.PollTickIntervalMs(), 30);

        f.line.Enabled = false;
        QTRY_COMPARE(f.line.PollTickIntervalMs(), 100);
        QVERIFY(f.line.LineStop());
    }

    void periodAndDisabled() {
        Fixture f;
        TzDevice *d = f.device(1);
        QVERIFY(f.line.LineStart());
        f.line.OprosTimerTimer();
        const uint32_t n = uint32_t(regularTags(d));
        QCOMPARE(f.queued(), n);
        QVERIFY(f.refuseAll());
        f.clock.Advance(999);
        f.line.OprosTimerTimer();
        QCOMPARE(f.queued(), n); // Freq 1000 not yet over
        f.clock.Advance(1);
        f.line.OprosTimerTimer();
        QCOMPARE(f.queued(), 2 * n);
        QVERIFY(f.refuseAll());

        d->SetEnabled(false);
        f.clock.Advance(2000);
        f.line.OprosTimerTimer();
        QCOMPARE(f.queued(), 2 * n);
        d->SetEnabled(true);
        f.line.Enabled = false;
        f.line.OprosTimerTimer();
        QCOMPARE(f.queued(), 2 * n);
    }

    // Events go first; the 100 ms events tick runs only while some device has events to
    // read: the poll check starts it, and it stops itself once none are left.
    void eventsBeforePolling() {
        Fixture f;
        TzDevice *d = f.device(1);
        int eventRequests = 0;
        d->CanReadEvents = true;
        d->EventsRemain = 5;
        d->OnNeedEventsRequest = [&](TzDevice *) { ++eventRequests; };
        QVERIFY(f.line.LineStart());
        QVERIFY(!f.line.EventsTickActive());
        f.line.OprosTimerTimer();
        QVERIFY(f.line.EventsTickActive());
        QCOMPARE(f.queued(), 0u);
        f.line.EventsTimerTimer();
        f.line.EventsTimerTimer();
        QCOMPARE(eventRequests, 2);
        d->EventsRemain = 0;
        f.line.EventsTimerTimer();
        QCOMPARE(eventRequests, 2);
        QVERIFY(!f.line.EventsTickActive());
        f.line.OprosTimerTimer();
        QVERIFY(!f.line.EventsTickActive());
        QCOMPARE(f.queued(), uint32_t(regularTags(d)));
        QVERIFY(f.refuseAll());

        d->EventsRemain = 1; // counted by an answer: the next poll check starts the tick again
        f.line.OprosTimerTimer();
        QVERIFY(f.line.EventsTickActive());
        QVERIFY(f.line.LineStop());
        QVERIFY(!f.line.EventsTickActive());
    }

    void readQueueing() {
        Fixture f;
        TzDevice *d = f.device(1, "T340_RZ_0010");
        TzTag *t = f.tag(d, 100);
        QVERIFY(f.line.LineStart());

        t->ForceOnce = true;
        QVERIFY(f.line.GetModbusRegRTU(t));
        QVERIFY(!t->ForceOnce);
        QVERIFY(!f.line.GetModbusRegRTU(t)); // identical request still waiting
        QCOMPARE(f.awaited(), 1);
        QCOMPARE(f.queued(), 1u);
        QCOMPARE(t->ReqAns().Port, QStringLiteral("5"));
        QCOMPARE(t->ReqAns().Request, BuildReadRequest(*t).ToByteArray());
        QVERIFY(!t->ReqAns().HasAnswer);

        f.wire->Answer(Answer42);
        QVERIFY(until([&] { return t->ReqAns().HasAnswer; }));
        QVERIFY(f.line.GetModbusRegRTU(t)); // answered: the same read may go again
        QCOMPARE(f.queued(), 2u);
        QCOMPARE(f.wire->Written().value(0), BuildReadRequest(*t).ToByteArray());

        d->DevAddr = 256; // low byte 0 would be a broadcast: never sent
        QVERIFY(!f.line.GetModbusRegRTU(t));
        QCOMPARE(f.queued(), 2u);
    }

    // Where a read or write of register 100 runs among reads of 101..104 queued before it,
    // while the read of 101 is on the wire.
    void priorities_data() {
        QTest::addColumn<bool>("write");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("forceOnce");
        QTest::addColumn<int>("priority");
        QTest::addColumn<QList<int>>("order");
        const QList<int> last{101, 102, 103, 104, 100};
        QTest::newRow("read, not forced: last") << false << false << false << 3 << last;
        QTest::newRow("read, ForceOnce at 3")
            << false << false << true << 3 << QList<int>{101, 102, 103, 100, 104};
        QTest::newRow("read, Force at 1: next")
            << false << true << false << 1 << QList<int>{101, 100, 102, 103, 104};
        QTest::newRow("read, Force below 0: last") << false << true << false << -4 << last;
        QTest::newRow("write, not forced: last") << true << false << false << 2 << last;
        QTest::newRow("write, Force at 2")
            << true << true << false << 2 << QList<int>{101, 102, 100, 103, 104};
        QTest::newRow("write, ForceOnce at 3")
            << true << false << true << 3 << QList<int>{101, 102, 103, 100, 104};
    }
    void priorities() {
        QFETCH(bool, write);
        QFETCH(bool, force);
        QFETCH(bool, forceOnce);
        QFETCH(int, priority);
        QFETCH(QList<int>, order);
        Fixture f;
        TzDevice *d = f.device(1, "T340_RZ_0010");
        for (int reg = 100; reg <= 104; ++reg)
            f.tag(d, reg);
        QVERIFY(f.line.LineStart());
        QVERIFY(f.line.GetModbusRegRTU(d->GetTagByID(101)));
        QVERIFY(written(*f.wire, 1));
        for (int reg = 102; reg <= 104; ++reg)
            QVERIFY(f.line.GetModbusRegRTU(d->GetTagByID(reg)));

        TzTag *t = d->GetTagByID(100);
        t->Force = force;
        t->ForceOnce = forceOnce;
        t->ReadPriority = priority;
        t->WritePriority = priority;
        QVERIFY(write ? f.line.SetModbusRegRTU(t, 7) : f.line.GetModbusRegRTU(t));
        QVERIFY(!t->ForceOnce);
        QCOMPARE(t->Force, force);
        QVERIFY(f.refuseAll());

        QList<int> ran;
        for (const QByteArray &frame : f.wire->Written())
            ran << registerOf(frame);
        QCOMPARE(ran, order);
    }

    void writeQueueing() {
        Fixture f;
        TzDevice *d = f.device(1, "T340_RZ_0010");
        TzTag *t = f.tag(d, 100);
        QVERIFY(f.line.LineStart());
        t->ForceOnce = true;
        QVERIFY(!f.line.SetModbusRegRTU(t, std::nan(""))); // refused: nothing queued
        QVERIFY(!t->ForceOnce);
        QCOMPARE(f.queued(), 0u);
        QCOMPARE(f.awaited(), 0);

        t->Force = true;
        t->WritePriority = 2;
        QVERIFY(f.line.SetModbusRegRTU(t, 7));
        QCOMPARE(t->ModbusErrorCode, -1);
        QVERIFY(!f.line.SetModbusRegRTU(t, 7));
        QCOMPARE(f.awaited(), 1);
        QCOMPARE(t->ReqAns().Func, 6);
        QVERIFY(written(*f.wire, 1));
        QCOMPARE(f.wire->Written().first(), withCrc(hex("01 06 00 64 00 07")));
    }

    // What the channel gives, what the worker makes of it, what the tag shows.
    void answerProcessing_data() {
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<uint>("channelCode");
        QTest::addColumn<uint>("code");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("quality");
        QTest::addColumn<float>("value");
        QTest::addColumn<bool>("timeout");
        QTest::addColumn<QString>("shown");
        QByteArray garbled = Answer42;
        garbled[3] = char(0x2B);
        const QByteArray exception = withCrc(hex("01 83 02"));
        const QByteArray otherRequest = withCrc(hex("01 03 04 00 01 00 02"));
        const QByteArray otherDevice = withCrc(hex("02 04 02 12 34"));
        QTest::newRow("good") << Answer42 << uint(prOK) << uint(prOK) << Answer42 << 192 << 42.0f << false
                              << "42";
        // The device refused: bad, with the exception code kept for the exchange record.
        QTest::newRow("exception") << exception << uint(prOK) << uint(prOK) << exception << 0 << 9.0f << false
                                   << "ErrCode: 02h";
        QTest::newRow("answer to another request")
            << otherRequest << uint(prOK) << uint(prBadCRC) << QByteArray() << 0 << 9.0f << false << "";
        QTest::newRow("another device's answer")
            << otherDevice << uint(prOK) << uint(prBadCRC) << QByteArray() << 0 << 9.0f << false << "";
        QTest::newRow("no answer") << QByteArray() << uint(prNoAnswer) << uint(prNoAnswer) << QByteArray()
                                   << 0 << 9.0f << true << "";
        QTest::newRow("bad checksum")
            << garbled << uint(prOK) << uint(prBadCRC) << QByteArray() << 0 << 9.0f << false << "";
        QTest::newRow("port error") << QByteArray() << uint(prPortError) << uint(prPortError) << QByteArray()
                                    << 0 << 9.0f << false << "";
    }
    void answerProcessing() {
        QFETCH(QByteArray, received);
        QFETCH(uint, channelCode);
        QFETCH(uint, code);
        QFETCH(QByteArray, answer);
        QFETCH(int, quality);
        QFETCH(float, value);
        QFETCH(bool, timeout);
        QFETCH(QString, shown);
        Fixture f;
        TzDevice *d = f.device(1, "T340_RZ_0010");
        TzTag *t = f.tag(d, 100);
        t->SetValue(9);
        int responses = 0;
        t->OnResponse = [&](TzTag *) { ++responses; };
        QVERIFY(f.line.LineStart());
        QVERIFY(f.line.GetModbusRegRTU(t));
        if (channelCode == prOK)
            f.wire->Answer(received);
        else
            f.wire->Fail(channelCode);
        QVERIFY(until([&] { return responses > 0; }));
        QCOMPARE(int(t->Quality()), quality);
        QCOMPARE(t->Value(), value);
        QCOMPARE(t->TimeoutError, timeout);
        QCOMPARE(t->ReqAns().Value, shown);
        QVERIFY(t->ReqAns().HasAnswer);
        QCOMPARE(t->ReqAns().ErrCode, int(code));
        QCOMPARE(t->ReqAns().Timeout, 7u);
        QCOMPARE(t->ReqAns().LastAnswer, answer);
        QCOMPARE(responses, 1);
        QCOMPARE(d->Status, quality == 192 ? dsGood : dsNone);
        QCOMPARE(f.awaited(), 0);
    }

    // Stopping a line does not wait for a device that does not answer (the scripted wire
    // would stay silent 5 s).
    void stopDuringSilentExchange() {
        Fixture f;
        TzDevice *d = f.device(1, "T340_RZ_0010");
        TzTag *t = f.tag(d, 100);
        QVERIFY(f.line.LineStart());
        QVERIFY(f.line.GetModbusRegRTU(t));
        QVERIFY(written(*f.wire, 1));
        QElapsedTimer timer;
        timer.start();
        QVERIFY(f.line.LineStop());
        QVERIFY2(timer.elapsed() < 1000,
                 qPrintable(QStringLiteral("LineStop took %1 ms").arg(timer.elapsed())));
    }

    void staleAnswersIgnored() {
        Fixture f;
        TzDevice *d = f.device(1, "T340_RZ_0010");
        TzTag *t = f.tag(d, 100);
        QVERIFY(f.line.LineStart());
        f.wire->Answer(Answer42);
        QVERIFY(f.line.GetModbusRegRTU(t));
        // The answer is on its way to the main thread when the line stops.
        QVERIFY(written(*f.wire, 1));
        QVERIFY(f.line.LineStop());
        QVERIFY(f.line.LineStart());
        QVERIFY(f.drain());
        QCOMPARE(int(t->Quality()), 32);
        QVERIFY(!t->ReqAns().HasAnswer);

        QVERIFY(f.line.GetModbusRegRTU(t));
        d->SetEnabled(false); // drops the device's pending records
        QCOMPARE(f.awaited(), 0);
        f.wire->Answer(Answer42);
        QVERIFY(f.drain());
        QCOMPARE(int(t->Quality()), 32);
        QVERIFY(!t->ReqAns().HasAnswer);
    }

    // Records never outlive their tags or devices, also when a callback removes them.
    void removalWhilePending() {
        Fixture f;
        TzDevice *d = f.device(1, "T340_RZ_0010");
        f.tag(d, 100);
        f.tag(d, 101);
        QVERIFY(f.line.LineStart());
        QVERIFY(f.line.GetModbusRegRTU(d->GetTagByID(100)));
        QVERIFY(f.line.GetModbusRegRTU(d->GetTagByID(101)));
        d->RemoveTag(100); // its request is on the wire or about to be
        QCOMPARE(f.awaited(), 1);
        f.wire->Answer(Answer42); // no record: ignored

        TzTag *t = d->GetTagByID(101);
        t->OnResponse = [&](TzTag *) { f.line.RemoveDevice(1); };
        f.wire->Fail(prNoAnswer); // the callback frees tag and device
        QVERIFY(until([&] { return f.line.DeviceList().empty(); }));
        QCOMPARE(f.awaited(), 0);

        TzDevice *e = f.device(2, "T340_RZ_0010");
        f.tag(e, 100);
        QVERIFY(f.line.GetModbusRegRTU(e->GetTagByID(100)));
        e->ClearTags();
        QCOMPARE(f.awaited(), 0);
        f.wire->Answer(withCrc(hex("02 03 02 00 2A"))); // for a tag that is gone
        QVERIFY(f.drain());
    }

    // A hook that removes its own tag or device ends the processing of that answer there:
    // nothing touches them afterwards, and the line goes on.
    void hooksRemovingTheirOwner_data() {
        QTest::addColumn<QString>("hook");
        QTest::addColumn<bool>("wholeDevice");
        QTest::newRow("OnChange removes its tag") << "OnChange" << false;
        QTest::newRow("OnChange removes its device") << "OnChange" << true;
        QTest::newRow("OnResponse removes its tag") << "OnResponse" << false;
        QTest::newRow("OnResponse removes its device") << "OnResponse" << true;
        QTest::newRow("OnNeedSpecRequest removes its device") << "OnNeedSpecRequest" << true;
    }
    void hooksRemovingTheirOwner() {
        QFETCH(QString, hook);
        QFETCH(bool, wholeDevice);
        Fixture f;
        TzDevice *d = f.device(1, "T340_RZ_0010");
        TzTag *t = f.tag(d, 100);
        t->Regular = true;
        TzTag *other = f.tag(d, 101);
        other->Regular = true;
        int calls = 0;
        auto remove = [&] {
            ++calls;
            if (wholeDevice)
                f.line.RemoveDevice(1);
            else
                d->RemoveTag(100);
        };
        auto gone = [&] { return wholeDevice ? f.line.DeviceList().size() == 0 : !d->GetTagByID(100); };
        QVERIFY(f.line.LineStart());
        if (hook == u"OnNeedSpecRequest") {
            d->OnNeedSpecRequest = [&](TzDevice *) { remove(); };
            f.line.OprosTimerTimer();
            QVERIFY(gone());
            QCOMPARE(f.queued(), 0u);
        } else {
            if (hook == u"OnChange")
                t->SetOnChange([&](TzTag *) { remove(); });
            else
                t->OnResponse = [&](TzTag *) { remove(); };
            QVERIFY(f.line.GetModbusRegRTU(t));
            QVERIFY(f.line.GetModbusRegRTU(other));
            f.wire->Answer(Answer42);
            QVERIFY(until([&] { return gone(); }));
            QCOMPARE(f.awaited(), wholeDevice ? 0 : 1);
            if (wholeDevice) {
                f.wire->Fail(prNoAnswer); // the other tag's request, still queued
            } else {                      // the other tag of the device is still answered
                f.wire->Answer(withCrc(hex("01 03 02 00 07")));
                QVERIFY(until([&] { return other->Value() == 7.0f; }));
                QCOMPARE(int(other->Quality()), 192);
            }
        }
        QCOMPARE(calls, 1);
        QVERIFY(f.drain());
    }

    // A raw frame runs on the priority path and its answer is matched to nothing: the
    // answers around it still reach their own tags.
    void rawFramesGoFirstAndAreNotMatched() {
        Fixture f;
        TzDevice *d = f.device(1, "T340_RZ_0010");
        TzTag *first = f.tag(d, 100);
        TzTag *second = f.tag(d, 101);
        QVERIFY(f.line.LineStart());
        QVERIFY(f.line.GetModbusRegRTU(first));
        QVERIFY(written(*f.wire, 1));
        QVERIFY(f.line.GetModbusRegRTU(second));
        QVERIFY(f.line.SendMsgToComPort(hex("01 10"), 1));
        QCOMPARE(f.awaited(), 2);
        QVERIFY(!f.line.SendMsgToComPort(QByteArray(254, '\1'), 1));
        QCOMPARE(f.queued(), 3u);

        f.wire->Answer(withCrc(hex("01 03 02 00 01")));
        f.wire->Answer(withCrc(hex("01 03 02 00 02")));
        f.wire->Answer(withCrc(hex("01 03 02 00 03")));
        QVERIFY(until([&] { return f.awaited() == 0; }));
        const QList<QByteArray> written = f.wire->Written();
        QCOMPARE(written.size(), 3);
        QCOMPARE(written[0], BuildReadRequest(*first).ToByteArray());
        QCOMPARE(written[1], withCrc(hex("01 10")));
        QCOMPARE(written[2], BuildReadRequest(*second).ToByteArray());
        QCOMPARE(first->Value(), 1.0f);
        QCOMPARE(second->Value(), 3.0f);
    }
};

QTEST_GUILESS_MAIN(TestLine)
#include "tst_line.moc"
