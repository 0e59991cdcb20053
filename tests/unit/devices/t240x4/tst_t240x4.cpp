// The T240-X4 controller: the command server's direct control, the blocks decoded into each
// device's state, the identity pulse and full read, the restart and the settings writes as
// exact frames over a line whose port runs its real queue and worker on a scripted channel.

#include "../../../common/T240Fixture.h"
#include "core/devices/iomodule/IoModuleParsers.h"
#include "core/util/XmlUtils.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace t240test;

namespace {

QByteArray frame(const char *h) {
    return withCrc(QByteArray(1, '\x01') + hex(h));
}

QStringList words(const char *text) {
    return QString::fromLatin1(text).split(u' ');
}

QList<QByteArray> frames(std::initializer_list<const char *> hs) {
    QList<QByteArray> out;
    for (const char *h : hs)
        out << frame(h);
    return out;
}

// Registers 60001..60091 as the module answers them.
QByteArray comboBlock() {
    QByteArray b(182, '\0');
    putWord(b, 2, 104); // firmware
    putWord(b, 6, 0x0012);
    putWord(b, 8, 0x240A);
    putWord(b, 10, 0x0101);
    const int clock[6] = {2026, 12, 13, 9, 30, 5};
    for (int i = 0; i < 6; ++i)
        putWord(b, 18 + 2 * i, clock[i]);
    putWord(b, 30 + 6, 30); // network time-out
    putWord(b, 38, 0b0101); // 5.5 ms filters on inputs 1 and 3
    const int logic2[7] = {200, 250, 1, 3, 4, 2, 9};
    for (int i = 0; i < 7; ++i) // output 2
        putWord(b, 40 + 14 + 2 * i, logic2[i]);
    b[40 + 56] = char(0b0100); // inversion word: byte 57 high, bit n for output n: output 2
    const int analog3[6] = {-500, 2000, -1, 7, 123, 8};
    for (int i = 0; i < 6; ++i) // input 3
        putWord(b, 98 + 24 + 2 * i, analog3[i]);
    putWord(b, 98 + 48, 0b0100); // 50 Hz filter on input 3 only
    putWord(b, 98 + 50, 0b1011);
    putWord(b, 176, 0x1111); // where the counters would be, were the block 4 bytes longer
    return b;
}

} // namespace

