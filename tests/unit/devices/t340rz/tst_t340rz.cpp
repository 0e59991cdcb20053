// The controllers of both relay modules over a line whose port runs its real queue and
// worker on a scripted channel: the identity read and what it starts, the parsers, the
// PWM model and calculator, the writes, the command-server lists and the project file.

#include "../../../common/T340Fixture.h"
#include "core/project/TzProject.h"

#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;
using namespace t340test;

namespace {

int countNamed(const TzDevice *d, const QString &prefix) {
    int n = 0;
    for (const auto &t : d->TagList())
        n += t->OPCName().startsWith(prefix);
    return n;
}

} // namespace

class TestT340Rz : public QObject {
    Q_OBJECT
private slots:
    // Binding adds the five tags of each output once, with the settings that keep them out
    // of the poll cycle; binding again adds nothing.
    void binding0010() {
        Fixture f;
        TzDevice *d = f.device(3);
        QVERIFY(state0010(d));
        const int templateTags = 19;
        QCOMPARE(int(d->TagList().size()), templateTags + 100);
        const TzTag *relay = d->GetTagByID(4096 + 128 * 19);
        QCOMPARE(relay->OPCName(), QStringLiteral("Реле #20"));
        QVERIFY(relay->CanSave && relay->Force && !relay->CanRead() && !relay->Regular && !relay->Enabled);
        QCOMPARE(relay->WriteCmd(), 5);
        QCOMPARE(relay->ReadPriority, 1);
        QVERIFY(!d->GetTagByID(4096 + 8)->CanSave);
        QCOMPARE(d->GetTagByID(4096 + 5)->OPCName(), QStringLiteral("DOUT Shim Koef #1"));
        QCOMPARE(d->DOs.size(), 20);
        TzDeviceBinder::Unbind(d);
        QVERIFY(TzDeviceBinder::Bind(d));
        QCOMPARE(int(d->TagList().size()), templateTags + 100);
    }

    // A project saved, loaded and saved again keeps exactly twenty relay tags and the
    // output descriptions, and the second file equals the first.
    void projectRoundTrip() {
        RegisterBuiltinDeviceTypes();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.xml"));
        testutil::writeAll(path, QStringLiteral(R"(<?xml version="1.0"?>
<project><title>p</title><timestamp>01.01.2026 00:00:00</timestamp><lines>
<line enabled="1" type="3" com="7" baudrate="9600" format="8N1">
<device enabled="1" name="T340-RZ-0010" addr="3" freq="1000" events="0" guid="%1"><note keep="1"/></device>
</line></lines></project>)")
                                     .arg(QLatin1String(Guid0010))
                                     .toUtf8());
        QByteArray first;
        {
            TzProject p;
            QVERIFY(p.LoadFromXML(path));
            TzDevice *d = p.Lines()[0]->DeviceList()[0].get();
            ctl0010(d)->SetOutputHint(d, 2, QStringLiteral("насос"));
            ctl0010(d)->SetOutputHint(d, 5, QStringLiteral("   "));
            QVERIFY(p.SaveToXML());
            first = testutil::readAll(path);
            for (const auto &l : p.Lines())
                for (const auto &dev : l->DeviceList())
                    TzDeviceBinder::Unbind(dev.get());
        }
        QCOMPARE(first.count("name=\"Реле #"), 20);
        QCOMPARE(first.count("<dout "), 1);
        QVERIFY(first.contains(R"(<dout index="2" hint="насос")"));
        QVERIFY(first.contains("<note keep=\"1\""));
        {
            TzProject p;
            QVERIFY(p.LoadFromXML(path));
            TzDevice *d = p.Lines()[0]->DeviceList()[0].get();
            QCOMPARE(countNamed(d, QStringLiteral("Реле #")), 20);
            QCOMPARE(state0010(d)->DOUTs[1].Hint, QStringLiteral("насос"));
            QVERIFY(p.SaveToXML());
            for (const auto &l : p.Lines())
                for (const auto &dev : l->DeviceList())
                    TzDeviceBinder::Unbind(dev.get());
        }
        QCOMPARE(testutil::readAll(path), first);
    }

