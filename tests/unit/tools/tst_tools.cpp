/*
 * Unit tests for the range parser, the device finder, the address changer and the port observer
 * model, driven through their static helpers and public calls, with scripted channels standing in
 * for real ports. The helper answered builds a finished exchange record, which the observer tests
 * feed through AddRequest and AddAnswer. RateRefusingChannel wraps the scripted channel so the
 * finder meets a port that opens at every rate but one. Each slot builds its own objects, so no
 * state carries between tests. Each data-driven test pairs a _data slot with a same-named slot
 * that fetches its columns.
 */
#include "../../common/TestUtil.h"
#include "../../common/TzScriptedChannel.h"
#include "core/engine/TzLine.h"
#include "core/tools/TzDevAddrChange.h"
#include "core/tools/TzDeviceFinder.h"
#include "core/tools/TzPortObserverModel.h"
#include "core/util/TzStrToIntBlockParser.h"

#include <QTest>

namespace {

// A record as the engine leaves it after an answer.
TzPortObsRec answered(const QString &port, int addr, int reg, int func, int index, int err = 0) {
    // Bytes, times and timeout are the same in every record; only the key fields, the error code
    // and the name built from the register differ, so tests tell rows apart by Index.
    TzPortObsRec r;
    r.Port = port;
    r.DevAddr = addr;
    r.Reg = reg;
    r.Func = func;
    r.Index = index;
    r.Name = QStringLiteral("tag %1").arg(reg);
    // The current and Last copies are set alike, so the expected cells match whichever one the
    // model reads.
    r.Request = r.LastRequest = QByteArray::fromHex("0103EA610002");
    r.Answer = r.LastAnswer = QByteArray::fromHex("010304000A000B");
    r.RequestTime = r.LastRequestTime = QDateTime(QDate(2026, 12, 1), QTime(10, 0, 1));
    r.AnswerTime = r.LastAnswerTime = QDateTime(QDate(2026, 12, 1), QTime(10, 0, 2));
    // The observer shows this as the colTimeout cell "23 мс".
    r.Timeout = 23;
    r.ErrCode = err;
    r.Value = QStringLiteral("10");
    r.HasAnswer = true;
    return r;
}

// A port that cannot run one baud rate: its opens at that rate fail as a refused setting.
class RateRefusingChannel : public TzScriptedChannel {
public:
    RateRefusingChannel(std::shared_ptr<Script> script, int refused)
        : TzScriptedChannel(std::move(script)), fRefused(refused) {}
    TzChannelOpenResult Open(const TzChannelSettings &settings) override {
        // A refused rate returns before the base Open runs, so the script sees nothing of that
        // rate.
        if (settings.DCB.BaudRate == fRefused) return {spSetStateFailed, QStringLiteral("rate refused")};
        return TzScriptedChannel::Open(settings);
    }

private:
    int fRefused;
};

} // namespace

