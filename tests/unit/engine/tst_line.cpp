#include "core/engine/ModbusRTU.h"
#include "core/engine/TzLine.h"
#include "core/util/TzClock.h"

#include <QTest>

#include <cmath>

namespace {

QByteArray withCrc(QByteArray f) {
    const uint16_t crc = ModbusCRC16(f);
    f.append(char(crc & 0xFF));
    f.append(char(crc >> 8));
    return f;
}

// A port that records what the line queues; the test plays the worker.
class FakePort : public TzFreePort {
public:
    struct Queued {
        QByteArray frame;
        uint32_t uid;
        int devAddr;
        int priority; // 0: end of the queue
    };
    bool startResult = true;
    int starts = 0, stops = 0;
    QList<Queued> queue;
    TAsyncAnswer proc;
    uint32_t uid = 0;

    bool Start() override {
        ++starts;
        return startResult;
    }
    bool Stop() override {
        ++stops;
        return true;
    }
    bool RegCmd(const TStringBytes &cmd, int devAddr, int priority) override {
        if (cmd.IsEmpty()) return false;
        for (const Queued &q : queue)
            if (q.frame == cmd.ToByteArray()) return false;
        uid = NextRequestUID(uid);
        queue << Queued{cmd.ToByteArray(), uid, devAddr, priority};
        return true;
    }
    uint32_t LastUID() const override { return uid; }
    void SetOnAsyncAnswerProc(TAsyncAnswer p) override { proc = std::move(p); }
    void SetWorkMode(TzWorkMode) override {}

    // Executes the head of the queue with the given result.
    void answerHead(uint32_t code, const QByteArray &answer = {}) {
        const Queued q = queue.takeFirst();
        TzAnswerRec rec;
        rec.Port = ChannelName();
        rec.UID = q.uid;
        rec.ErrCode = code;
        rec.Answer = TStringBytes(answer);
        rec.Time = 7;
        if (proc) proc(rec);
    }
};

struct Fixture {
    TzManualClock clock{100000};
    FakePort *port;
    TzLine line;
    Fixture() : port(new FakePort), line(std::unique_ptr<TzFreePort>(port)) {
        TzClock::SetEngine(&clock);
        line.SetLineType(ltModbus);
        line.SetComPort(5);
        line.SetBaudRate(9600);
        line.Enabled = true;
    }
    ~Fixture() { TzClock::SetEngine(nullptr); }
    TzDevice *device(int addr, const char *res = "Q500_GW_200") {
        TzDevice *d = line.AddDevice(addr);
        if (!d->LoadFromRes(QString::fromLatin1(res))) qFatal("template");
        d->SetEnabled(true);
        return d;
    }
    // A tag of its own: holding register `reg`, u16, read 3, write 6.
    TzTag *tag(TzDevice *d, int reg) {
        TzTag *t = d->AddTag();
        t->ID = reg;
        t->Reg = reg;
        t->ValType = 2;
        t->ReadCmd = 3;
        t->WriteCmd = 6;
        t->SegSize = 1;
        t->SetOrder(QStringLiteral("21"));
        return t;
    }
};

int regularTags(TzDevice *d) {
    int n = 0;
    for (const auto &t : d->TagList())
        n += t->CanRead && t->Regular;
    return n;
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
        QCOMPARE(f.port->starts, 1);
        QCOMPARE(f.port->ComPort(), 5);
        QCOMPARE(f.port->LocDCB().BaudRate, 9600);
        QVERIFY(f.line.LineStop());
        QVERIFY(!f.line.Connected);
        QVERIFY(!f.line.TimersActive());

        Fixture failing;
        failing.port->startResult = false;
        QVERIFY(!failing.line.LineStart());
        QVERIFY(!failing.line.Connected);
        QVERIFY(!failing.line.TimersActive());

        Fixture contactId; // connected, but no port and no polling
        contactId.line.SetLineType(ltContactID);
        QCOMPARE(contactId.line.WorkMode, wmContactID);
        QVERIFY(contactId.line.LineStart());
        QVERIFY(contactId.line.Connected);
        QCOMPARE(contactId.port->starts, 0);
        QVERIFY(!contactId.line.TimersActive());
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
        QCOMPARE(f.port->queue.size(), n);
        QCOMPARE(int(f.line.ModbusAnswerList().size()), n);
        QVERIFY(a->IsLocked && b->IsLocked);
        QCOMPARE(f.port->queue.first().devAddr, 1);
        QCOMPARE(f.port->queue.last().devAddr, 2);

        f.clock.Advance(5000);
        f.line.OprosTimerTimer();
        QCOMPARE(f.port->queue.size(), n); // still waiting for answers

        for (int i = 0; i < n - 1; ++i)
            f.port->answerHead(prNoAnswer);
        f.line.OprosTimerTimer();
        QCOMPARE(f.port->queue.size(), 1);
        QVERIFY(!a->IsLocked); // its last tag has been answered
        QVERIFY(b->IsLocked);
        f.port->answerHead(prNoAnswer);
        QVERIFY(!b->IsLocked);
        f.line.OprosTimerTimer();
        QCOMPARE(f.port->queue.size(), n);
    }