    // The identity answer: the type's own code connects and starts the full read (the
    // RZ-0010 asks for its PWM blocks and safe states first); another code, an exception
    // or a time-out leaves the device disconnected with nothing more asked.
    void identity_data() {
        QTest::addColumn<QByteArray>("guid");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("connected");
        // What the cycle queued before the full read: the RZ-1020 polls its counters block.
        QTest::addColumn<QList<int>>("first");
        QTest::newRow("RZ-0010 73") << QByteArray(Guid0010) << 73 << true
                                    << QList<int>{600170, 600470, 60013, 60014};
        QTest::newRow("RZ-0010 74") << QByteArray(Guid0010) << 74 << false << QList<int>{};
        QTest::newRow("RZ-1020 73") << QByteArray(Guid1020) << 73 << false << QList<int>{160071};
        QTest::newRow("RZ-1020 74") << QByteArray(Guid1020) << 74 << true << QList<int>{160071};
    }
    void identity() {
        QFETCH(QByteArray, guid);
        QFETCH(int, code);
        QFETCH(bool, connected);
        QFETCH(QList<int>, first);
        Fixture f;
        TzDevice *d = f.device(3, guid.constData());
        QVERIFY(f.line.LineStart());
        f.pulse(d, code);
        auto *ctl = static_cast<TzIoModuleController *>(d->Controller);
        QCOMPARE(ctl->ModuleState(d)->Connected, connected);
        QCOMPARE(ctl->ModuleState(d)->FirstTime, !connected);
        const QList<int> queued = f.pending();
        QCOMPARE(queued.mid(0, first.size()), first);
        if (!connected) {
            QCOMPARE(queued, first); // no full read
        } else {
            // Then every readable tag once, in list order; the command register has no read.
            QVERIFY(queued.contains(28672) && queued.contains(36869) && queued.contains(24582));
            QVERIFY(!queued.contains(60000));
            QCOMPARE(queued.count(first[0]), 1);
            QVERIFY(d->IsLocked);
            // The device unlocks with the answer of the last queued tag that is not forced.
            const TzTag *last = nullptr;
            for (const auto &t : d->TagList())
                if (t->IsLast) last = t.get();
            QVERIFY(last && !last->Force);
            for (qsizetype i = queued.indexOf(last->ID()) + 1; i < queued.size(); ++i)
                QVERIFY(d->GetTagByID(queued[i])->Force);
        }
        QVERIFY(f.line.LineStop());
    }

    // Status reads follow the identity read in every cycle once the full read is done, and
    // the device is free for its next cycle when the last of them has been answered.
    void statusReads() {
        {
            Fixture f;
            f.device(3);
            QVERIFY(f.line.LineStart());
            f.line.OprosTimerTimer();
            QCOMPARE(f.pending(), QList<int>{36864}); // disconnected: the identity read only
            QVERIFY(f.line.LineStop());
        }
        Fixture f;
        TzDevice *d = f.device(3);
        state0010(d)->Connected = true;
        state0010(d)->FirstTime = false;
        QVERIFY(f.line.LineStart());
        f.line.OprosTimerTimer();
        QCOMPARE(f.pending(), (QList<int>{36864, 24582, 36881, 60015, 60016}));
        QVERIFY(d->IsLocked);
        feedWord(d->GetTagByID(60015), 0);
        QVERIFY(d->IsLocked);
        feedWord(d->GetTagByID(60016), 0);
        QVERIFY(!d->IsLocked);
        QVERIFY(f.line.LineStop());
    }

    // Output state registers: bit n-1 of 60016 for outputs 1..16, bit n-17 of 60015 for
    // 17..20; an output running PWM keeps showing it; both registers make the group ready.
    void outputStates() {
        Fixture f;
        TzDevice *d = f.device(3);
        auto *s = state0010(d);
        s->DOUTs[1].Status = dosShim;
        s->DOUTs[5].Status = dosWait;
        feedWord(d->GetTagByID(60016), 5);
        QStringList dout = ctl0010(d)->GetParamArray(d, QStringLiteral("get_dout"));
        QCOMPARE(dout.mid(0, 6), (QStringList{u"on"_s, u"shim"_s, u"on"_s, u"off"_s, u"off"_s, u"off"_s}));
        QCOMPARE(dout.size(), 20);
        QVERIFY(!s->IsReady(igDouts));
        feedWord(d->GetTagByID(60015), 0x0009);
        dout = ctl0010(d)->GetParamArray(d, QStringLiteral("get_dout"));
        QCOMPARE(dout.mid(16), (QStringList{u"on"_s, u"off"_s, u"off"_s, u"on"_s}));
        QVERIFY(s->IsReady(igDouts));
        QCOMPARE(d->DOs[0].Value.toInt(), 1);
        QCOMPARE(d->DOs[19].Value.toInt(), 1);
        QVERIFY(!d->DOs[19].IsNull);
        // Safe states go to their own field and to the "closed at power-up" setting.
        feedWord(d->GetTagByID(60014), 0x8000);
        QCOMPARE(s->DOUTs[15].StatusSafe, dosON);
        QCOMPARE(s->DOUTs[15].ShimSafe, 1);
        QCOMPARE(s->DOUTs[15].Status, dosOFF);
    }