class TestT240X4 : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<TzDevice *>(); }

    void binding() {
        Fixture f;
        TzDevice *d = f.device(1);
        TzT240_X4_AltObject *s = f.state(d);
        QVERIFY(s);
        QCOMPARE(d->AIs.size(), 4);
        QCOMPARE(d->DIs.size(), 4);
        QCOMPARE(d->DOs.size(), 4);
        QVERIFY(d->AOs.isEmpty());
        QCOMPARE(s->MAC, IoUnknownMac);
        QVERIFY(s->FirstTime && !s->Connected);
        for (int n = 1; n <= 4; ++n) {
            const TzTag *coil = d->GetTagByID(4096 + 128 * (n - 1));
            QVERIFY(coil->Force);
            QCOMPARE(coil->ReadPriority, 1);
            QCOMPARE(coil->WritePriority, 1);
        }
        QVERIFY(d->OnNeedSpecRequest && d->OnExtendedSave && d->OnExtendedLoad);
    }

    void directControl_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QList<QByteArray>>("written");
        QTest::addColumn<QString>("dout"); // get_dout right after, joined
        QTest::newRow("dout.2.on") << "dout.2.on"
                                   << "success" << frames({"05 10 80 FF 00"}) << "off wait off off";
        QTest::newRow("dout.2.1") << "dout.2.1"
                                  << "success" << frames({"05 10 80 FF 00"}) << "off wait off off";
        QTest::newRow("dout.3.off") << "dout.3.off"
                                    << "success" << frames({"05 11 00 00 00"}) << "off off wait off";
        QTest::newRow("dout.2.maybe") << "dout.2.maybe"
                                      << "bad state" << QList<QByteArray>() << "off off off off";
        QTest::newRow("dout.x.on") << "dout.x.on"
                                   << "bad syntax" << QList<QByteArray>() << "off off off off";
        QTest::newRow("dout.0.on") << "dout.0.on"
                                   << "bad dout params" << QList<QByteArray>() << "off off off off";
        QTest::newRow("dout.5.on") << "dout.5.on"
                                   << "bad dout params" << QList<QByteArray>() << "off off off off";
        QTest::newRow("four parts") << "dout.2.on.x"
                                    << "bad syntax" << QList<QByteArray>() << "off off off off";
        QTest::newRow("no dout") << "relay.2.on"
                                 << "bad syntax" << QList<QByteArray>() << "off off off off";
        // Outputs beyond the mask go off: the outputs word 60082 := 1.
        QTest::newRow("dout.mask.10") << "dout.mask.10"
                                      << "success" << frames({"06 EA B2 00 01"}) << "off off off off";
        QTest::newRow("DOUT.MASK. case") << "dout.mask.DOUT.MASK.0110"
                                         << "success" << frames({"06 EA B2 00 06"}) << "off off off off";
        QTest::newRow("dout.mask.1_") << "dout.mask.1_"
                                      << "success" << frames({"05 10 00 FF 00"}) << "off off off off";
        QTest::newRow("dout.mask._0_1")
            << "dout.mask._0_1"
            << "success" << frames({"05 10 80 00 00", "05 11 80 FF 00"}) << "off off off off";
        QTest::newRow("only 4 count") << "dout.mask.11110"
                                      << "success" << frames({"06 EA B2 00 0F"}) << "off off off off";
        QTest::newRow("mask with a space") << "dout.mask.1 0"
                                           << "bad dout mask" << QList<QByteArray>() << "off off off off";
        QTest::newRow("mask trailing space") << "dout.mask.10 "
                                             << "bad dout mask" << QList<QByteArray>() << "off off off off";
        QTest::newRow("empty mask") << "dout.mask."
                                    << "bad dout mask" << QList<QByteArray>() << "off off off off";
        QTest::newRow("mask 2") << "dout.mask.12"
                                << "bad dout mask" << QList<QByteArray>() << "off off off off";
    }
    void directControl() {
        QFETCH(QString, command);
        QFETCH(QList<QByteArray>, written);
        Fixture f;
        TzDevice *d = f.device(1);
        QVERIFY(f.line.LineStart());
        QTEST(f.ctl(d)->DirectControl(d, command), "result");
        QCOMPARE(int(f.line.ModbusAnswerList().size()), written.size());
        QTEST(f.ctl(d)->GetParamArray(d, QStringLiteral("get_dout")).join(u' '), "dout");
        // Two output coils go on the priority path, each ahead of the last: order them.
        QList<QByteArray> sent = f.echo(int(written.size()));
        std::sort(sent.begin(), sent.end());
        std::sort(written.begin(), written.end());
        QCOMPARE(sent, written);
        QVERIFY(f.line.LineStop());
    }

    // A write the line does not take (it is stopped) is no success, and the output does not
    // wait for a change that was never asked for.
    void refusedSwitch() {
        Fixture f;
        TzDevice *d = f.device(1);
        TzT240X4Controller *c = f.ctl(d);
        QCOMPARE(c->DirectControl(d, QStringLiteral("dout.2.on")), QStringLiteral("bad dout params"));
        QCOMPARE(f.state(d)->DOUTs[1].Status, dosOFF);
        QCOMPARE(c->DirectControl(d, QStringLiteral("dout.mask.10")), QStringLiteral("bad dout params"));
        QCOMPARE(c->DirectControl(d, QStringLiteral("dout.mask.1_")), QStringLiteral("bad dout params"));
        QVERIFY(!c->ToggleOutput(d, 1));
        QCOMPARE(c->SetRelayState(nullptr, 1, 1), QStringLiteral("bad dout params"));
        QCOMPARE(c->SetRelayAllState(nullptr, QStringLiteral("1")), QStringLiteral("bad dout mask"));
    }

    // The button: off switches on, on or PWM switch off; while the output waits for its
    // state a click sends nothing.
    void outputButton() {
        Fixture f;
        TzDevice *d = f.device(1);
        TzT240X4Controller *c = f.ctl(d);
        TzT240_X4_AltObject *s = f.state(d);
        QVERIFY(f.line.LineStart());
        s->DOUTs[2].Status = dosShim;
        QVERIFY(c->ToggleOutput(d, 1));
        QVERIFY(c->ToggleOutput(d, 3));
        QVERIFY(!c->ToggleOutput(d, 1));
        QCOMPARE(s->DOUTs[0].Status, dosWait);
        QList<QByteArray> sent = f.echo(2);
        std::sort(sent.begin(), sent.end());
        QCOMPARE(sent, frames({"05 10 00 FF 00", "05 11 00 00 00"}));
        QVERIFY(f.line.LineStop());
    }

    void analogValuesAndSupplies() {
        Fixture f;
        TzDevice *d = f.device(1);
        TzT240_X4_AltObject *s = f.state(d);
        TzTag *block = d->GetTagByID(600930);
        feed(block, analogBlock({1.5f, 0.25f, 9.875f, -2.5f}, 12.25f, 23.5f));
        QCOMPARE(s->AINs[0].Value, 1.5f);
        QCOMPARE(s->AINs[2].Value, 9.875f);
        QCOMPARE(s->AINs[3].Value, -2.5f);
        QCOMPARE(d->AIs[1].Value.toDouble(), 0.25);
        QCOMPARE(s->Powers[0], 12.25f);
        QCOMPARE(s->Powers[1], 23.5f);
        QVERIFY(s->IsReady(igAins));
        const QLocale locale;
        QCOMPARE(f.ctl(d)->GetParamArray(d, QStringLiteral("get_ain")),
                 (QStringList{locale.toString(1.5, 'f', 2), locale.toString(0.25, 'f', 2),
                              locale.toString(9.875, 'f', 2), locale.toString(-2.5, 'f', 2)}));
        QCOMPARE(f.ctl(d)->GetParamArray(d, QStringLiteral("get_power")),
                 (QStringList{locale.toString(12.25, 'f', 2), locale.toString(23.5, 'f', 2)}));

        // A block that ends inside the supplies: the analog values are taken, the supplies
        // stay as they were.
        feed(block, analogBlock({3, 3, 3, 3}, 1, 1).left(80));
        QCOMPARE(s->AINs[0].Value, 3.0f);
        QCOMPARE(s->Powers[0], 12.25f);
        QCOMPARE(s->Powers[1], 23.5f);
        // Shorter than the analog values: nothing changes.
        feed(block, analogBlock({4, 4, 4, 4}, 1, 1).left(68));
        QCOMPARE(s->AINs[3].Value, 3.0f);
    }

    // The inversion word of the logic block: bytes 56-57 with byte 57 as the high byte, and
    // output n's inversion in bit n (bits 1 to 4); no other bit belongs to an output.
    void logicInversionBits_data() {
        QTest::addColumn<int>("byte56");
        QTest::addColumn<int>("byte57");
        QTest::addColumn<QList<int>>("inverted");
        QTest::newRow("bit 1: output 1") << 0x02 << 0x00 << QList<int>{1, 0, 0, 0};
        QTest::newRow("bit 4: output 4") << 0x10 << 0x00 << QList<int>{0, 0, 0, 1};
        QTest::newRow("bits 1-4: all") << 0x1E << 0x00 << QList<int>{1, 1, 1, 1};
        QTest::newRow("bits 2 and 3") << 0x0C << 0x00 << QList<int>{0, 1, 1, 0};
        QTest::newRow("bit 0 and bits 5-7: none") << 0xE1 << 0x00 << QList<int>{0, 0, 0, 0};
        QTest::newRow("high byte: none") << 0x00 << 0xFF << QList<int>{0, 0, 0, 0};
        QTest::newRow("high byte beside bit 2") << 0x04 << 0x1E << QList<int>{0, 1, 0, 0};
    }
    void logicInversionBits() {
        QFETCH(int, byte56);
        QFETCH(int, byte57);
        QFETCH(QList<int>, inverted);
        Fixture f;
        TzDevice *d = f.device(1);
        QByteArray block = ::comboBlock();
        block[40 + 56] = char(byte56);
        block[40 + 57] = char(byte57);
        feed(d->GetTagByID(600000), block);
        QList<int> got;
        for (const auto &o : f.state(d)->DOUTs)
            got << o.LogicInv;
        QCOMPARE(got, inverted);
    }

    void comboBlock() {
        Fixture f;
        TzDevice *d = f.device(1);
        TzT240_X4_AltObject *s = f.state(d);
        s->ImpCounts = {7, 7, 7, 7};
        feed(d->GetTagByID(600000), ::comboBlock());
        QCOMPARE(s->VerPO, QStringLiteral("1.04"));
        // The device's version as the command server ("ver") and the tree report it.
        QCOMPARE(d->DevVerPO, 104);
        QCOMPARE(d->DevVersionStr, QStringLiteral("1.04"));
        QCOMPARE(s->MAC, QStringLiteral("00-12-24-0A-01-01"));
        QCOMPARE(s->Clock.Date, QStringLiteral("13.12.2026"));
        QCOMPARE(s->Clock.Time, QStringLiteral("09:30:05"));
        QCOMPARE(s->DevTimeout, 30);
        QCOMPARE(s->Filters, (std::vector<uint8_t>{1, 0, 1, 0}));
        const T240X4::TzDiscretOutParams &o = s->DOUTs[1];
        QCOMPARE((QList<int>{o.ShimPeriod, o.ShimKoef, o.LogicFunc, o.LogicX, o.LogicY, o.LogicType,
                             o.LogicLag, o.LogicInv}),
                 (QList<int>{200, 250, 1, 3, 4, 2, 9, 1}));
        QVERIFY(!o.CanModify); // its function is on
        QCOMPARE(s->DOUTs[0].LogicInv, 0);
        QVERIFY(s->DOUTs[0].CanModify);
        const T240X4::TzAnalogInParams &a = s->AINs[2];
        QCOMPARE(
            (QList<int>{a.Val0, a.Val10, a.DotPos, a.Period, a.MiddleCount, a.Filter_50hz, a.Filter_MinMax}),
            (QList<int>{-500, 2000, -1, 7, 8, 1, 0}));
        QCOMPARE(s->AINs[0].Filter_50hz, 0);
        QCOMPARE(s->AINs[3].Filter_MinMax, 1);
        QCOMPARE(s->AINs[2].Gister, 100); // not in the block
        for (TzIoGroup g : {igMac, igSystem, igDevice, igFilter, igLogic, igAinConf})
            QVERIFY(s->IsReady(g));
        // The block ends at 60091: the counters (60089..60092) are not in it whole.
        QCOMPARE(s->ImpCounts, (std::vector<int>{7, 7, 7, 7}));
        QVERIFY(!s->IsReady(igImpulse));
    }

    // A block cut short ends where its first missing part begins.
    void shortComboBlock() {
        Fixture f;
        TzDevice *d = f.device(1);
        TzT240_X4_AltObject *s = f.state(d);
        feed(d->GetTagByID(600000), ::comboBlock().left(100));
        QVERIFY(s->IsReady(igLogic));
        QVERIFY(!s->IsReady(igAinConf));
        QCOMPARE(s->AINs[2].Val0, 0);
        feed(d->GetTagByID(600000), ::comboBlock().left(3));
        QCOMPARE(s->VerPO, QStringLiteral("1.04"));
    }

    void statusBlocks() {
        Fixture f;
        TzDevice *d = f.device(1);
        TzT240_X4_AltObject *s = f.state(d);
        s->DOUTs[2].Status = dosShim;
        s->DOUTs[3].Status = dosWait;
        QByteArray b2(30, '\0');
        putWord(b2, 8, 0b0101);  // outputs 1 and 3
        putWord(b2, 20, 0b1001); // inputs 1 and 4
        const int counters[4] = {1, 2, 3, 65535};
        for (int i = 0; i < 4; ++i)
            putWord(b2, 22 + 2 * i, counters[i]);
        feed(d->GetTagByID(600780), b2);
        QCOMPARE(f.ctl(d)->GetParamArray(d, QStringLiteral("get_dout")), words("on off shim off"));
        QCOMPARE(f.ctl(d)->GetParamArray(d, QStringLiteral("get_din")), words("on off off on"));
        QVERIFY(d->DOs[2].Value.toBool() && !d->DOs[3].Value.toBool() && d->DIs[3].Value.toBool());
        QCOMPARE(s->ImpCounts, (std::vector<int>{1, 2, 3, 65535}));
        for (TzIoGroup g : {igDouts, igDins, igImpulse})
            QVERIFY(s->IsReady(g));

        QByteArray b1(28, '\0');
        putWord(b1, 0, 1);
        putWord(b1, 2, 4);
        const int clock[6] = {2026, 2, 30, 25, 0, 0}; // neither a date nor a time
        for (int i = 0; i < 6; ++i)
            putWord(b1, 6 + 2 * i, clock[i]);
        putWord(b1, 26, 0b1000);
        s->Filters[0] = 3; // requested: the filter word settles it
        feed(d->GetTagByID(600070), b1);
        QVERIFY(s->BoxOpen);
        QCOMPARE(s->OpenCount, 4);
        QVERIFY(s->Clock.BadDate && s->Clock.BadTime);
        QCOMPARE(s->Filters, (std::vector<uint8_t>{0, 0, 0, 1}));
    }

    void analogTags() {
        Fixture f;
        TzDevice *d = f.device(1);
        TzT240_X4_AltObject *s = f.state(d);
        feed(d->GetTagByID(83241), hex("FF 38")); // minimum of input 2, signed: -200
        feed(d->GetTagByID(85821), hex("27 74")); // maximum of input 4
        feed(d->GetTagByID(84501), hex("00 32")); // hysteresis of input 3
        feed(d->GetTagByID(81980), hex("01 00")); // high flag of input 1
        QCOMPARE(s->AINs[1].MinU, -200);
        QCOMPARE(s->AINs[3].MaxU, 10100);
        QCOMPARE(s->AINs[2].Gister, 50);
        QCOMPARE(s->AINs[0].FlagMaxU, 1);
        QCOMPARE(s->AINs[0].FlagMinU, 0);
    }

    // The identity answer before each poll cycle: 62 connects and starts the one full read
    // (voltage limits, safe duties, then the settings block, which unlocks the device);
    // 61, or no answer, keeps the module disconnected and reads nothing more.
    void pulse_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("connected");
        QTest::newRow("62") << frame("04 02 00 3E") << true;
        QTest::newRow("61") << frame("04 02 00 3D") << false;
        QTest::newRow("exception") << frame("84 02") << false;
        QTest::newRow("silence") << QByteArray() << false;
    }
    void pulse() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, connected);
        Fixture f;
        TzDevice *d = f.device(1);
        TzT240_X4_AltObject *s = f.state(d);
        QSignalSpy reset(f.ctl(d), &TzIoModuleController::StateReset);
        QVERIFY(f.line.LineStart());
        d->OnNeedSpecRequest(d);
        QVERIFY(until([&] { return f.wire->Written().size() == 1; }));
        QCOMPARE(f.wire->Written()[0], frame("04 90 00 00 01"));
        if (answer.isEmpty())
            f.wire->Fail(prNoAnswer);
        else
            f.wire->Answer(answer);
        QVERIFY(until([&] { return d->GetTagByID(36864)->ReqAns().HasAnswer; }));
        f.echoed = 1;
        QCOMPARE(s->Connected, connected);
        QCOMPARE(s->FirstTime, !connected);
        QCOMPARE(reset.isEmpty(), !connected);
        if (!connected) {
            QVERIFY(f.line.ModbusAnswerList().empty());
            QVERIFY(s->Busy.none());
            QVERIFY(f.line.LineStop());
            return;
        }
        QVERIFY(d->IsLocked);
        QVERIFY(s->Busy.test(igMac) && s->Busy.test(igDouts) && s->Busy.test(igImpulse));
        const QList<QByteArray> full = f.echo(17);
        QCOMPARE(full.size(), 17);
        QCOMPARE(full.mid(0, 3), frames({"03 20 04 00 01", "03 20 06 00 01", "03 20 02 00 01"}));
        QCOMPARE(full[3], frame("03 20 84 00 01"));  // input 2's minimum
        QCOMPARE(full[12], frame("03 10 09 00 01")); // output 1's safe duty
        QCOMPARE(full[16], frame("03 EA 61 00 5B")); // 91 registers from 60001
        QVERIFY(!d->IsLocked);                       // its answer unlocked the device

        // Connected and read: the next cycles ask for the identity only.
        d->OnNeedSpecRequest(d);
        QCOMPARE(int(f.line.ModbusAnswerList().size()), 1);
        f.wire->Fail(prNoAnswer);
        QVERIFY(until([&] { return f.line.ModbusAnswerList().empty(); }));
        QVERIFY(!s->Connected); // a silent module is not connected
        QVERIFY(f.line.LineStop());
    }

    // A full read whose answers were lost (here: the device was switched off meanwhile) is
    // asked for again at the next identity answer, until its settings block has answered.
    void lostFullReadIsAskedAgain() {
        Fixture f;
        TzDevice *d = f.device(1);
        TzT240_X4_AltObject *s = f.state(d);
        QVERIFY(f.line.LineStart());
        auto pulse = [&] {
            d->OnNeedSpecRequest(d);
            QVERIFY(until([&] { return f.wire->Written().size() > f.echoed; }));
            f.wire->Answer(frame("04 02 00 3E"));
            ++f.echoed;
            QVERIFY(until([&] { return f.line.ModbusAnswerList().size() != 1; }));
        };
        pulse();
        QCOMPARE(int(f.line.ModbusAnswerList().size()), 17);
        d->SetEnabled(false);
        d->SetEnabled(true);
        QVERIFY(f.line.ModbusAnswerList().empty());
        for (int i = 0; i < 17; ++i) // the frames still in the port's queue meet silence
            f.wire->Fail(prNoAnswer, 1);
        QVERIFY(until([&] { return f.wire->Written().size() == 18; }));
        f.echoed = 18;

        pulse();
        QCOMPARE(int(f.line.ModbusAnswerList().size()), 17); // asked again
        f.echo(16);
        QVERIFY(until([&] { return f.wire->Written().size() == 36; }));
        QCOMPARE(f.wire->Written()[35], frame("03 EA 61 00 5B"));
        f.wire->Answer(withCrc(hex("01 03 B6") + ::comboBlock()));
        ++f.echoed;
        QVERIFY(until([&] { return f.line.ModbusAnswerList().empty(); }));
        QCOMPARE(s->VerPO, QStringLiteral("1.04"));

        d->OnNeedSpecRequest(d); // read: the identity alone
        QVERIFY(until([&] { return f.wire->Written().size() == 37; }));
        f.wire->Answer(frame("04 02 00 3E"));
        QVERIFY(until([&] { return f.line.ModbusAnswerList().empty(); }));
        QVERIFY(s->Connected);
        QVERIFY(f.line.LineStop());
    }

    // The restart command drops the answers still awaited from the module (an answer to
    // a request made before the restart is not applied after it) and starts over.
    void restart() {
        Fixture f;
        TzDevice *d = f.device(1);
        TzT240X4Controller *c = f.ctl(d);
        TzT240_X4_AltObject *s = f.state(d);
        feed(d->GetTagByID(600000), ::comboBlock());
        s->Connected = true;
        s->FirstTime = false;
        s->NeedReset = true;
        s->AINs[0].Gister = 55;
        QVERIFY(f.line.LineStart());
        TzTag *status2 = d->GetRegByID(600780, false);
        QVERIFY(until([&] { return f.wire->Written().size() == 1; }));
        QVERIFY(c->Restart(d));
        QCOMPARE(int(f.line.ModbusAnswerList().size()), 1); // the restart only
        QByteArray b2(30, '\0');
        putWord(b2, 8, 0b1111);
        f.wire->Answer(withCrc(hex("01 03 1E") + b2));
        QVERIFY(until([&] { return f.wire->Written().size() == 2; }));
        QCOMPARE(f.wire->Written()[1], frame("06 EA 60 55 AA"));
        f.wire->Answer(f.wire->Written()[1]);
        QVERIFY(until([&] { return f.line.ModbusAnswerList().empty(); }));
        QVERIFY(!status2->ReqAns().HasAnswer);
        QCOMPARE(s->DOUTs[0].Status, dosOFF);
        QVERIFY(!s->IsReady(igDouts));
        QVERIFY(!s->Connected && s->FirstTime && !s->NeedReset);
        QCOMPARE(s->MAC, IoUnknownMac);
        QCOMPARE(s->VerPO, QStringLiteral("..."));
        QVERIFY(s->Clock.BadDate);
        QVERIFY(!s->IsReady(igLogic));
        QVERIFY(s->IsReady(igAinConf)); // analog settings stay known
        QCOMPARE(s->AINs[0].Gister, 55);
        QVERIFY(s->Busy.test(igMac) && s->Busy.test(igSystem));
        QVERIFY(f.line.LineStop());
    }

    // The RS-485 apply writes address, baud index, format code and time-out in that order.
    void rs485Apply_data() {
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("format");
        QTest::addColumn<QList<QByteArray>>("written");
        QTest::newRow("8E1 @ 19200") << 5 << 2
                                     << frames({"06 70 04 00 07", "06 70 00 00 05", "06 70 01 00 06",
                                                "06 70 08 00 1E"});
        QTest::newRow("8N2 @ 115200")
            << 9 << 3 << frames({"06 70 04 00 07", "06 70 00 00 09", "06 70 01 00 07", "06 70 08 00 1E"});
        QTest::newRow("no format") << 5 << -1 << QList<QByteArray>();
        QTest::newRow("no baud rate") << -1 << 0 << QList<QByteArray>();
    }
    void rs485Apply() {
        QFETCH(int, baud);
        QFETCH(int, format);
        QFETCH(QList<QByteArray>, written);
        Fixture f;
        TzDevice *d = f.device(1);
        const TzRs485Settings settings{7, baud, format, 30};
        QVERIFY(!f.ctl(d)->ApplyRs485(d, settings)); // not while the line is stopped
        QVERIFY(f.line.LineStart());
        QCOMPARE(f.ctl(d)->ApplyRs485(d, settings), !written.isEmpty());
        QCOMPARE(f.state(d)->NeedReset, !written.isEmpty());
        QCOMPARE(f.echo(int(written.size())), written);
        QVERIFY(f.line.LineStop());
    }

    void filterCounterAndClock() {
        Fixture f;
        TzDevice *d = f.device(1);
        TzT240X4Controller *c = f.ctl(d);
        TzT240_X4_AltObject *s = f.state(d);
        QVERIFY(f.line.LineStart());
        QVERIFY(c->SetFilter(d, 3, true)); // " 5.5 мс" of input 3: coil 258
        QCOMPARE(s->Filters[2], 3);
        QVERIFY(c->SetFilter(d, 1, false));
        QCOMPARE(s->Filters[0], 2);
        QVERIFY(!c->SetFilter(d, 5, false));
        QVERIFY(c->ResetCounter(d, 2)); // coil 129
        QVERIFY(s->Busy.test(igImpulse));
        QVERIFY(c->ApplyClock(d, QDate(2026, 12, 13), QTime(9, 5, 7)));
        QCOMPARE(f.echo(9), frames({"05 01 02 FF 00", "05 00 02 00 00", "05 00 81 FF 00", "06 80 00 07 EA",
                                    "06 80 01 00 0C", "06 80 02 00 0D", "06 80 03 00 09", "06 80 04 00 05",
                                    "06 80 05 00 07"}));
        QVERIFY(s->Busy.test(igDate) && s->Busy.test(igTime));
        QVERIFY(f.line.LineStop());
    }

    // The logic apply writes the PWM registers, then (when the function may change) the
    // logic registers, the function last and not forced. A function other than "off" on an
    // output whose function is on is refused after the PWM registers, and the output's
    // status stays as it was.
    void logicApply() {
        Fixture f;
        TzDevice *d = f.device(1);
        TzT240X4Controller *c = f.ctl(d);
        TzT240_X4_AltObject *s = f.state(d);
        QVERIFY(f.line.LineStart());
        TzLogicApply a;
        a.Period = 300;
        a.Duty = 500;
        a.SafeDuty = 100;
        a.Func = 1;
        a.DelayType = 2;
        a.Delay = 20;
        a.X = 3;
        a.Y = 4;
        a.Inv = 1;
        QCOMPARE(c->ApplyLogic(d, 2, a), TzLogicApplyResult::Applied);
        QCOMPARE(f.echo(9), frames({"06 10 85 01 F4", "06 10 88 01 2C", "06 10 89 00 64", "05 10 90 FF 00",
                                    "06 10 91 00 03", "06 10 92 00 04", "06 10 93 00 02", "06 10 94 00 14",
                                    "06 10 90 00 01"}));
        QCOMPARE(s->DOUTs[1].Status, dosShim);
        QVERIFY(!s->DOUTs[1].CanModify);

        a.Func = 2; // "X AND Y" on an output with "Сигнал"
        a.Duty = 0;
        QCOMPARE(c->ApplyLogic(d, 2, a), TzLogicApplyResult::FunctionRefused);
        QCOMPARE(f.echo(3), frames({"06 10 85 00 00", "06 10 88 01 2C", "06 10 89 00 64"}));
        QCOMPARE(s->DOUTs[1].LogicFunc, 1);
        // The refused apply leaves the output's status alone, whatever the duty written.
        QCOMPARE(s->DOUTs[1].Status, dosShim);
        s->DOUTs[1].Status = dosON;
        a.Duty = 700;
        QCOMPARE(c->ApplyLogic(d, 2, a), TzLogicApplyResult::FunctionRefused);
        QCOMPARE(f.echo(3), frames({"06 10 85 02 BC", "06 10 88 01 2C", "06 10 89 00 64"}));
        QCOMPARE(s->DOUTs[1].Status, dosON);
        QVERIFY(f.line.LineStop());
        QCOMPARE(c->ApplyLogic(d, 2, a), TzLogicApplyResult::NotSent);
    }

    void analogApply() {
        Fixture f;
        TzDevice *d = f.device(1);
        QVERIFY(f.line.LineStart());
        T240X4::TzAnalogInParams p;
        p.Period = 10;
        p.MiddleCount = 4;
        p.Filter_50hz = 0;
        p.Filter_MinMax = 1;
        p.MinU = -50;
        p.MaxU = 9000;
        p.Gister = 200;
        p.Val0 = -100;
        p.Val10 = 500;
        p.DotPos = 1;
        QVERIFY(f.ctl(d)->ApplyAnalog(d, 2, p));
        QCOMPARE(f.echo(10), frames({"06 20 8E 00 0A", "06 20 98 00 04", "05 20 98 00 00", "05 20 99 FF 00",
                                     "06 20 84 FF CE", "06 20 86 23 28", "06 20 82 00 C8", "06 20 8A FF 9C",
                                     "06 20 8C 01 F4", "06 20 8D 00 01"}));
        QCOMPARE(f.state(d)->AINs[1].MaxU, 9000);
        QVERIFY(f.line.LineStop());
    }

    // Descriptions go into the project file as `dout` elements after the device's tags and
    // come back from it; a second save gives the same text.
    void doutXmlRoundTrip() {
        QByteArray first;
        {
            Fixture f;
            TzDevice *d = f.device(1);
            TzT240_X4_AltObject *s = f.state(d);
            s->DOUTs[1].Hint = QStringLiteral("насос");
            s->DOUTs[3].Hint = QStringLiteral("  ");
            s->DOUTs[0].Hint = QStringLiteral("свет \"зал\" & <1>");
            pugi::xml_document doc;
            QVERIFY(d->SaveToXML(doc.append_child("devices")));
            first = NodeXml(doc.document_element());
            const pugi::xml_node dev = doc.document_element().child("device");
            QCOMPARE(int(std::distance(dev.children("dout").begin(), dev.children("dout").end())), 2);
            QCOMPARE(QString::fromUtf8(dev.last_child().attribute("hint").value()), QStringLiteral("насос"));
            QCOMPARE(dev.last_child().attribute("index").as_int(), 2);
        }
        Fixture f;
        pugi::xml_document doc;
        QVERIFY(doc.load_buffer(first.constData(), size_t(first.size())));
        TzDevice *d = f.line.AddDevice(1);
        QVERIFY(d->LoadFromXML(doc.document_element().child("device")));
        QVERIFY(d->LoadFromRes(QStringLiteral("T240_X4")));
        QVERIFY(TzDeviceBinder::Bind(d));
        QCOMPARE(f.state(d)->DOUTs[1].Hint, QStringLiteral("насос"));
        QCOMPARE(f.state(d)->DOUTs[0].Hint, QStringLiteral("свет \"зал\" & <1>"));
        pugi::xml_document again;
        QVERIFY(d->SaveToXML(again.append_child("devices")));
        QCOMPARE(NodeXml(again.document_element()), first);
    }

    // `dout` elements without an index take their position among the node's children;
    // indexes outside 1..4 and elements without a hint are skipped.
    void doutLoadRules() {
        Fixture f;
        TzDevice *d = f.device(1);
        pugi::xml_document doc;
        const char *xml = R"(<device><dout hint="zero"/><dout hint="first"/><dout index="7" hint="x"/>)"
                          R"(<dout index="4"/><dout index="3" hint="third"/></device>)";
        QVERIFY(doc.load_string(xml));
        QVERIFY(f.ctl(d)->LoadDoutHints(d, doc.document_element()));
        TzT240_X4_AltObject *s = f.state(d);
        QCOMPARE((QStringList{s->DOUTs[0].Hint, s->DOUTs[1].Hint, s->DOUTs[2].Hint, s->DOUTs[3].Hint}),
                 (QStringList{QStringLiteral("first"), QString(), QStringLiteral("third"), QString()}));
        d->XML.clear();
        QVERIFY(!f.ctl(d)->LoadDoutHints(d, pugi::xml_node()));
    }

    // Each answer goes to its own device's state, whichever device a view shows.
    void everyDeviceIsParsed() {
        Fixture f;
        TzDevice *shown = f.device(1);
        TzDevice *other = f.device(2);
        f.ctl(shown)->SetDevice(shown);
        QByteArray b2(30, '\0');
        putWord(b2, 8, 0b0010);
        feed(other->GetTagByID(600780), b2);
        QCOMPARE(f.state(other)->DOUTs[1].Status, dosON);
        QCOMPARE(f.state(shown)->DOUTs[1].Status, dosOFF);
    }
};

QTEST_GUILESS_MAIN(TestT240X4)
#include "tst_t240x4.moc"