    void periodAndDisabled() {
        Fixture f;
        TzDevice *d = f.device(1);
        QVERIFY(f.line.LineStart());
        f.line.OprosTimerTimer();
        const int n = regularTags(d);
        while (!f.port->queue.isEmpty())
            f.port->answerHead(prNoAnswer);
        f.clock.Advance(999);
        f.line.OprosTimerTimer();
        QVERIFY(f.port->queue.isEmpty()); // Freq 1000 not yet over
        f.clock.Advance(1);
        f.line.OprosTimerTimer();
        QCOMPARE(f.port->queue.size(), n);
        while (!f.port->queue.isEmpty())
            f.port->answerHead(prNoAnswer);

        d->SetEnabled(false);
        f.clock.Advance(2000);
        f.line.OprosTimerTimer();
        QVERIFY(f.port->queue.isEmpty());
        d->SetEnabled(true);
        f.line.Enabled = false;
        f.line.OprosTimerTimer();
        QVERIFY(f.port->queue.isEmpty());
    }

    void eventsBeforePolling() {
        Fixture f;
        TzDevice *d = f.device(1);
        int eventRequests = 0;
        d->CanReadEvents = true;
        d->EventsRemain = 5;
        d->OnNeedEventsRequest = [&](TzDevice *) { ++eventRequests; };
        QVERIFY(f.line.LineStart());
        f.line.OprosTimerTimer();
        QVERIFY(f.port->queue.isEmpty());
        f.line.EventsTimerTimer();
        f.line.EventsTimerTimer();
        QCOMPARE(eventRequests, 2);
        d->EventsRemain = 0;
        f.line.EventsTimerTimer();
        QCOMPARE(eventRequests, 2);
        f.line.OprosTimerTimer();
        QCOMPARE(f.port->queue.size(), regularTags(d));
    }

    void readQueueing() {
        Fixture f;
        TzDevice *d = f.device(1, "T340_RZ_0010");
        TzTag *t = f.tag(d, 100);
        QVERIFY(f.line.LineStart());

        t->ForceOnce = true;
        t->ReadPriority = 3;
        QVERIFY(f.line.GetModbusRegRTU(t));
        QCOMPARE(f.port->queue.last().priority, 3);
        QVERIFY(!t->ForceOnce);
        QVERIFY(!f.line.GetModbusRegRTU(t)); // identical request still waiting
        QCOMPARE(int(f.line.ModbusAnswerList().size()), 1);
        f.port->answerHead(prOK, withCrc(QByteArray::fromHex("010302002A")));
        QVERIFY(f.line.GetModbusRegRTU(t));
        QCOMPARE(f.port->queue.last().priority, 0);

        QCOMPARE(t->ReqAns.Port, QStringLiteral("5"));
        QCOMPARE(t->ReqAns.Request, BuildReadRequest(*t).ToByteArray());
        QVERIFY(!t->ReqAns.HasAnswer);

        d->DevAddr = 256; // low byte 0 would be a broadcast: never sent
        QVERIFY(!f.line.GetModbusRegRTU(t));
        QCOMPARE(f.port->queue.size(), 1);
    }

    void writeQueueing() {
        Fixture f;
        TzDevice *d = f.device(1, "T340_RZ_0010");
        TzTag *t = f.tag(d, 100);
        QVERIFY(f.line.LineStart());
        t->ForceOnce = true;
        QVERIFY(!f.line.SetModbusRegRTU(t, std::nan(""))); // refused: nothing queued
        QVERIFY(!t->ForceOnce);
        QVERIFY(f.port->queue.isEmpty());
        QVERIFY(f.line.ModbusAnswerList().empty());

        t->Force = true;
        t->WritePriority = 2;
        QVERIFY(f.line.SetModbusRegRTU(t, 7));
        QCOMPARE(f.port->queue.last().priority, 2);
        QCOMPARE(f.port->queue.last().frame, withCrc(QByteArray::fromHex("010600640007")));
        QCOMPARE(t->ModbusErrorCode, -1);
        QVERIFY(!f.line.SetModbusRegRTU(t, 7));
        QCOMPARE(int(f.line.ModbusAnswerList().size()), 1);
        QCOMPARE(t->ReqAns.Func, 6);
    }