    // PWM blocks: three words per output from byte 6k; a block shorter than 60 bytes
    // changes nothing.
    void shimBlocks() {
        Fixture f;
        TzDevice *d = f.device(3);
        auto *s = state0010(d);
        QByteArray block;
        for (int k = 0; k < 10; ++k)
            block += QByteArray(1, 0) + char(k + 1) + QByteArray(1, char(0x01)) + char(0x2C) +
                     QByteArray(1, 0) + char(10 * k);
        feed(d->GetTagByID(600470), block.left(58));
        QCOMPARE(s->DOUTs[10].ShimScale, 1);
        QCOMPARE(s->DOUTs[10].ShimPeriod, 100);
        QVERIFY(!s->Shim_1_16_Ready);
        feed(d->GetTagByID(600470), block);
        QCOMPARE(s->DOUTs[10].ShimScale, 1);
        QCOMPARE(s->DOUTs[19].ShimScale, 10);
        QCOMPARE(s->DOUTs[19].ShimPeriod, 300);
        QCOMPARE(s->DOUTs[19].ShimKoef, 90);
        QVERIFY(s->Shim_1_16_Ready && !s->IsReady(igShim));
        feed(d->GetTagByID(600170), block);
        QVERIFY(s->IsReady(igShim));
        QCOMPARE(s->DOUTs[0].ShimKoef, 0);
    }

    // Header values: identifier, firmware (a dot after the first digit above 99), supply,
    // network time-out.
    void header() {
        Fixture f;
        TzDevice *d = f.device(3);
        auto *s = state0010(d);
        feedWord(d->GetTagByID(36866), 0x00D0);
        feedWord(d->GetTagByID(36867), 0x3400);
        QCOMPARE(s->MAC, IoUnknownMac);
        feedWord(d->GetTagByID(36868), 0x0103);
        QCOMPARE(s->MAC, QStringLiteral("00-D0-34-00-01-03"));
        feedWord(d->GetTagByID(36869), 102);
        QCOMPARE(s->VerPO, QStringLiteral("1.02"));
        QCOMPARE(d->DevVersionStr, QStringLiteral("1.02"));
        QCOMPARE(d->DevVerPO, 102); // what the command server reports as "ver"
        feedWord(d->GetTagByID(36869), 99);
        QCOMPARE(s->VerPO, QStringLiteral("99"));
        feedWord(d->GetTagByID(24582), 24123);
        QCOMPARE(ctl0010(d)->GetParamArray(d, QStringLiteral("get_power")),
                 QStringList{QLocale().toString(24.12, 'f', 2)});
        QCOMPARE(s->PowerStr, QLocale().toString(24.12, 'f', 2));
        feedWord(d->GetTagByID(28680), 30);
        QVERIFY(s->IsReady(igDevice));
        QCOMPARE(s->DevTimeout, 30);
        // An answer of bad quality reaches no parser.
        TzTag *t = d->GetTagByID(36869);
        t->SetQuality(tqBad);
        t->OnResponse(t);
        QCOMPARE(s->VerPO, QStringLiteral("99"));
    }

    void paramArrays() {
        Fixture f;
        TzDevice *d = f.device(3);
        QVERIFY(ctl0010(d)->GetParamArray(d, QStringLiteral("get_din")).isEmpty());
        QVERIFY(ctl0010(d)->GetParamArray(d, QStringLiteral("get_ain")).isEmpty());
        QCOMPARE(ctl0010(d)->GetParamArray(d, QStringLiteral("get_dout")).size(), 20);
        TzDevice stranger; // a device without this type's state
        QVERIFY(ctl0010(d)->GetParamArray(&stranger, QStringLiteral("get_dout")).isEmpty());
    }

