// The Q500-GW controller of both firmwares: answers decoded into each device's state, the
// zone and relay lists, the writes it composes and the event log read over a line whose
// port runs its real queue and worker on a scripted channel.

#include "../../../common/Q500Fixture.h"
#include "core/devices/BuiltinDeviceTypes.h"
#include "core/devices/TzDeviceBinder.h"
#include "core/devices/q500gw/TzQ500GwController.h"
#include "core/engine/TzLine.h"
#include "core/events/TzEventHub.h"
#include "core/util/TzClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace q500test;

namespace {

// Joins one row of a configuration table with '|', so a row of five empty cells reads "||||".
template <size_t N> QString joined(const std::array<QString, N> &row) {
    return QStringList(row.begin(), row.end()).join(u'|');
}

// Counts the device's tags whose ID lies in the closed range from..to.
int countTags(const TzDevice *d, int from, int to) {
    int n = 0;
    for (const auto &t : d->TagList())
        n += t->ID() >= from && t->ID() <= to;
    return n;
}

} // namespace

class TestQ500Gw : public QObject {
    Q_OBJECT
private slots:
    // Registers TzDevice* as a metatype so QSignalSpy can keep arguments of that type, which
    // eventCycle reads back with value<TzDevice *>().
    void initTestCase() { qRegisterMetaType<TzDevice *>(); }

    // Binding makes the state of the firmware's own class, sizes the channel tables and
    // adds the configuration groups (2.00 only), once.
    void binding() {
        Fixture f;
        TzDevice *d = f.device(1);
        TzDevice *old = f.device(2, Guid131);
        QVERIFY(dynamic_cast<TzQ500Gw200AltObject *>(d->AltObject.get()));
        QVERIFY(dynamic_cast<TzQ500Gw131AltObject *>(old->AltObject.get()));
        QVERIFY(!f.ctl(old)->State(d)); // a state of the other firmware is not accepted
        QCOMPARE(d->AIs.size(), 512);
        QCOMPARE(d->DOs.size(), 256);
        QCOMPARE(old->DOs.size(), 256);
        // 16 tags come from the template. Binding a 2.00 device adds 512 multi-state zone tags and
        // 32 + 8 + 4 configuration group tags, while a 1.31 device gets none of them.
        const int templateTags = 16;
        QCOMPARE(int(d->TagList().size()), templateTags + 512 + 32 + 8 + 4);
        QCOMPARE(int(old->TagList().size()), templateTags);
        // Multi-state tags start at 104096 with a step of 16, so zone 512 is at 104096 + 511 × 16
        // = 112272.
        QCOMPARE(d->GetTagByID(104096 + 511 * 16)->OPCName(), QStringLiteral("Мульти-состояние зоны #512"));
        // Configuration groups step by 64 IDs. Zones 497-512 form group 31 at 31 × 64 = 1984.
        // Relay groups start at 2048 with 32 relays each, and key groups start at 2688 with 16
        // each.
        QCOMPARE(d->GetTagByID(1984)->OPCName(), QStringLiteral("Конфигурация зоны #497-512"));
        QCOMPARE(d->GetTagByID(2048 + 7 * 64)->OPCName(), QStringLiteral("Конфигурация реле #225-256"));
        QCOMPARE(d->GetTagByID(2688 + 3 * 64)->OPCName(), QStringLiteral("Конфигурация ключей #49-64"));
        QCOMPARE(d->GetTagByID(2560)->ReadPriority, 1);
        QVERIFY(d->OnExtendedSave && d->OnNeedEventsRequest && old->OnNeedEventsRequest &&
                !old->OnExtendedSave);
        // Binding a second time adds nothing: the count stays 16 + 556.
        f.ctl(d)->DoDeviceBinding(d);
        QCOMPARE(int(d->TagList().size()), templateTags + 556);
    }