    void answerProcessing_data() {
        QTest::addColumn<uint>("code");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("quality");
        QTest::addColumn<float>("value");
        QTest::addColumn<bool>("timeout");
        QTest::addColumn<QString>("shown");
        QTest::newRow("good") << uint(prOK) << withCrc(QByteArray::fromHex("010302002A")) << 192 << 42.0f
                              << false << "42";
        QTest::newRow("exception") << uint(prOK) << withCrc(QByteArray::fromHex("018302")) << 16 << 9.0f
                                   << false << "ErrCode: 02h";
        QTest::newRow("undecodable") << uint(prOK) << withCrc(QByteArray::fromHex("01030400010002")) << 16
                                     << 9.0f << false << "";
        QTest::newRow("no answer") << uint(prNoAnswer) << QByteArray() << 0 << 9.0f << true << "";
        QTest::newRow("bad checksum") << uint(prBadCRC) << QByteArray() << 0 << 9.0f << false << "";
        QTest::newRow("port error") << uint(prPortError) << QByteArray() << 0 << 9.0f << false << "";
    }
    void answerProcessing() {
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
        f.port->answerHead(code, answer);
        QCOMPARE(int(t->Quality()), quality);
        QCOMPARE(t->Value(), value);
        QCOMPARE(t->TimeoutError, timeout);
        QCOMPARE(t->ReqAns.Value, shown);
        QVERIFY(t->ReqAns.HasAnswer);
        QCOMPARE(t->ReqAns.ErrCode, int(code));
        QCOMPARE(t->ReqAns.Timeout, 7u);
        QCOMPARE(t->ReqAns.LastAnswer, answer);
        QCOMPARE(responses, 1);
        QCOMPARE(d->Status, quality == 192 ? dsGood : dsNone);
        QVERIFY(f.line.ModbusAnswerList().empty());
    }

    void staleAnswersIgnored() {
        Fixture f;
        TzDevice *d = f.device(1, "T340_RZ_0010");
        TzTag *t = f.tag(d, 100);
        QVERIFY(f.line.LineStart());
        QVERIFY(f.line.GetModbusRegRTU(t));
        QVERIFY(f.line.LineStop());
        f.port->answerHead(prOK, withCrc(QByteArray::fromHex("010302002A")));
        QCOMPARE(int(t->Quality()), 32);
        QVERIFY(!t->ReqAns.HasAnswer);

        QVERIFY(f.line.LineStart());
        QVERIFY(f.line.GetModbusRegRTU(t));
        d->SetEnabled(false); // drops the device's pending records
        QVERIFY(f.line.ModbusAnswerList().empty());
        f.port->answerHead(prOK, withCrc(QByteArray::fromHex("010302002A")));
        QCOMPARE(int(t->Quality()), 32);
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
        d->RemoveTag(100);
        QCOMPARE(int(f.line.ModbusAnswerList().size()), 1);
        f.port->answerHead(prOK, withCrc(QByteArray::fromHex("010302002A"))); // no record: ignored

        TzTag *t = d->GetTagByID(101);
        t->OnResponse = [&](TzTag *) { f.line.RemoveDevice(1); };
        f.port->answerHead(prNoAnswer); // the callback frees tag and device
        QVERIFY(f.line.DeviceList().empty());
        QVERIFY(f.line.ModbusAnswerList().empty());

        TzDevice *e = f.device(2, "T340_RZ_0010");
        f.tag(e, 100);
        QVERIFY(f.line.GetModbusRegRTU(e->GetTagByID(100)));
        e->ClearTags();
        QVERIFY(f.line.ModbusAnswerList().empty());
    }

    void rawFramesGoFirstAndAreNotMatched() {
        Fixture f;
        f.device(1, "T340_RZ_0010");
        QVERIFY(f.line.LineStart());
        QVERIFY(f.line.SendMsgToComPort(QByteArray::fromHex("0110"), 1));
        QCOMPARE(f.port->queue.last().frame, withCrc(QByteArray::fromHex("0110")));
        QCOMPARE(f.port->queue.last().devAddr, -1);
        QCOMPARE(f.port->queue.last().priority, 1);
        QVERIFY(f.line.ModbusAnswerList().empty());
        QVERIFY(!f.line.SendMsgToComPort(QByteArray(254, '\1'), 1));
    }
};

QTEST_GUILESS_MAIN(TestLine)
#include "tst_line.moc"