    void calculator_data() {
        QTest::addColumn<int>("scale");
        QTest::addColumn<int>("period");
        QTest::addColumn<int>("koef");
        QTest::addColumn<qint64>("closed"); // -1: left as it is
        QTest::addColumn<qint64>("open");
        QTest::newRow("1/100/500") << 1 << 100 << 500 << 500LL << 500LL;
        QTest::newRow("duty 0") << 240 << 36000 << 0 << 0LL << 0LL;
        QTest::newRow("24 hours") << 240 << 36000 << 1000 << -1LL << -1LL;
        QTest::newRow("240/36000/1") << 240 << 36000 << 1 << 86400LL << 86313600LL;
        QTest::newRow("period 49") << 1 << 49 << 500 << -1LL << -1LL;
        QTest::newRow("scale 241") << 241 << 100 << 500 << -1LL << -1LL;
        QTest::newRow("duty 1001") << 1 << 100 << 1001 << -1LL << -1LL;
        QTest::newRow("truncated count") << 2 << 333 << 1 << 0LL << 6660LL;
    }
    void calculator() {
        QFETCH(int, scale);
        QFETCH(int, period);
        QFETCH(int, koef);
        QFETCH(qint64, closed);
        QFETCH(qint64, open);
        const auto t = TzT340Rz0010Controller::CalcShim(scale, period, koef);
        QCOMPARE(t.Closed.value_or(-1), closed);
        QCOMPARE(t.Open.value_or(-1), open);
    }