    // Every parser of the panel, fed as the engine leaves a tag.
    void zoneTexts_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("exception");
        QTest::addColumn<bool>("timeout");
        QTest::addColumn<QString>("text");
        QTest::addColumn<float>("number");
        // The two bytes are a signed count of 1/256: 0xFF80 = -128 gives -0.5, 0x7FFF = 32767
        // gives 127.99609375, and 0x0180 = 384 gives 1.5.
        QTest::newRow("FF80") << hex("FF 80") << 0 << false << "-0.5" << -0.5f;
        QTest::newRow("7FFF") << hex("7F FF") << 0 << false << "127.99609" << 127.99609375f;
        QTest::newRow("0180") << hex("01 80") << 0 << false << "1.5" << 1.5f;
        // An exception leaves no value and shows its code between "0" and "h": 2 gives "02h", 15
        // gives "015h".
        QTest::newRow("exception 2") << QByteArray() << 2 << false << "02h" << 0.0f;
        QTest::newRow("exception 15") << QByteArray() << 15 << false << "015h" << 0.0f;
        QTest::newRow("time-out") << QByteArray() << 0 << true << "Timeout" << 0.0f;
    }
    // Zone 7's value tag is 29999 + 7 = 30006, and its parameters sit at index 6. IsUsed and
    // IsNull follow whether two bytes arrived, and ZoneUpdated carries zone number 7 as its second
    // argument.
    void zoneTexts() {
        QFETCH(QByteArray, value);
        QFETCH(int, exception);
        QFETCH(bool, timeout);
        QFETCH(float, number);
        Fixture f;
        TzDevice *d = f.device(1);
        QVERIFY(f.ctl(d)->AddZones(d, QStringLiteral("7")));
        QSignalSpy updated(f.ctl(d), &TzQ500GwController::ZoneUpdated);
        feed(d->GetTagByID(30006), value, exception, timeout);
        const TzAnalogInParams &a = f.state(d)->AINs[6];
        QTEST(a.ValueText, "text");
        QCOMPARE(a.IsUsed, value.size() == 2);
        QCOMPARE(a.Value, number);
        QCOMPARE(a.ValueError, exception != 0);
        QCOMPARE(a.ValueErrorStr.isEmpty(), exception == 0);
        QCOMPARE(d->AIs[6].TimeoutError, timeout);
        QCOMPARE(d->AIs[6].IsNull, value.size() != 2);
        QCOMPARE(updated.size(), 1);
        QCOMPARE(updated[0][1].toInt(), 7);
    }

    // The line tells a time-out before the controller sees the answer.
    void zoneTimeoutThroughTheLine() {
        Fixture f;
        TzDevice *d = f.device(2);
        QVERIFY(f.ctl(d)->AddZones(d, QStringLiteral("1")));
        TzTag *t = d->GetTagByID(30000);
        QVERIFY(f.line.LineStart());
        // Queues a read of zone 1's value tag on the running line. The scripted channel then gives
        // no answer, so the line itself reports the time-out that the controller turns into
        // "Timeout".
        QVERIFY(f.line.GetModbusRegRTU(t));
        f.wire->Fail(prNoAnswer);
        QVERIFY(until([&] { return t->ReqAns().HasAnswer; }));
        QCOMPARE(f.state(d)->AINs[0].ValueText, QStringLiteral("Timeout"));
        QVERIFY(d->AIs[0].TimeoutError);
        QVERIFY(f.line.LineStop());
    }

    void zoneState() {
        Fixture f;
        TzDevice *d = f.device(1);
        QVERIFY(f.ctl(d)->AddZones(d, QStringLiteral("3")));
        // Zone 3's state tag is 39999 + 3 = 40002. Its two bytes are two status codes, each shown
        // as its number in brackets followed by its text.
        TzTag *t = d->GetTagByID(40002);
        feed(t, hex("01 03"));
        const TzAnalogInParams &a = f.state(d)->AINs[2];
        QCOMPARE(t->ValueStr, QStringLiteral("[1] [3]"));
        QCOMPARE(a.Status1Text, QStringLiteral("[1] Восстановление сети 220В"));
        QCOMPARE(a.Status2Text, QStringLiteral("[3] Тревога проникновения"));
        feed(t, hex("0C 00")); // code 12 has no text
        QCOMPARE(a.Status1Text, QStringLiteral("[12] "));
        // An exception and then a time-out replace the first status text with "02h" and then
        // "Timeout".
        feed(t, {}, 2);
        QCOMPARE(a.Status1Text, QStringLiteral("02h"));
        QVERIFY(a.StatusError);
        feed(t, {}, 0, true);
        QCOMPARE(a.Status1Text, QStringLiteral("Timeout"));
    }

    void version_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("text");
        // The second word is the version: 0xC8 = 200 shows as "2.00" and 0x83 = 131 as "1.31".
        // 1000 and 99 stay whole numbers, and three bytes give an empty text.
        QTest::newRow("200") << hex("01 F4 00 C8") << "2.00";
        QTest::newRow("131") << hex("01 F4 00 83") << "1.31";
        QTest::newRow("1000") << hex("01 F4 03 E8") << "1000";
        QTest::newRow("99") << hex("01 F4 00 63") << "99";
        QTest::newRow("3 bytes") << hex("01 F4 00") << "";
    }
    void version() {
        QFETCH(QByteArray, data);
        Fixture f;
        TzDevice *d = f.device(1);
        feed(d->GetTagByID(46152), data);
        QTEST(d->DevVersionStr, "text");
    }

    void clock_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("time");
        // The bytes are hours, minutes, seconds, day, month and two-digit year, all binary: 0C 22
        // 38 05 03 18 is 12:34:56 on 05.03.24. Bit 0x80 of the first byte marks the time invalid
        // and bit 0x40 the date, each shown as "...".
        QTest::newRow("valid") << hex("0C 22 38 05 03 18") << "05.03.24"
                               << "12:34:56";
        QTest::newRow("time invalid") << hex("8C 22 38 05 03 18") << "05.03.24"
                                      << "...";
        QTest::newRow("date invalid") << hex("4C 22 38 05 03 18") << "..."
                                      << "12:34:56";
        QTest::newRow("both invalid") << hex("C0 00 00 00 00 00") << "..."
                                      << "...";
    }
    void clock() {
        QFETCH(QByteArray, data);
        Fixture f;
        TzDevice *d = f.device(1);
        feed(d->GetTagByID(46165), data);
        QTEST(f.state(d)->DateText, "date");
        QTEST(f.state(d)->TimeText, "time");
    }

    // Only the shown device used to be decoded: an answer of any bound device reaches its
    // own state, whatever the controller shows.
    void everyDeviceIsParsed() {
        Fixture f;
        TzDevice *shown = f.device(1);
        TzDevice *other = f.device(2);
        f.ctl(shown)->SetDevice(shown);
        QVERIFY(f.ctl(other)->AddZones(other, QStringLiteral("1")));
        // Zone value 0x0200 gives 2.0, and 0x0004 on tag 46162 sets four events remaining, both on
        // the device that is not shown.
        feed(other->GetTagByID(30000), hex("02 00"));
        feed(other->GetTagByID(46162), hex("00 04"));
        QCOMPARE(f.state(other)->AINs[0].Value, 2.0f);
        QCOMPARE(other->EventsRemain, 4);
        QCOMPARE(shown->EventsRemain, 0);
        QVERIFY(!f.state(shown)->AINs[0].IsUsed);
    }

    void lists_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QList<int>>("zones");
        // Ranges and single numbers are separated by commas, with optional blanks or line breaks,
        // and duplicates are merged. A range past 512 stops at 512. A trailing comma, a blank
        // before '-', an open or reversed range, two numbers without a comma, or a letter rejects
        // the whole text.
        QTest::newRow("1-3, 3, 5") << "1-3, 3, 5" << true << QList<int>{1, 2, 3, 5};
        QTest::newRow("1-3,3,5") << "1-3,3,5" << true << QList<int>{1, 2, 3, 5};
        QTest::newRow("lines") << "1,\r\n4" << true << QList<int>{1, 4};
        QTest::newRow("empty") << "" << true << QList<int>{};
        QTest::newRow("beyond 512") << "510-600" << true << QList<int>{510, 511, 512};
        QTest::newRow("trailing comma") << "1-10," << false << QList<int>{};
        QTest::newRow("double dash") << "1--10" << false << QList<int>{};
        QTest::newRow("space dash") << "1 -10" << false << QList<int>{};
        QTest::newRow("open range") << "5-" << false << QList<int>{};
        QTest::newRow("two numbers") << "1 2" << false << QList<int>{};
        QTest::newRow("letter") << "1a" << false << QList<int>{};
        QTest::newRow("reversed") << "9-3" << false << QList<int>{};
    }
    void lists() {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(QList<int>, zones);
        Fixture f;
        TzDevice *d = f.device(1);
        TzQ500GwController *c = f.ctl(d);
        const int before = int(d->TagList().size());
        QCOMPARE(c->AddZones(d, text), accepted);
        QCOMPARE(TzQ500GwController::Zones(d), zones);
        // Each zone adds two tags, a value at 29999 + z and a state at 39999 + z; a rejected text
        // adds none.
        QCOMPARE(int(d->TagList().size()), before + 2 * int(zones.size()));
        for (int z : zones) {
            const TzTag *v = d->GetTagByID(29999 + z);
            const TzTag *s = d->GetTagByID(39999 + z);
            QCOMPARE(v->OPCName(), QStringLiteral("Значение зоны #%1").arg(z));
            QVERIFY(v->Enabled && v->Regular && v->CanSave && v->InChart && v->ValType() == 24 &&
                    v->ReadCmd() == 3);
            QVERIFY(s->Enabled && s->Regular && s->CanSave && s->WriteCmd() == 6 && s->WritePriority == 1);
        }
        QVERIFY(c->AddZones(d, QStringLiteral("2")));
        // Choosing zone 2 again adds tags only if it was not chosen already.
        QCOMPARE(int(d->TagList().size()), before + 2 * int(zones.size()) + (zones.contains(2) ? 0 : 2));

        // The same text chosen as relays keeps only the numbers up to 255. Each relay is a coil
        // tag at 9999 + r that is written but never read, with Force set.
        QCOMPARE(c->AddRelays(d, text), accepted);
        QList<int> relays;
        for (int r : zones)
            if (r <= 255) relays << r;
        QCOMPARE(TzQ500GwController::Relays(d), relays);
        for (int r : relays) {
            const TzTag *t = d->GetTagByID(9999 + r);
            QCOMPARE(t->OPCName(), QStringLiteral("Реле #%1").arg(r));
            QVERIFY(t->Enabled && !t->Regular && !t->CanRead() && t->CanSave && t->Force &&
                    t->WriteCmd() == 5);
        }
    }

    // Tags are removed only while the device is not polled; their answer records go first.
    void removalOnlyWhileEditing() {
        Fixture f;
        TzDevice *d = f.device(1);
        TzQ500GwController *c = f.ctl(d);
        QVERIFY(c->AddZones(d, QStringLiteral("1-2")));
        QVERIFY(c->AddRelays(d, QStringLiteral("4")));
        QVERIFY(f.line.LineStart());
        QVERIFY(f.line.GetModbusRegRTU(d->GetTagByID(30000)));
        // While the line polls the enabled device, every removal is refused, and the tags and
        // their single answer record remain.
        QVERIFY(!c->RemoveZone(d, 1));
        QVERIFY(!c->RemoveAllZones(d));
        QVERIFY(!c->RemoveRelay(d, 4));
        QVERIFY(d->GetTagByID(30000) && d->GetTagByID(10003));
        QCOMPARE(int(f.line.ModbusAnswerList().size()), 1);

        d->SetEnabled(false); // editing: its answer records are dropped
        QVERIFY(c->RemoveZone(d, 1));
        QVERIFY(!d->GetTagByID(30000) && !d->GetTagByID(40000));
        QVERIFY(f.line.ModbusAnswerList().empty());
        QVERIFY(c->RemoveRelay(d, 4));
        QVERIFY(c->RemoveAllZones(d));
        QCOMPARE(countTags(d, 30000, 40511), 0);
        f.wire->Fail(prNoAnswer);
        QVERIFY(f.line.LineStop());
    }

    // A 32-byte block of relay states: 255 relays, bit k of byte i is relay 8i + k + 1.
    void relayBlock_data() {
        QTest::addColumn<QByteArray>("guid");
        QTest::newRow("2.00") << QByteArray(Guid200);
        QTest::newRow("1.31") << QByteArray(Guid131);
    }
    void relayBlock() {
        QFETCH(QByteArray, guid);
        Fixture f;
        TzDevice *d = f.device(3, guid == Guid200 ? Guid200 : Guid131);
        TzQ500GwController *c = f.ctl(d);
        const bool old = guid != Guid200;
        QCOMPARE(c->GetParamArray(d, QStringLiteral("get_dout")), QStringList(256));
        QCOMPARE(c->GetParamArray(d, QStringLiteral("get_ain")).size(), 512);
        QVERIFY(c->GetParamArray(d, QStringLiteral("get_din")).isEmpty());

        QVERIFY(f.line.LineStart());
        // The relay-states tag is 10300 on 1.31 and 103000 on 2.00.
        TzTag *states = d->GetTagByID(old ? 10300 : 103000);
        QVERIFY(f.line.GetModbusRegRTU(states));
        // Bit k of byte i is relay 8i + k + 1. So 0x05 in byte 0 sets relays 1 and 3, and 0xC0 in
        // byte 31 sets the bits for 255 and 256.
        QByteArray block(32, '\0');
        block[0] = char(0x05);  // relays 1 and 3
        block[31] = char(0xC0); // relays 255 and (beyond the list) 256
        // The answer is address 3, function 1 and byte count 0x20 = 32, followed by the block.
        f.wire->Answer(withCrc(hex("03 01 20") + block));
        QVERIFY(until([&] { return states->ReqAns().HasAnswer; }));
        // The request read 0xFF = 255 coils from 0x2710 = 10000.
        QCOMPARE(f.wire->Written().value(0), withCrc(hex("03 01 27 10 00 FF")));
        const TzQ500GwState *s = f.state(d);
        for (int r = 1; r <= 255; ++r) {
            const bool on = r == 1 || r == 3 || r == 255;
            QCOMPARE(s->RelayStatus[size_t(r - 1)], on ? grsON : grsOFF);
            QCOMPARE(s->DOUTs[size_t(r - 1)].Value, on);
            // The DOs take the states only on 1.31; on 2.00 they stay null.
            QCOMPARE(d->DOs[r - 1].IsNull, !old);
        }
        const QStringList dout = c->GetParamArray(d, QStringLiteral("get_dout"));
        QCOMPARE(dout.size(), 256);
        QCOMPARE(dout[0], QStringLiteral("on"));
        QCOMPARE(dout[1], QStringLiteral("off"));
        QCOMPARE(dout[254], QStringLiteral("on"));
        // Entry 256 stays empty: the block's bit for it is not used.
        QCOMPARE(dout[255], QString());
        QCOMPARE(d->DOs[2].Value.toBool(), old);

        // A click switches the relay the other way and waits for the next answer.
        QVERIFY(c->AddRelays(d, QStringLiteral("3")));
        // Relay 3 is on, so the toggle writes it off and marks it waiting. A second toggle while
        // it waits is refused and writes nothing.
        QVERIFY(c->ToggleRelay(d, 3));
        QCOMPARE(s->RelayStatus[2], grsWAIT);
        QVERIFY(!c->ToggleRelay(d, 3));
        QVERIFY(written(*f.wire, 2));
        // This is function 5 at 0x2712 = 10002 = 9999 + 3 with 00 00, which switches relay 3 off.
        QCOMPARE(f.wire->Written().value(1), withCrc(hex("03 05 27 12 00 00")));
        f.wire->Fail(prNoAnswer);
        QVERIFY(f.line.LineStop());
    }

    // The direct-control grammar (command server, MQTT) on the chosen relays: each command
    // gives its answer and writes exactly these relay coils (relay r at 9999 + r).
    void directControl_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("started");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QList<QByteArray>>("frames");
        const QList<QByteArray> none;
        // Function 5 to address 5: FF 00 turns coil 0x2712 = 10002 (relay 3) on, and 00 00 turns
        // 0x27D7 = 10199 (relay 200) off.
        QTest::newRow("on") << "dout.3.on" << true << "success"
                            << QList<QByteArray>{withCrc(hex("05 05 27 12 FF 00"))};
        QTest::newRow("off as 0") << "dout.200.0" << true << "success"
                                  << QList<QByteArray>{withCrc(hex("05 05 27 D7 00 00"))};
        // A relay not chosen, a relay past 255 and a stopped line all give "bad dout params" and
        // no frame.
        QTest::newRow("not chosen") << "dout.4.on" << true << "bad dout params" << none;
        QTest::newRow("beyond the relays") << "dout.256.on" << true << "bad dout params" << none;
        QTest::newRow("line stopped") << "dout.3.on" << false << "bad dout params" << none;
        QTest::newRow("bad state") << "dout.3.maybe" << true << "bad state" << none;
        QTest::newRow("bad syntax") << "relay 3 on" << true << "bad syntax" << none;
        QTest::newRow("empty") << "" << true << "bad syntax" << none;
        // A mask has one character per relay, starting at relay 1: '_' leaves a relay alone, while
        // '1' and '0' switch it. So "__1" touches relay 3 only.
        QTest::newRow("mask") << "dout.mask.__1" << true << "success"
                              << QList<QByteArray>{withCrc(hex("05 05 27 12 FF 00"))};
        // Three characters, 196 underscores and a final '1' make 200 characters: relay 3 off and
        // relay 200 on.
        QTest::newRow("mask, two relays")
            << QStringLiteral("dout.mask.__0") + QString(196, u'_') + u'1' << true << "success"
            << QList<QByteArray>{withCrc(hex("05 05 27 12 00 00")), withCrc(hex("05 05 27 D7 FF 00"))};
        QTest::newRow("mask names a relay not chosen")
            << "dout.mask.1_1" << true << "bad dout params" << none;
        QTest::newRow("bad mask") << "dout.mask.1x" << true << "bad dout mask" << none;
    }
    void directControl() {
        QFETCH(QString, command);
        QFETCH(bool, started);
        QFETCH(QList<QByteArray>, frames);
        Fixture f;
        TzDevice *d = f.device(5);
        TzQ500GwController *c = f.ctl(d);
        QVERIFY(c->AddRelays(d, QStringLiteral("3, 200")));
        QVERIFY(c->TakesControl(d, 3) && c->TakesControl(d, 200));
        QVERIFY(!c->TakesControl(d, 4) && !c->TakesControl(d, 0) && !c->TakesControl(d, 256));
        if (started) QVERIFY(f.line.LineStart());
        // One no-answer is scripted for each expected frame, so each forced write finishes on the
        // line.
        for (int i = 0; i < frames.size(); ++i)
            f.wire->Fail(prNoAnswer);
        QTEST(c->DirectControl(d, command), "result");
        if (frames.isEmpty()) QTest::qWait(50); // nothing comes
        QVERIFY(written(*f.wire, int(frames.size())));
        // Forced writes of one priority go out in any order.
        QList<QByteArray> sent = f.wire->Written().mid(0, frames.size());
        std::sort(sent.begin(), sent.end());
        std::sort(frames.begin(), frames.end());
        QCOMPARE(sent, frames);
        // Each switched relay waits for the next relay-states answer.
        const auto &status = f.state(d)->RelayStatus;
        // Each written relay is set waiting, so the number of waiting relays equals the number of
        // frames.
        QCOMPARE(int(std::count(status.begin(), status.end(), grsWAIT)), int(frames.size()));
        if (started) QVERIFY(f.line.LineStop());
    }

    // What a zone's state bytes mean for the MQTT state: alarm, fault or neither, from
    // either byte; unknown before a good answer and after a failed read.
    void zoneConditions_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("exception");
        QTest::addColumn<bool>("timeout");
        QTest::addColumn<QString>("alarm");
        QTest::addColumn<QString>("fault");
        QTest::newRow("armed, quiet") << hex("18 00") << 0 << false << "off"
                                      << "off";
        QTest::newRow("armed, intrusion") << hex("18 03") << 0 << false << "on"
                                          << "off";
        // Alarm is judged from both bytes: a code in the high byte, as 0x25 here, counts the same
        // as one in the low byte.
        QTest::newRow("fire in the high byte") << hex("25 00") << 0 << false << "on"
                                               << "off";
        QTest::newRow("disarmed, line broken") << hex("6D 2D") << 0 << false << "off"
                                               << "on";
        QTest::newRow("short circuit") << hex("18 D6") << 0 << false << "off"
                                       << "on";
        QTest::newRow("flood and lost input") << hex("4F BB") << 0 << false << "on"
                                              << "on";
        // An exception or a time-out after the earlier good answer puts zone 2's entries back to
        // empty.
        QTest::newRow("exception") << QByteArray() << 2 << false << ""
                                   << "";
        QTest::newRow("time-out") << QByteArray() << 0 << true << ""
                                  << "";
    }
    void zoneConditions() {
        QFETCH(QByteArray, answer);
        QFETCH(int, exception);
        QFETCH(bool, timeout);
        Fixture f;
        TzDevice *d = f.device(1);
        TzQ500GwController *c = f.ctl(d);
        QVERIFY(c->AddZones(d, QStringLiteral("2, 9")));
        // Before any answer, all 512 entries are empty.
        const QStringList before = c->GetParamArray(d, QStringLiteral("get_zone_alarm"));
        QCOMPARE(before, QStringList(512));
        feed(d->GetTagByID(40008), hex("18 03")); // zone 9 stays in alarm throughout
        TzTag *t = d->GetTagByID(40001);
        feed(t, hex("18 03")); // a good answer before the one under test
        feed(t, answer, exception, timeout);
        const QStringList alarm = c->GetParamArray(d, QStringLiteral("get_zone_alarm"));
        const QStringList fault = c->GetParamArray(d, QStringLiteral("get_zone_fault"));
        QCOMPARE(alarm.size(), 512);
        QCOMPARE(fault.size(), 512);
        QTEST(alarm[1], "alarm");
        QTEST(fault[1], "fault");
        QCOMPARE(alarm[8], QStringLiteral("on"));
        QCOMPARE(fault[8], QStringLiteral("off"));
        // Zone 9 is always answered. Zone 2 adds one more non-empty entry only when its last
        // answer was good.
        QCOMPARE(alarm.count(QString()), answer.isEmpty() ? 511 : 510); // the zones not read
    }

    void armAndDisarm() {
        Fixture f;
        TzDevice *d = f.device(4);
        TzQ500GwController *c = f.ctl(d);
        QVERIFY(c->AddZones(d, QStringLiteral("9")));
        QVERIFY(!c->ArmZone(d, 9, true)); // the line is stopped
        QVERIFY(f.line.LineStart());
        QVERIFY(!c->ArmZone(d, 10, true)); // not chosen
        QVERIFY(c->ArmZone(d, 9, true));
        QVERIFY(written(*f.wire, 1));
        f.wire->Fail(prNoAnswer);
        QVERIFY(c->ArmZone(d, 9, false));
        QVERIFY(written(*f.wire, 2));
        // Function 6 writes 0x0018 to arm and 0x006D to disarm at 0x9C48 = 40008, which is zone
        // 9's state tag 39999 + 9.
        QCOMPARE(f.wire->Written(),
                 (QList<QByteArray>{withCrc(hex("04 06 9C 48 00 18")), withCrc(hex("04 06 9C 48 00 6D"))}));
        f.wire->Fail(prNoAnswer);
        QVERIFY(f.line.LineStop());
    }

    void clockFrame_data() {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QByteArray>("frame");
        // Function 16 writes three registers, six bytes, from 0xB455 = 46165, the tag the clock
        // test reads, with the byte layout of clock_data.
        QTest::newRow("both") << QDate(2024, 3, 5) << QTime(12, 34, 56)
                              << hex("07 10 B4 55 00 03 06 0C 22 38 05 03 18");
        QTest::newRow("no time") << QDate(2024, 3, 5) << QTime()
                                 << hex("07 10 B4 55 00 03 06 C0 00 00 05 03 18");
        // With no date, the date bit 0x40 is set over the hour, 0x57 = 0x40 + 23, and the date
        // bytes are zero.
        QTest::newRow("no date") << QDate() << QTime(23, 0, 1)
                                 << hex("07 10 B4 55 00 03 06 57 00 01 00 00 00");
        QTest::newRow("neither") << QDate() << QTime() << hex("07 10 B4 55 00 03 06 C0 00 00 00 00 00");
    }
    void clockFrame() {
        QFETCH(QDate, date);
        QFETCH(QTime, time);
        QFETCH(QByteArray, frame);
        QCOMPARE(TzQ500GwController::ClockFrame(7, date, time), frame);
    }

    void clockWrite() {
        Fixture f;
        TzDevice *d = f.device(7);
        // The write is refused while the line is stopped. Once the line has started, the frame
        // matches the "both" row of clockFrame for address 7.
        QVERIFY(!f.ctl(d)->SetClock(d, QDate(2024, 3, 5), QTime(12, 34, 56)));
        QVERIFY(f.line.LineStart());
        QVERIFY(f.ctl(d)->SetClock(d, QDate(2024, 3, 5), QTime(12, 34, 56)));
        QVERIFY(written(*f.wire, 1));
        QCOMPARE(f.wire->Written()[0], withCrc(hex("07 10 B4 55 00 03 06 0C 22 38 05 03 18")));
        f.wire->Fail(prNoAnswer);
        QVERIFY(f.line.LineStop());
    }

    // Reading the log, firmware 2.00 and 1.31: one record at a time, marked read before the
    // next is asked for; EventsRemain falls with each record.
    void eventCycle_data() {
        QTest::addColumn<bool>("old");
        QTest::newRow("2.00") << false;
        QTest::newRow("1.31") << true;
    }
    void eventCycle() {
        QFETCH(bool, old);
        Fixture f;
        TzDevice *d = f.device(5, old ? Guid131 : Guid200);
        const TzQ500GwState *s = f.state(d);
        QSignalSpy added(&TzEventHub::Instance(), &TzEventHub::EventAdded);
        QList<QString> messages;
        const auto c = QObject::connect(&TzEventHub::Instance(), &TzEventHub::EventMessage,
                                        [&](const TzEventAdv &m) { messages << m.Msg; });
        d->CanReadEvents = true;
        d->EventsRemain = 2;
        QVERIFY(f.line.LineStart());
        // 2.00 reads the record with function 4, 15 registers from 0x0E00 = 3584. 1.31 uses
        // function 3, 14 registers from 0xB4B8 = 46264.
        const QByteArray readRecord =
            old ? withCrc(hex("05 03 B4 B8 00 0E")) : withCrc(hex("05 04 0E 00 00 0F"));
        auto record = [&](int index, int code) {
            return old ? event131(5, code, index, 4) : event200(5, code, index, 4);
        };
        // 2.00 marks a record read by reading one register at 0x0E10 = 3600, the mark tag. 1.31
        // writes the record index with function 6 to 0xB453 = 46163, and its answer echoes the
        // request.
        auto markFrame = [&](int index) {
            return old ? withCrc(hex("05 06 B4 53 00") + char(index)) : withCrc(hex("05 04 0E 10 00 01"));
        };
        auto markAnswer = [&](int index) {
            return old ? withCrc(hex("05 06 B4 53 00") + char(index)) : withCrc(hex("05 04 02 00 01"));
        };
        TzTag *mark = d->GetTagByID(old ? 46163 : 3600);

        for (int i = 1; i <= 2; ++i) {
            const int index = 40 + i;
            // Each round runs in this order: a tick asks for a record, its answer queues the mark,
            // and the record is counted before the mark's answer arrives.
            f.line.EventsTimerTimer();
            QVERIFY(written(*f.wire, 2 * i - 1));
            f.line.EventsTimerTimer(); // while a record is on its way nothing more is asked
            f.wire->Answer(record(index, i == 1 ? 37 : 241));
            QVERIFY(written(*f.wire, 2 * i));
            // Frames alternate between record read and mark, so round i wrote frames 2i - 1 and
            // 2i.
            QCOMPARE(f.wire->Written()[2 * i - 2], readRecord);
            QCOMPARE(f.wire->Written()[2 * i - 1], markFrame(index));
            QCOMPARE(s->EventList.Count(), i);
            QCOMPARE(d->EventsRemain, 2 - i);
            QCOMPARE(d->EventLastReaded, index);
            // Clears the flag so that until below waits for this round's mark answer, not the
            // previous one.
            mark->ReqAnsRec().HasAnswer = false;
            f.wire->Answer(markAnswer(index));
            QVERIFY(until([&] { return mark->ReqAns().HasAnswer; }));
        }
        f.line.EventsTimerTimer(); // none left: nothing is asked
        QThread::msleep(20);       // no hand-over is delivered: a frame written now would stay
        QCOMPARE(f.wire->Written().size(), 4);
        QObject::disconnect(c);
        // Two events reach the hub, each with the device as its first argument, along with two
        // messages whose texts come from codes 37 and 241.
        QCOMPARE(added.size(), 2);
        QCOMPARE(added[0][0].value<TzDevice *>(), d);
        QCOMPARE(s->EventList.At(0).Index, 41);
        QCOMPARE(s->EventList.At(0).Code, 37);
        QCOMPARE(s->EventList.At(1).Code, 241);
        QVERIFY(!s->EventList.At(1).BadData);
        // EventsOf gives the device's own event list.
        QCOMPARE(EventsOf(d), &s->EventList);
        QCOMPARE(messages.size(), 2);
        QVERIFY(messages[0].contains(QStringLiteral("Пожар")));
        QVERIFY(messages[1].contains(QStringLiteral("Раздел взят")));
        QVERIFY(f.line.LineStop());
    }

    // A time-out on the record tag keeps the last record's bytes in the tag: that is no new
    // event, and EventsRemain stays; the next tick asks again. A record whose mark-as-read
    // went unanswered and comes again is not kept twice.
    void eventTimeoutAndRepeat() {
        Fixture f;
        TzDevice *d = f.device(5);
        const TzQ500GwState *s = f.state(d);
        TzTag *rec = d->GetTagByID(3584);
        TzTag *mark = d->GetTagByID(3600);
        d->CanReadEvents = true;
        d->EventsRemain = 3;
        QVERIFY(f.line.LineStart());

        // Record index 7 with code 3 arrives and is marked, but the mark gets no answer; the event
        // is still counted, once.
        f.line.EventsTimerTimer();
        f.wire->Answer(event200(5, 3, 7));
        QVERIFY(written(*f.wire, 2));
        f.wire->Fail(prNoAnswer); // the mark's answer is lost
        QVERIFY(until([&] { return mark->ReqAns().HasAnswer; }));
        QCOMPARE(s->EventList.Count(), 1);
        QCOMPARE(d->EventsRemain, 2);

        // A time-out on the record read leaves the tag holding the earlier bytes. TimeoutError is
        // set, and neither the list nor EventsRemain changes.
        rec->ReqAnsRec().HasAnswer = false;
        f.line.EventsTimerTimer();
        f.wire->Fail(prNoAnswer);
        QVERIFY(until([&] { return rec->ReqAns().HasAnswer; }));
        QVERIFY(rec->TimeoutError);
        QCOMPARE(s->EventList.Count(), 1);
        QCOMPARE(d->EventsRemain, 2);

        rec->ReqAnsRec().HasAnswer = false;
        f.line.EventsTimerTimer();
        // Index 7 comes again because its mark was never answered. It is not added twice but is
        // marked again, which makes five frames: read, mark, read, read, mark.
        f.wire->Answer(event200(5, 3, 7)); // the same record: its mark did not arrive
        QVERIFY(until([&] { return rec->ReqAns().HasAnswer; }));
        QCOMPARE(s->EventList.Count(), 1);
        QCOMPARE(d->EventsRemain, 2);
        QVERIFY(written(*f.wire, 5));
        QCOMPARE(f.wire->Written()[4], withCrc(hex("05 04 0E 10 00 01"))); // marked again
        f.wire->Answer(withCrc(hex("05 04 02 00 01")));
        // The cycle ends once the mark's answer arrives and EventCycleBusy clears.
        QVERIFY(until([&] { return !s->EventCycleBusy; }));
        QVERIFY(f.line.LineStop());
    }

    void configuration() {
        Fixture f;
        TzDevice *d = f.device(6);
        TzQ500GwController *c = f.ctl(d);
        QVERIFY(!c->RequestConfig(d, TzQ500GwTable::Zones));
        QVERIFY(f.line.LineStart());
        QVERIFY(c->RequestConfig(d, TzQ500GwTable::Zones));
        QVERIFY(c->RequestConfig(d, TzQ500GwTable::Relays));
        QVERIFY(c->RequestConfig(d, TzQ500GwTable::Sections));
        // There is one answer record per block: 32 zone blocks, 8 relay blocks and 1 section
        // block.
        QCOMPARE(int(f.line.ModbusAnswerList().size()), 32 + 8 + 1);
        QVERIFY(written(*f.wire, 1));
        // Only the first request is on the wire: function 4 reads 0x40 = 64 registers, 128 bytes,
        // from register 0.
        QCOMPARE(f.wire->Written()[0], withCrc(hex("06 04 00 00 00 40")));

        QSignalSpy changed(c, &TzQ500GwController::ConfigChanged);
        // A 128-byte zone block holds 16 rows of 8 bytes, and all-0xFF rows read as empty. Tag 64
        // covers zones 17-32, so offset 8 is the second row, zone 18, and the words 2, 1, 17 and 0
        // follow its number.
        QByteArray zones(128, '\xFF');
        const QByteArray first = hex("00 02 00 01 00 11 00 00");
        zones.replace(8, 8, first); // zone 18 (second of the block 17..32)
        TzTag *block = d->GetTagByID(64);
        feed(block, zones);
        const TzQ500GwDevConfig &cfg = f.ctl(d)->State200(d)->DevConfig;
        QCOMPARE(joined(cfg.ZoneList[17]), QStringLiteral("18|2|1|17|0"));
        QCOMPARE(joined(cfg.ZoneList[16]), QStringLiteral("||||"));
        // Once answered, a block tag is disabled.
        QVERIFY(!block->Enabled);
        // Relay rows are 4 bytes, 32 to a block. Offset 0 of the block at 2048 + 7 × 64 is relay
        // 225, and offset 124 would be relay 256, which has no row.
        QByteArray relays(128, '\xFF');
        relays.replace(124, 4, hex("00 03 00 02")); // relay 256 has no row
        relays.replace(0, 4, hex("00 03 00 02"));   // relay 225
        feed(d->GetTagByID(2048 + 7 * 64), relays);
        QCOMPARE(joined(cfg.RelayList[224]), QStringLiteral("225|3|2"));
        // Section rows are 2 bytes, 64 to the block. Offset 126 is section 64, holding 0xFE = 254,
        // and all-0xFF rows are empty.
        QByteArray sections(128, '\xFF');
        sections.replace(126, 2, hex("00 FE"));
        feed(d->GetTagByID(2560), sections);
        QCOMPARE(joined(cfg.RazdelList[63]), QStringLiteral("64|254"));
        QCOMPARE(joined(cfg.RazdelList[0]), QStringLiteral("|"));
        feed(d->GetTagByID(128), QByteArray(127, '\0')); // short: nothing
        // The three full blocks raised three ConfigChanged signals; the short one raised none.
        QCOMPARE(changed.size(), 3);
        // Each of the 41 queued requests gets a no-answer until the answer list is empty.
        for (int i = 0; i < 41; ++i)
            f.wire->Fail(prNoAnswer);
        QVERIFY(until([&] { return f.line.ModbusAnswerList().empty(); }));
        QVERIFY(f.line.LineStop());
    }

    // The device element's own children (web sending) survive a load and a save.
    void projectFileChildren() {
        Fixture f;
        TzDevice *d = f.line.AddDevice(8);
        pugi::xml_document doc;
        // A saved device element holds zone value tag 30003 = 29999 + 4, relay tag 10001 = 9999 +
        // 2 with the hint "Насос", and a websend child.
        doc.load_string("<device enabled=\"1\" name=\"Q\" addr=\"8\" freq=\"1000\" "
                        "guid=\"BAB3EE7B-41AA-4C48-A780-500E3DFDA7A2\">"
                        "<tag id=\"30003\" reg=\"30003\" name=\"Значение зоны #4\" regular=\"1\" "
                        "regtype=\"3\" valtype=\"24\" order=\"21\" segsize=\"1\" offset=\"0\" datasize=\"2\" "
                        "datatype=\"2\" read=\"3\"/>"
                        "<tag id=\"10001\" reg=\"10001\" name=\"Реле #2\" regtype=\"1\" valtype=\"8\" "
                        "order=\"21\" segsize=\"1\" offset=\"0\" datasize=\"1\" datatype=\"17\" read=\"1\" "
                        "write=\"5\" hint=\"Насос\"/>"
                        "<websend><target kind=\"telegram\"/></websend></device>");
        // The template is loaded first, then the saved element over it, then binding.
        QVERIFY(d->LoadFromRes(QStringLiteral("Q500_GW_200")));
        QVERIFY(d->LoadFromXML(doc.document_element()));
        QVERIFY(TzDeviceBinder::Bind(d));
        // The zones are found from the value tags present: only zone 4.
        QCOMPARE(TzQ500GwController::Zones(d), QList<int>{4});
        const TzTag *relay = d->GetTagByID(10001);
        // Binding sets the relay tag forced, write-only, enabled and at write priority 1.
        QVERIFY(relay->Force && !relay->CanRead() && relay->WritePriority == 1 && relay->Enabled);
        QVERIFY(d->GetTagByID(30003)->Enabled);
        pugi::xml_document out;
        QVERIFY(d->SaveToXML(out));
        const pugi::xml_node saved = out.child("device");
        QCOMPARE(QString::fromUtf8(saved.child("websend").child("target").attribute("kind").value()),
                 QStringLiteral("telegram"));
        QCOMPARE(
            QString::fromUtf8(saved.find_child_by_attribute("tag", "id", "10001").attribute("hint").value()),
            QStringLiteral("Насос"));
        // The description is the relay tag's hint, for relays only.
        QCOMPARE(TzQ500GwController::RelayDescription(d, 2), QStringLiteral("Насос"));
        QCOMPARE(TzQ500GwController::RelayDescription(d, 3), QString());
        QVERIFY(f.ctl(d)->SetRelayDescription(d, 2, QStringLiteral("Вентилятор")));
        // Relay 3 has no tag, so setting its description fails.
        QVERIFY(!f.ctl(d)->SetRelayDescription(d, 3, QStringLiteral("x")));
        QCOMPARE(TzQ500GwController::RelayDescription(d, 2), QStringLiteral("Вентилятор"));
        // RelayDescription looks at tag 9999 + r, so 20004 lands on 30003, zone 4's value tag, and
        // gives nothing because that is not a relay tag.
        QCOMPARE(TzQ500GwController::RelayDescription(d, 20004), QString()); // a zone value tag
    }
};

QTEST_GUILESS_MAIN(TestQ500Gw)
#include "tst_q500gw.moc"
