// Whether a device answers, judged by its line: the rule alone, then a device of every type
// bound to its controller on a line whose real queue and worker run over a scripted wire,
// fed whole poll cycles of answers, time-outs, mismatches, bad checksums and exceptions.

#include "../../common/BoundDevices.h"
#include "../../common/HandOvers.h"
#include "../../common/TestUtil.h"
#include "core/devices/iomodule/TzIoModuleController.h"
#include "core/model/TzDeviceLink.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using testutil::until;
using testutil::withCrc;

namespace {

enum Wire { Good, Silent, Mismatch, Checksum, Exception };

// The answer a device on the wire gives to `req` (a request with its checksum).
QByteArray answerTo(const QByteArray &req, Wire wire, int typeCode) {
    const auto addr = char(req[0]);
    const int func = uint8_t(req[1]);
    const int reg = uint8_t(req[2]) * 256 + uint8_t(req[3]);
    const int qty = uint8_t(req[4]) * 256 + uint8_t(req[5]);
    if (wire == Exception) return testutil::refusal(req);
    QByteArray a;
    if (func >= 1 && func <= 4) {
        const int bytes = func <= 2 ? (qty + 7) / 8 : 2 * qty;
        QByteArray data(bytes, '\0');
        // An I/O module is connected by its controller only when it names its own type.
        if (func == 4 && reg == IoReg::TypeCode && bytes >= 2) {
            data[0] = char(typeCode >> 8);
            data[1] = char(typeCode);
        }
        a = QByteArray(1, addr) + char(func) + char(bytes) + data;
    } else {
        a = req.left(6); // writes echo address, register and value or quantity
    }
    if (wire == Mismatch) a[0] = char(a[0] + 1); // another device's answer
    a = withCrc(a);
    if (wire == Checksum) a[a.size() - 1] = char(a[a.size() - 1] ^ 0x5A);
    return a;
}

struct Fixture : BoundDevices {
    int served = 0;

    // One poll cycle of the device: the line's check queues it, then every frame the worker
    // writes gets what `field` says, until nothing of the line is awaited. Returns the frames
    // the cycle wrote. The clock then moves past the device's period and lock.
    int cycle(TzDevice *d, Wire field) {
        line.OprosTimerTimer();
        const auto *io = dynamic_cast<const TzIoModuleController *>(d->Controller);
        const int typeCode = io ? io->TypeCode() : 0;
        const int before = served;
        for (int guard = 0; guard < 200 && !line.ModbusAnswerList().empty(); ++guard) {
            if (!until([&] { return written() > served || line.ModbusAnswerList().empty(); }))
                qFatal("no frame written");
            if (line.ModbusAnswerList().empty()) break;
            const QByteArray req = wire->Written().at(served++);
            if (field == Silent)
                wire->Fail(prNoAnswer);
            else
                wire->Answer(answerTo(req, field, typeCode));
            const uint64_t delivered = served;
            if (!until([&] { return line.FreePort()->Counts().Delivered >= delivered; }))
                qFatal("result not delivered");
        }
        clock.Advance(uint64_t(std::max(d->Freq, d->IsLockedTime)) + 1);
        return served - before;
    }
    int written() const { return int(wire->Written().size()); }
};

} // namespace

class TestDeviceLink : public QObject {
    Q_OBJECT
private slots:
    // The rule alone: A an answer, F a failed request, C a poll cycle that asks the device.
    void rule_data() {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("states"); // after each step: u unknown, c connected, l lost
        QTest::newRow("answer connects") << "A"
                                         << "c";
        QTest::newRow("three failures lose") << "AFFF"
                                             << "cccl";
        QTest::newRow("an answer breaks the run") << "AFFAFF"
                                                  << "cccccc";
        QTest::newRow("failures before any answer") << "FFF"
                                                    << "uul";
        QTest::newRow("four silent cycles: three whole ones unanswered") << "ACCCC"
                                                                         << "ccccl";
        QTest::newRow("an answer in between") << "ACCACCC"
                                              << "ccccccc";
        QTest::newRow("lost, then back at the next answer") << "AFFFA"
                                                            << "ccclc";
        QTest::newRow("cycles and failures each count alone") << "ACFCFC"
                                                              << "cccccc";
    }
    void rule() {
        QFETCH(QString, steps);
        QFETCH(QString, states);
        TzDeviceLink link;
        const QDateTime t0 = QDateTime::currentDateTimeUtc();
        QString got;
        for (int i = 0; i < steps.size(); ++i) {
            const QDateTime now = t0.addSecs(i);
            if (steps[i] == u'A') link.Answered(uint64_t(i), now);
            if (steps[i] == u'F') link.Failed(now);
            if (steps[i] == u'C') link.CycleStarted(now);
            got += QStringLiteral("ucl").at(int(link.State()));
        }
        QCOMPARE(got, states);
        if (link.HasAnswered()) QVERIFY(link.LastAnswerTime() <= t0.addSecs(steps.size()));
    }

    void resetKeepsTheLastAnswer() {
        TzDeviceLink link;
        const QDateTime t = QDateTime::currentDateTimeUtc();
        link.Answered(5, t);
        link.Reset();
        QCOMPARE(link.State(), lkUnknown);
        QVERIFY(!link.Since().isValid());
        QCOMPARE(link.LastAnswerTime(), t);
        // A reset clears the run: two failures after it do not lose the device.
        link.Failed(t);
        link.Failed(t);
        QCOMPARE(link.State(), lkUnknown);
    }