    // The operator's writes, as frames on the wire: an output switch waits for its state,
    // a second click meanwhile sends nothing; the PWM apply writes its four registers; a stopped line sends
    // nothing and changes nothing.
    void writes() {
        Fixture f;
        TzDevice *d = f.device(3);
        auto *ctl = ctl0010(d);
        auto *s = state0010(d);
        QVERIFY(!ctl->ToggleOutput(d, 1)); // line stopped
        QCOMPARE(s->DOUTs[0].Status, dosOFF);
        QVERIFY(f.line.LineStart());
        QVERIFY(!ctl->ToggleOutput(d, 21));
        QVERIFY(ctl->ToggleOutput(d, 1));
        QCOMPARE(s->DOUTs[0].Status, dosWait);
        QVERIFY(!ctl->ToggleOutput(d, 1));
        QVERIFY(!ctl->ApplyShim(d, 2, 1, 49, 500, false));
        QVERIFY(ctl->ApplyShim(d, 2, 3, 200, 250, true));
        QCOMPARE(s->DOUTs[1].Status, dosShim);
        for (int i = 0; i < 5; ++i)
            f.wire->Answer(QByteArray());
        QVERIFY(until([&] { return f.wire->Written().size() >= 5; }));
        // Forced writes take the priority path, whose order the queue decides.
        QList<QByteArray> w = f.wire->Written();
        QList<QByteArray> expected{withCrc(hex("03 05 10 00 FF 00")), withCrc(hex("03 06 10 83 00 03")),
                                   withCrc(hex("03 06 10 84 00 C8")), withCrc(hex("03 06 10 85 00 FA")),
                                   withCrc(hex("03 05 10 88 FF 00"))};
        std::sort(w.begin(), w.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(w, expected);
        QVERIFY(ctl->ApplyShim(d, 2, 3, 200, 0, false));
        QCOMPARE(s->DOUTs[1].Status, dosOFF);
        QVERIFY(f.line.LineStop());
    }

    // The relay modules take the I/O modules' direct-control grammar for their outputs: a
    // coil per output (no outputs word), within each module's count.
    void directControl_data() {
        QTest::addColumn<QByteArray>("guid");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QList<QByteArray>>("written");
        const QByteArray rz0010(Guid0010), rz1020(Guid1020);
        QTest::newRow("0010 dout.20.on") << rz0010 << "dout.20.on"
                                         << "success" << QList<QByteArray>{withCrc(hex("03 05 19 80 FF 00"))};
        QTest::newRow("0010 dout.21.on") << rz0010 << "dout.21.on"
                                         << "bad dout params" << QList<QByteArray>();
        QTest::newRow("0010 mask 1_0")
            << rz0010 << "dout.mask.1_0"
            << "success"
            << QList<QByteArray>{withCrc(hex("03 05 10 00 FF 00")), withCrc(hex("03 05 11 00 00 00"))};
        QTest::newRow("1020 dout.6.off") << rz1020 << "dout.6.off"
                                         << "success" << QList<QByteArray>{withCrc(hex("03 05 12 80 00 00"))};
        QTest::newRow("1020 dout.7.on") << rz1020 << "dout.7.on"
                                        << "bad dout params" << QList<QByteArray>();
        // Only the first six characters count on the 1020.
        QTest::newRow("1020 mask of 8") << rz1020 << "dout.mask._____111"
                                        << "success" << QList<QByteArray>{withCrc(hex("03 05 12 80 FF 00"))};
        QTest::newRow("bad state") << rz1020 << "dout.1.half"
                                   << "bad state" << QList<QByteArray>();
        QTest::newRow("bad mask") << rz0010 << "dout.mask.12"
                                  << "bad dout mask" << QList<QByteArray>();
    }
    void directControl() {
        QFETCH(QByteArray, guid);
        QFETCH(QString, command);
        QFETCH(QList<QByteArray>, written);
        Fixture f;
        TzDevice *d = f.device(3, guid.constData());
        QVERIFY(f.line.LineStart());
        QTEST(d->Controller->DirectControl(d, command), "result");
        for (int i = 0; i < written.size(); ++i)
            f.wire->Answer(QByteArray());
        QVERIFY(until([&] { return f.wire->Written().size() >= written.size(); }));
        QList<QByteArray> w = f.wire->Written();
        std::sort(w.begin(), w.end());
        std::sort(written.begin(), written.end());
        QCOMPARE(w, written);
        QVERIFY(f.line.LineStop());
    }

    // The restart drops what the device still awaits, sends 55AA hex to 60000 and starts
    // over; the RS-485 apply refuses a missing format.
    void restartAndRs485() {
        Fixture f;
        TzDevice *d = f.device(3);
        auto *ctl = ctl0010(d);
        auto *s = state0010(d);
        QVERIFY(f.line.LineStart());
        TzRs485Settings rs{3, 5, -1, 10};
        QVERIFY(!ctl->ApplyRs485(d, rs)); // no format chosen
        rs.FormatIndex = 2;
        QVERIFY(ctl->ApplyRs485(d, rs));
        QVERIFY(s->NeedReset);
        f.line.GetModbusRegRTU(d->GetTagByID(36865));
        s->Connected = true;
        s->FirstTime = false;
        s->MAC = QStringLiteral("00-D0-34-00-01-03");
        s->SetReady(igDouts);
        QVERIFY(ctl->Restart(d));
        QVERIFY(!s->Connected && s->FirstTime && !s->NeedReset);
        QCOMPARE(s->MAC, IoUnknownMac);
        QVERIFY(s->IsReady(igDouts)); // kept until the next state reads
        QCOMPARE(f.pending(), QList<int>{60000});
        for (int i = 0; i < 5; ++i)
            f.wire->Answer(QByteArray());
        QVERIFY(until([&] { return f.wire->Written().contains(withCrc(hex("03 06 EA 60 55 AA"))); }));
        QVERIFY(f.wire->Written().contains(withCrc(hex("03 06 70 01 00 06"))));
        QVERIFY(f.line.LineStop());
    }
    // The RZ-1020's status registers: outputs, inputs, filters, counters (at most twelve
    // from a longer block), the clock part by part.
    void status1020() {
        Fixture f;
        TzDevice *d = f.device(5, Guid1020);
        auto *s = state1020(d);
        auto *ctl = ctl1020(d);
        QCOMPARE(int(d->TagList().size()), 93 + 24);
        QCOMPARE(d->GetTagByID(128 * 12 - 126)->OPCName(),
                 QStringLiteral("Тип фильтрации дребезга контактов DIN #12"));
        QVERIFY(d->GetTagByID(160071)->Regular && d->GetTagByID(4096 + 128 * 5)->Force);
        s->DOUTs[2].Status = dosShim;
        feedWord(d->GetTagByID(60062), 0x0025);
        QCOMPARE(ctl->GetParamArray(d, QStringLiteral("get_dout")),
                 (QStringList{u"on"_s, u"off"_s, u"shim"_s, u"off"_s, u"off"_s, u"on"_s}));
        feedWord(d->GetTagByID(60070), 0x0801);
        const QStringList din = ctl->GetParamArray(d, QStringLiteral("get_din"));
        QCOMPARE(din.size(), 12);
        QCOMPARE(din.count(u"on"_s), 2);
        QVERIFY(din[0] == u"on" && din[11] == u"on");
        QCOMPARE(d->DIs[11].Value.toInt(), 1);
        QVERIFY(s->IsReady(igDouts) && s->IsReady(igDins));
        feedWord(d->GetTagByID(60018), 0x0022);
        QCOMPARE(int(s->Filters[1]), 1);
        QCOMPARE(int(s->Filters[5]), 1);
        QCOMPARE(int(s->Filters[0]), 0);
        QByteArray counters;
        for (int n = 1; n <= 13; ++n)
            counters += QByteArray(1, 0) + char(n);
        feed(d->GetTagByID(160071), counters);
        QCOMPARE(s->ImpCounts[11], 12);
        QVERIFY(s->IsReady(igImpulse));
        for (int k = 0; k < 3; ++k)
            feedWord(d->GetTagByID(32768 + k), QList<int>{2026, 2, 30}[k]);
        QVERIFY(s->Clock.BadDate); // 30 February
        feedWord(d->GetTagByID(32770), 28);
        QCOMPARE(s->Clock.Date, QStringLiteral("28.02.2026"));
        for (int k = 3; k < 6; ++k)
            feedWord(d->GetTagByID(32768 + k), QList<int>{7, 5, 9}[k - 3]);
        QCOMPARE(s->Clock.Time, QStringLiteral("07:05:09"));
        QVERIFY(s->IsReady(igSystem));
        QVERIFY(ctl->GetParamArray(d, QStringLiteral("get_power")).isEmpty());
    }

    // The logic block is taken from the logic tags when the last of them is answered; a tag
    // without a good answer leaves its field; a function that is not off forbids choosing
    // another one.
    void logic1020() {
        Fixture f;
        TzDevice *d = f.device(5, Guid1020);
        auto *s = state1020(d);
        const int b = 4096 + 128 * 2; // output 3
        d->GetTagByID(b + 5)->SetValue(250);
        d->GetTagByID(b + 8)->SetValue(20);
        d->GetTagByID(b + 1016)->SetValue(2);
        d->GetTagByID(b + 17)->SetValue(3);
        d->GetTagByID(b + 18)->SetValue(4);
        d->GetTagByID(b + 16)->SetValue(1);
        feedWord(d->GetTagByID(4756), 7);
        const TzLogicOutParams &o = s->DOUTs[2];
        QCOMPARE(o.ShimKoef, 250);
        QCOMPARE(o.ShimPeriod, 20);
        QCOMPARE(o.LogicFunc, 2);
        QCOMPARE(o.LogicX, 3);
        QCOMPARE(o.LogicInv, 1);
        QCOMPARE(o.LogicType, 0); // never answered
        QCOMPARE(s->DOUTs[5].LogicLag, 7);
        QVERIFY(!o.CanModify && s->DOUTs[0].CanModify && s->IsReady(igLogic));

        QVERIFY(f.line.LineStart());
        TzLogicApply fields;
        fields.Func = 3;
        fields.Duty = 10;
        QCOMPARE(ctl1020(d)->ApplyLogic(d, 3, fields), TzLogicApplyResult::FunctionRefused);
        QCOMPARE(o.LogicFunc, 2);
        QCOMPARE(o.ShimKoef, 10);
        QCOMPARE(f.pending(), (QList<int>{b + 5, b + 8, b + 9}));
        fields.Func = 0;
        QCOMPARE(ctl1020(d)->ApplyLogic(d, 3, fields), TzLogicApplyResult::Applied);
        QVERIFY(o.CanModify);
        QCOMPARE(o.Status, dosShim);
        QCOMPARE(f.pending().mid(3), (QList<int>{b + 16, b + 17, b + 18, b + 19, b + 20, b + 1016}));
        QVERIFY(f.line.LineStop());
    }
};

QTEST_MAIN(TestT340Rz)
#include "tst_t340rz.moc"