class TestTools : public QObject {
    Q_OBJECT
private slots:
    // Each row gives the text, the sorted list expected back and the count of items Parse reports
    // as unreadable.
    void rangeParser_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("values");
        QTest::addColumn<int>("unreadable");
        QList<int> mixed;
        for (int v = 1; v <= 10; ++v)
            mixed << v;
        // mixed is 1 to 10, then 20, 30 and 40, then 50 to 100: 64 ascending values.
        mixed << 20 << 30 << 40;
        for (int v = 50; v <= 100; ++v)
            mixed << v;
        QTest::newRow("mixed") << "1-10, 20, 30, 40, 50-100" << mixed << 0;
        QTest::newRow("duplicates sorted") << "5, 3, 5" << QList<int>{3, 5} << 0;
        // A range whose end is below its start yields nothing and counts as one unreadable item.
        QTest::newRow("reversed range") << "10-5" << QList<int>{} << 1;
        QTest::newRow("dots") << " 7..9 ,2" << QList<int>{2, 7, 8, 9} << 0;
        // Ranges are bounded: an end past 10000 or a start of 0 drops the whole range, while
        // single numbers such as 300 and 0 still pass.
        QTest::newRow("range past 10000") << "9999-10001" << QList<int>{} << 1;
        QTest::newRow("range from 0") << "0-2" << QList<int>{} << 1;
        QTest::newRow("single outside") << "300, 0" << QList<int>{0, 300} << 0;
        // The items are "a", " 4", " 5x", " " and ""; all but " 4" are unreadable, which gives the
        // count of 4.
        QTest::newRow("junk") << "a, 4, 5x, ," << QList<int>{4} << 4;
        // Any item holding "-" is a range: "-3" is one without its first number.
        QTest::newRow("leading minus") << "-3" << QList<int>{} << 1;
        // Only the bad range drops out; its neighbours still parse.
        QTest::newRow("leading minus among numbers") << "4, -5, 6" << QList<int>{4, 6} << 1;
        QTest::newRow("minus in a dot range") << "-2..3" << QList<int>{} << 1;
    }
    void rangeParser() {
        QFETCH(QString, text);
        // Starting at -1 proves that Parse writes the count even when it is zero.
        int unreadable = -1;
        QTEST(TzStrToIntBlockParser::Parse(text, &unreadable), "values");
        QTEST(unreadable, "unreadable");
    }

    void finderAddressesAndTimeouts() {
        QList<int> a;
        // "1-247" is the full unicast range, so exactly 247 addresses come back.
        QVERIFY(TzDeviceFinder::ParseAddresses(QStringLiteral("1-247"), a));
        QCOMPARE(a.size(), 247);
        // Only the low byte would travel: 300 would poll 44, 0 and 256 would broadcast.
        for (const char *bad : {"300", "0", "1-256", "10-5", "junk", ""})
            QVERIFY2(!TzDeviceFinder::ParseAddresses(QString::fromLatin1(bad), a), bad);
        // The adaptive timeout shrinks as the rate rises: 1200 gives 1173, 9600 gives 146 and
        // 115200 gives 12.
        QCOMPARE(TzDeviceFinder::AdaptiveTimeout(1200), 1173u);
        QCOMPARE(TzDeviceFinder::AdaptiveTimeout(9600), 146u);
        QCOMPARE(TzDeviceFinder::AdaptiveTimeout(115200), 12u);

        TzDeviceFinder finder;
        TzFinderSettings s;
        s.ComPorts = {250};
        s.Formats = {0};
        s.BaudRates = {115200};
        s.Adaptive = false;
        // Manual timeouts of 4 and 5001 are both refused, while 5 gets past the timeout check to
        // the address check.
        for (int t : {4, 5001}) {
            s.ManualTimeout = t;
            QCOMPARE(finder.Start(s), TzFinderRefusal::Timeout);
        }
        s.ManualTimeout = 5;
        s.AddressText = QStringLiteral("1, 300");
        // One bad address refuses the whole list, even though 1 is valid.
        QCOMPARE(finder.Start(s), TzFinderRefusal::Addresses);
        s.AddressText = QStringLiteral("1");
        s.ComPorts.clear();
        // With no port, and later with no rate, there is nothing to scan, and the refusal leaves
        // the finder idle.
        QCOMPARE(finder.Start(s), TzFinderRefusal::Nothing);
        QVERIFY(!finder.InProgress());
        s.ComPorts = {250};
        s.BaudRates.clear();
        QCOMPARE(finder.Start(s), TzFinderRefusal::Nothing);
    }

    // A rate the port refuses costs only its own task: the lower rates are still scanned.
    // A port that cannot be opened at all ends its job with an error.
    void finderSkipsARefusedRate_data() {
        QTest::addColumn<uint>("openCode");
        QTest::addColumn<bool>("found");
        QTest::newRow("rate refused") << uint(spSetStateFailed) << true;
        QTest::newRow("port missing") << uint(spOpenFailed) << false;
    }
    void finderSkipsARefusedRate() {
        QFETCH(uint, openCode);
        QFETCH(bool, found);
        // One shared script backs every channel the factory makes; the queued replies show the
        // finder trying 115200 first, then 28800, then 9600.
        auto wire = std::make_shared<TzScriptedChannel::Script>();
        TzDeviceFinder finder(nullptr, [&](const TzChannelSettings &) -> std::unique_ptr<TzChannel> {
            // In the first case only 28800 fails to open; in the second, every open fails as a
            // missing port.
            if (openCode == spSetStateFailed) return std::make_unique<RateRefusingChannel>(wire, 28800);
            wire->FailOpens(openCode, QStringLiteral("COM250 does not exist"));
            return std::make_unique<TzScriptedChannel>(wire);
        });
        QList<int> devices, errors;
        bool finished = false;
        finder.OnDeviceFinded = [&](const TzFindDevice &d) { devices << d.BaudRate; };
        finder.OnPortError = [&](int, int code, const QString &) { errors << code; };
        finder.OnFinished = [&] { finished = true; };
        wire->Fail(prNoAnswer);                                                 // 115200: silence
        wire->Answer(testutil::withCrc(testutil::hex("01 03 04 EA 61 EA 62"))); // 9600
        TzFinderSettings s;
        s.ComPorts = {250};
        s.Formats = {0};
        s.BaudRates = {9600, 28800, 115200};
        s.AddressText = QStringLiteral("1");
        QCOMPARE(finder.Start(s), TzFinderRefusal::None);
        // The scan runs through the event loop, and this waits up to five seconds for OnFinished.
        QTRY_VERIFY_WITH_TIMEOUT(finished, 5000);
        wire->Release();
        // A refused 28800 raises no port error and the 9600 device is still found; a missing port
        // reports spOpenFailed once and finds nothing.
        QCOMPARE(devices, found ? QList<int>{9600} : QList<int>{});
        QCOMPARE(errors, found ? QList<int>{} : QList<int>{int(spOpenFailed)});
    }

    void addressChange() {
        int a = 0;
        // A new address must be plain decimal from 1 to 247: no sign, space, letter or empty text.
        for (const char *bad : {"0", "248", "", "1a", "-1", " 5", "1000"})
            QVERIFY2(!TzDevAddrChange::ParseNewAddr(QString::fromLatin1(bad), a), bad);
        QVERIFY(TzDevAddrChange::ParseNewAddr(QStringLiteral("1"), a) && a == 1);
        QVERIFY(TzDevAddrChange::ParseNewAddr(QStringLiteral("247"), a) && a == 247);

        TzLine line, other;
        TzDevice *d5 = line.AddDevice(5);
        line.AddDevice(9);
        other.AddDevice(7);
        int notified = 0;
        d5->OnChange = [&](TzDevice *) { ++notified; };
        QVERIFY(!TzDevAddrChange::Apply(*d5, 5)); // its own address counts as taken
        QVERIFY(!TzDevAddrChange::Apply(*d5, 9));
        // 300 is out of range, and none of these three refusals fires OnChange.
        QVERIFY(!TzDevAddrChange::Apply(*d5, 300));
        QCOMPARE(notified, 0);
        QVERIFY(TzDevAddrChange::Apply(*d5, 7)); // used on another line only
        QCOMPARE(d5->DevAddr, 7);
        QCOMPARE(notified, 1);
        // A second change to a free address also succeeds.
        QVERIFY(TzDevAddrChange::Apply(*d5, 12));
        // Its place in the line stays: poll order and the file do not follow the address.
        QCOMPARE(line.DeviceList().front().get(), d5);
    }

    void observerRows() {
        TzLine line;
        // The records below with port "4" and device 1 match this line's COM port and device
        // address.
        line.SetComPort(4);
        TzDevice *d = line.AddDevice(1);
        QVERIFY(d->LoadFromRes(QStringLiteral("T340_RZ_0010")));
        d->SetEnabled(true);
        TzPortObserverModel m;
        m.SetDevice(d);
        QVERIFY(m.Rows().isEmpty()); // no tag has exchanged anything yet

        // Rows match on port, device, register and function: the answer lands on the index-10 row,
        // function 6 opens a second row, and the other device and line are dropped, which leaves
        // two rows.
        m.AddRequest(answered(QStringLiteral("4"), 1, 60001, 3, 10), false);
        m.AddAnswer(answered(QStringLiteral("4"), 1, 60001, 3, 10), false);
        m.AddRequest(answered(QStringLiteral("4"), 1, 60001, 6, 11), false); // same register, other function
        m.AddRequest(answered(QStringLiteral("4"), 2, 60001, 3, 12), false); // another device
        m.AddRequest(answered(QStringLiteral("5"), 1, 60001, 3, 13), false); // another line
        QCOMPARE(m.Rows().size(), 2);
        // Row 0 is the 03h row; byte cells are dotted hex, the register shows in decimal and hex,
        // and AnswerDec holds the same bytes in decimal.
        const TzRowTick &r = m.Rows()[0];
        QCOMPARE(r.Cells[TzRowTick::colReg], QStringLiteral("60001 (0xEA61)"));
        QCOMPARE(r.Cells[TzRowTick::colFunc], QStringLiteral("03h"));
        QCOMPARE(r.Cells[TzRowTick::colIndex], QStringLiteral("10"));
        QCOMPARE(r.Cells[TzRowTick::colRequest], QStringLiteral("01.03.EA.61.00.02"));
        QCOMPARE(r.Cells[TzRowTick::colAnswer], QStringLiteral("01.03.04.00.0A.00.0B"));
        QCOMPARE(r.Cells[TzRowTick::colTime], QStringLiteral("01.12.2026 10:00:02"));
        QCOMPARE(r.Cells[TzRowTick::colTimeout], QStringLiteral("23 мс"));
        QCOMPARE(r.Cells[TzRowTick::colValue], QStringLiteral("10"));
        QCOMPARE(r.AnswerDec, QStringLiteral("1.3.4.0.10.0.11"));

        // Error code 512 replaces the answer bytes with timeout text in every answer form.
        m.AddRequest(answered(QStringLiteral("4"), 1, 60001, 3, 20, 512), false);
        m.AddAnswer(answered(QStringLiteral("4"), 1, 60001, 3, 20, 512), false);
        QCOMPARE(m.Rows()[0].Cells[TzRowTick::colAnswer], QStringLiteral("Timeout error"));
        QCOMPARE(m.Rows()[0].Cells[TzRowTick::colValue], QStringLiteral("timeout"));
        QCOMPARE(m.Rows()[0].AnswerHex, QStringLiteral("timeout error"));
        QCOMPARE(m.Rows()[0].AnswerDec, QStringLiteral("timeout error"));

        m.Paused = true; // a paused row keeps its request, so the new answer finds no row
        m.AddRequest(answered(QStringLiteral("4"), 1, 60001, 3, 30), false);
        m.AddAnswer(answered(QStringLiteral("4"), 1, 60001, 3, 30), false);
        // Index stays at 20, from the last request taken before the pause.
        QCOMPARE(m.Rows()[0].Cells[TzRowTick::colIndex], QStringLiteral("20"));
        m.Paused = false;

        // With Hex off the request cells turn decimal; with the function filter on, a 06h request
        // leaves row 1 at index 11, while a 03h one updates row 0.
        m.Hex = false;
        m.FilterFunc = true;
        m.FuncIndex = 2; // 03h only
        m.AddRequest(answered(QStringLiteral("4"), 1, 60001, 6, 31), false);
        QCOMPARE(m.Rows()[1].Cells[TzRowTick::colIndex], QStringLiteral("11"));
        m.AddRequest(answered(QStringLiteral("4"), 1, 60001, 3, 32), false);
        QCOMPARE(m.Rows()[0].Cells[TzRowTick::colRequest], QStringLiteral("1.3.234.97.0.2"));
        m.FilterFunc = false;
        m.FilterReg = true;
        m.RegText = QStringLiteral("x"); // not a number: hides every request
        m.AddRequest(answered(QStringLiteral("4"), 1, 60001, 3, 33), false);
        // Row 0 still holds index 32, so request 33 was filtered out.
        QCOMPARE(m.Rows()[0].Cells[TzRowTick::colIndex], QStringLiteral("32"));
    }

    // Ethernet devices are recognised by the converter's "host:port"; a destroyed device
    // is let go; the clear button forgets answers until new ones come.
    void observerEthernetClearAndRemoval() {
        auto line = std::make_unique<TzLine>();
        line->ByEthernet = true;
        line->EthernetAddr = QStringLiteral("10.0.0.2");
        line->EthernetPort = 4001;
        TzDevice *d = line->AddDevice(3);
        QVERIFY(d->LoadFromRes(QStringLiteral("T340_RZ_0010")));
        d->SetEnabled(true);
        TzTag *t = d->GetTagByID(28672);
        // The record's port is the converter's "host:port", which ties it to this Ethernet device.
        t->ReqAnsRec() = answered(QStringLiteral("10.0.0.2:4001"), 3, 28672, 3, 5);
        t->Enabled = true;

        TzPortObserverModel m;
        m.SetDevice(d); // shows the last exchange of every enabled or regular tag
        QCOMPARE(m.Rows().size(), 1);
        // Clear also drops HasAnswer on the tag's own record, so Refresh shows nothing until an
        // answer is marked again.
        m.Clear();
        QVERIFY(m.Rows().isEmpty());
        QVERIFY(!t->ReqAns().HasAnswer);
        m.Refresh();
        QVERIFY(m.Rows().isEmpty());
        t->ReqAnsRec().HasAnswer = true;
        m.Refresh();
        QCOMPARE(m.Rows().size(), 1);

        // Removing the device detaches the model and empties its rows, so a later Refresh has no
        // device to read.
        line->RemoveDevice(d);
        QVERIFY(!m.Device());
        QVERIFY(m.Rows().isEmpty());
        m.Refresh(); // nothing left to touch
    }
};

// Runs without a GUI application; the moc include supplies the Q_OBJECT code for the test class.
QTEST_GUILESS_MAIN(TestTools)
#include "tst_tools.moc"