    // A device of every type, on the wire: each kind of failure loses it within three
    // cycles, after which each cycle sends it one probe; an exception answer keeps it
    // connected; its first answer connects it again and its next cycle is whole.
    void onTheWire_data() {
        QTest::addColumn<QString>("guid");
        QTest::addColumn<QString>("res");
        QTest::addColumn<int>("fault");
        const struct {
            const char *name, *guid, *res;
        } types[] = {
            {"Q500-GW 2.00", "BAB3EE7B-41AA-4C48-A780-500E3DFDA7A2", "Q500_GW_200"},
            {"Q500-GW 1.31", "05989BA5-8860-4842-984A-6A95F8A1C835", "Q500_GW_131"},
            {"T240-X4", "501AA97A-6C8E-496B-A7CA-8B068DBDE92F", "T240_X4"},
            {"T340-RZ-0010", "196FEE07-7EE4-45F6-BF1E-E50BDA7550F9", "T340_RZ_0010"},
            {"T340-RZ-1020", "6AD611E9-23A3-4F1A-A41B-E9A6663D5E25", "T340_RZ_1020"},
        };
        const struct {
            const char *name;
            Wire wire;
        } faults[] = {{"time-outs", Silent},
                      {"mismatches", Mismatch},
                      {"bad checksums", Checksum},
                      {"exceptions", Exception}};
        for (const auto &t : types)
            for (const auto &f : faults)
                QTest::addRow("%s, %s", t.name, f.name)
                    << QString::fromLatin1(t.guid) << QString::fromLatin1(t.res) << int(f.wire);
    }
    void onTheWire() {
        QFETCH(QString, guid);
        QFETCH(QString, res);
        QFETCH(int, fault);
        const auto wire = Wire(fault);
        Fixture f;
        TzDevice *d = f.boundDevice(7, qPrintable(guid), qPrintable(res));
        d->Ready = true;
        QSignalSpy changes(&f.line, &TzLine::DeviceLinkChanged);
        QVERIFY(f.line.LineStart());
        QCOMPARE(d->Link.State(), lkUnknown);

        // Connected by its first good cycle, which asks more than a probe once connected.
        f.cycle(d, Good);
        QVERIFY(d->Link.IsConnected());
        QVERIFY(d->Link.LastAnswerTime().isValid());
        const int whole = f.cycle(d, Good);
        QVERIFY2(whole >= 1, "a connected device's cycle asks it something");
        const QDateTime answered = d->Link.LastAnswerTime();

        const TzLineStats before = f.line.Stats();
        int cycles = 0, frames = 0;
        while (cycles < 3 && !d->Link.IsLost()) {
            frames += f.cycle(d, wire);
            ++cycles;
        }
        const TzLineStats &after = f.line.Stats();
        QCOMPARE(after.Requests - before.Requests, uint64_t(frames));
        if (wire == Exception) {
            QVERIFY(d->Link.IsConnected());
            QCOMPARE(after.Exceptions - before.Exceptions, uint64_t(frames));
            QVERIFY(d->Link.LastAnswerTime() >= answered);
            QCOMPARE(changes.size(), 1);
            return;
        }
        QVERIFY2(d->Link.IsLost(), qPrintable(QStringLiteral("still %1 after %2 cycles, %3 frames")
                                                  .arg(int(d->Link.State()))
                                                  .arg(cycles)
                                                  .arg(frames)));
        QCOMPARE(d->Link.LastAnswerTime(), answered);
        // Three failures and the rest of the cycle taken back (the one under way may go out).
        QVERIFY2(frames <= 3 + cycles, qPrintable(QString::number(frames)));
        const uint64_t counted = wire == Silent     ? after.Timeouts - before.Timeouts
                                 : wire == Mismatch ? after.Mismatches - before.Mismatches
                                                    : after.Checksums - before.Checksums;
        QCOMPARE(counted, uint64_t(frames));
        const TzPortCounts pc = f.line.FreePort()->Counts();
        QCOMPARE(pc.Queued, pc.Results + pc.Withdrawn + uint64_t(pc.Waiting));

        // Lost: one probe a cycle, however many reads the device has.
        QCOMPARE(f.cycle(d, wire), 1);
        QCOMPARE(f.cycle(d, wire), 1);
        QVERIFY(d->Link.IsLost());

        // Back: the probe's answer connects it; the next cycle is whole again.
        QCOMPARE(f.cycle(d, Good), 1);
        QVERIFY(d->Link.IsConnected());
        QVERIFY(d->Link.LastAnswerTime() > answered);
        QVERIFY(f.cycle(d, Good) >= whole);
        QCOMPARE(changes.size(), 3); // connected, lost, connected again
        for (const QList<QVariant> &c : changes)
            QCOMPARE(c.at(0).value<TzDevice *>(), d);
    }

    // A lost device's records to read wait until it answers again: its events must not stop
    // the line's polling, which probes it.
    void lostDeviceEventsDoNotHoldTheLine() {
        Fixture f;
        TzDevice *lost = f.boundDevice(7, "501AA97A-6C8E-496B-A7CA-8B068DBDE92F", "T240_X4");
        lost->Ready = true;
        QVERIFY(f.line.LineStart());
        for (int i = 0; i < 3 && !lost->Link.IsLost(); ++i)
            f.cycle(lost, Silent);
        QVERIFY(lost->Link.IsLost());
        lost->CanReadEvents = true;
        lost->EventsRemain = 5;
        QCOMPARE(f.cycle(lost, Silent), 1);
    }
};

QTEST_MAIN(TestDeviceLink)
#include "tst_devicelink.moc"
