// The engine against dorvik-sim: a project with devices of every type on a serial line
// (the simulator's pseudo-terminal) and an Ethernet line (its converter on 127.0.0.2),
// and each injected fault through the engine: what the tags show while it lasts, and
// that polling goes on once it is over.

#include "../common/TestUtil.h"
#include "SimProcess.h"
#include "core/devices/BuiltinDeviceTypes.h"
#include "core/devices/iomodule/TzIoModuleController.h"
#include "core/port/TzChannel.h"
#include "core/port/TzPortMap.h"
#include "core/project/TzProject.h"

#include <QElapsedTimer>
#include <QHash>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>

namespace {

constexpr int Com = 223;

const char *const GuidQ500_131 = "05989BA5-8860-4842-984A-6A95F8A1C835";
const char *const GuidQ500_200 = "BAB3EE7B-41AA-4C48-A780-500E3DFDA7A2";
const char *const GuidT240 = "501AA97A-6C8E-496B-A7CA-8B068DBDE92F";
const char *const GuidRz0010 = "196FEE07-7EE4-45F6-BF1E-E50BDA7550F9";
const char *const GuidRz1020 = "6AD611E9-23A3-4F1A-A41B-E9A6663D5E25";

QString deviceXml(int addr, const char *guid) {
    return QStringLiteral(R"(<device enabled="1" name="sim" addr="%1" freq="1000" events="0" guid="%2"/>)")
        .arg(addr)
        .arg(QString::fromLatin1(guid));
}

QString serialLine(const QString &devices) {
    return QStringLiteral(R"(<line enabled="1" type="3" com="%1" baudrate="115200" format="8N1">%2</line>)")
        .arg(Com)
        .arg(devices);
}

QString ethernetLine(int port, const QString &devices) {
    return QStringLiteral(R"(<line enabled="1" type="3" host="127.0.0.2" port="%1" timeout="300">%2</line>)")
        .arg(port)
        .arg(devices);
}

bool writeProject(const QString &path, const QString &lines) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) &&
           f.write(QStringLiteral(
                       R"(<?xml version="1.0"?><project><title>sim</title><lines>%1</lines></project>)")
                       .arg(lines)
                       .toUtf8()) > 0;
}

// What a tag showed after one answer had been processed.
struct Outcome {
    int quality;
    uint errCode;
    bool timeout, modbusError;
    int modbusCode;
};

// Records a tag's outcomes. The engine sets TimeoutError after the tag's callback, so
// each outcome is read once the answer's processing is over.
void recordOutcomes(TzTag *tag, QList<Outcome> *log) {
    tag->OnResponse = [log](TzTag *t) {
        QTimer::singleShot(0, [t, log] {
            log->append({int(t->Quality()), uint(t->ReqAns().ErrCode), t->TimeoutError, t->ModbusError,
                         t->ModbusErrorCode});
        });
    };
}

} // namespace

class TestSimEngine : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        RegisterBuiltinDeviceTypes();
        TzPortMap::Instance().SetFileName(fDir.filePath(QStringLiteral("serialports.ini")));
    }
    void cleanup() { TzPortMap::Instance().ClearOverrides(); }

    void pollsEveryType() {
        const QString link = fDir.filePath(QStringLiteral("tty-all"));
        const int port = testutil::FreeUdpPort();
        SimProcess sim({QStringLiteral("--serial"), link, QStringLiteral("--udp"),
                        QStringLiteral("127.0.0.2:%1").arg(port), QStringLiteral("--device=1:Q500_GW_200"),
                        QStringLiteral("--device=2:T240_X4"), QStringLiteral("--device=3:T340_RZ_0010"),
                        QStringLiteral("--device=4:Q500_GW_131"), QStringLiteral("--device=5:T340_RZ_1020")},
                       2);
        QVERIFY2(sim.Ready(), sim.Errors().constData());
        QVERIFY(TzPortMap::Instance().AddOverride(QStringLiteral("COM%1=%2").arg(Com).arg(link)));
        const QString file = fDir.filePath(QStringLiteral("all.xml"));
        QVERIFY(writeProject(
            file, serialLine(deviceXml(1, GuidQ500_200) + deviceXml(2, GuidT240) + deviceXml(3, GuidRz0010)) +
                      ethernetLine(port, deviceXml(4, GuidQ500_131) + deviceXml(5, GuidRz1020))));
        TzProject project;
        QVERIFY2(project.LoadFromXML(file), qPrintable(project.LastError()));
        TzDevice *q200 = project.Lines()[0]->FindDevice(1), *t240 = project.Lines()[0]->FindDevice(2),
                 *rz0010 = project.Lines()[0]->FindDevice(3), *q131 = project.Lines()[1]->FindDevice(4),
                 *rz1020 = project.Lines()[1]->FindDevice(5);
        QVERIFY(q200 && t240 && rz0010 && q131 && rz1020);
        // The I/O modules' panels read their identity themselves; without panels the
        // test polls it.
        for (TzDevice *d : {t240, rz0010, rz1020})
            for (int id = 36864; id <= 36869; ++id)
                d->GetTagByID(id)->Regular = true;
        for (const auto &l : project.Lines())
            QVERIFY2(l->LineStart(), qPrintable(l->FreePort()->OpenErrorText()));

        for (TzDevice *d : {q200, t240, rz0010, q131, rz1020}) {
            for (const auto &t : d->TagList()) {
                if (!t->Regular || !t->CanRead()) continue;
                QTRY_COMPARE_WITH_TIMEOUT(int(t->Quality()), 192, 10000);
            }
            QCOMPARE(d->Status, dsGood);
        }
        QCOMPARE(q200->GetTagByID(46152)->Data(), QByteArray::fromHex("01F400C8"));
        QCOMPARE(q131->GetTagByID(46152)->Data(), QByteArray::fromHex("01F40083"));
        QCOMPARE(t240->GetTagByID(36864)->Value(), 62.0f);
        QCOMPARE(rz0010->GetTagByID(36864)->Value(), 73.0f);
        QCOMPARE(rz1020->GetTagByID(36864)->Value(), 74.0f);
        QCOMPARE(rz1020->GetTagByID(36866)->Value(), float(0x00D0));
        QCOMPARE(t240->GetTagByID(600930)->Data().size(), 82); // the analog and supply block
        QCOMPARE(q131->GetTagByID(10300)->Data().size(), 32);
        QCOMPARE(q131->GetTagByID(46160)->ReqAns().Port, QStringLiteral("127.0.0.2:%1").arg(port));

        // Writes through the engine on both lines, read back where the module shows them.
        rz0010->SetRegByID(60016, 5, true); // outputs 1 and 3
        rz1020->SetRegByID(4224, 1, true);  // output 2
        QTRY_VERIFY_WITH_TIMEOUT(rz0010->GetTagByID(60016)->ReqAns().HasAnswer, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(rz1020->GetTagByID(4224)->ReqAns().HasAnswer, 5000);
        QCOMPARE(rz0010->GetTagByID(60016)->ReqAns().ErrCode, 0);
        QCOMPARE(rz1020->GetTagByID(4224)->ReqAns().ErrCode, 0);
        // Output 3's coil, which the module's controller adds ("Реле #3"). Asked again until it
        // shows the write: the controller's own reads of it may still be queued from before.
        QVERIFY(rz1020->GetRegByID(60062, true));
        QVERIFY(QTest::qWaitFor(
            [&] {
                rz0010->GetRegByID(4352, true);
                return rz0010->GetTagByID(4352)->Value() == 1.0f;
            },
            10000));
        QTRY_COMPARE_WITH_TIMEOUT(rz1020->GetTagByID(60062)->Value(), 2.0f, 5000);

        for (const auto &l : project.Lines())
            l->LineStop();
        QCOMPARE(sim.Stop(), 0);
    }

    // The whole field falls silent (the simulator stopped) and comes back: every device of
    // every type, on both lines, is lost within 10 s and connected again soon after it
    // answers, its polled values fresh within a poll period of that.
    void silentFieldIsLostAndFound() {
        const QString link = fDir.filePath(QStringLiteral("tty-silent"));
        const int port = testutil::FreeUdpPort();
        SimProcess sim({QStringLiteral("--serial"), link, QStringLiteral("--udp"),
                        QStringLiteral("127.0.0.2:%1").arg(port), QStringLiteral("--device=1:Q500_GW_200"),
                        QStringLiteral("--device=2:T240_X4"), QStringLiteral("--device=3:T340_RZ_0010"),
                        QStringLiteral("--device=4:Q500_GW_131"), QStringLiteral("--device=5:T340_RZ_1020"),
                        QStringLiteral("--event-interval=0")},
                       2);
        QVERIFY2(sim.Ready(), sim.Errors().constData());
        QVERIFY(TzPortMap::Instance().AddOverride(QStringLiteral("COM%1=%2").arg(Com).arg(link)));
        const QString file = fDir.filePath(QStringLiteral("silent.xml"));
        QVERIFY(writeProject(
            file, serialLine(deviceXml(1, GuidQ500_200) + deviceXml(2, GuidT240) + deviceXml(3, GuidRz0010)) +
                      ethernetLine(port, deviceXml(4, GuidQ500_131) + deviceXml(5, GuidRz1020))));
        TzProject project;
        QVERIFY2(project.LoadFromXML(file), qPrintable(project.LastError()));
        QList<TzDevice *> devices;
        for (const auto &l : project.Lines()) {
            QVERIFY2(l->LineStart(), qPrintable(l->FreePort()->OpenErrorText()));
            for (const auto &d : l->DeviceList())
                devices << d.get();
        }
        QCOMPARE(devices.size(), 5);
        // Connected, and the I/O modules read whole: a full read cut short by the silence
        // would be asked again when they come back, ahead of everything else on their line.
        for (TzDevice *d : devices) {
            QTRY_VERIFY2_WITH_TIMEOUT(d->Link.IsConnected(), qPrintable(d->DevName), 10000);
            if (const auto *io = dynamic_cast<const TzIoModuleController *>(d->Controller)) {
                const TzIoModuleState *s = io->ModuleState(d);
                QTRY_VERIFY_WITH_TIMEOUT(!s->FirstTime && s->FullReadLastID == 0, 10000);
            }
        }

        QElapsedTimer silence;
        QCOMPARE(::kill(pid_t(sim.Pid()), SIGSTOP), 0);
        silence.start();
        for (TzDevice *d : devices)
            QTRY_VERIFY2_WITH_TIMEOUT(d->Link.IsLost(), qPrintable(QString::number(d->DevAddr)),
                                      int(std::max<qint64>(0, 10000 - silence.elapsed())));
        qInfo("every device lost %lld ms after the field fell silent", silence.elapsed());
        for (const auto &l : project.Lines())
            QVERIFY(l->AllDevicesLost());

        QCOMPARE(::kill(pid_t(sim.Pid()), SIGCONT), 0);
        const QDateTime resumed = QDateTime::currentDateTimeUtc();
        QElapsedTimer back;
        back.start();
        // Fresh: every polled tag answered since the field came back.
        const auto fresh = [&](const TzDevice *d) {
            const auto &tags = d->TagList();
            return std::all_of(tags.begin(), tags.end(), [&](const auto &t) {
                return !t->Regular || !t->CanRead() ||
                       (int(t->Quality()) == 192 && t->ReqAns().AnswerTime >= resumed);
            });
        };
        QHash<TzDevice *, qint64> connectedAt, freshAt;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (TzDevice *d : devices) {
                    if (d->Link.IsConnected() && !connectedAt.contains(d)) connectedAt[d] = back.elapsed();
                    if (connectedAt.contains(d) && !freshAt.contains(d) && fresh(d))
                        freshAt[d] = back.elapsed();
                }
                return freshAt.size() == devices.size();
            }(),
            10000);
        for (TzDevice *d : devices) {
            qInfo("device %d: connected %lld ms after the field came back, fresh %lld ms later", d->DevAddr,
                  connectedAt[d], freshAt[d] - connectedAt[d]);
            // Within a period (1 s) of its first answer, give or take a cycle under way.
            QVERIFY2(freshAt[d] - connectedAt[d] <= 1500, qPrintable(QString::number(d->DevAddr)));
        }

        for (const auto &l : project.Lines())
            l->LineStop();
        for (TzDevice *d : devices)
            QCOMPARE(d->Link.State(), lkUnknown);
        QCOMPARE(sim.Stop(), 0);
    }

    // The first six requests (a poll cycle of a Q500-GW) meet the fault; then it is over.
    void faultThroughEngine_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("udp");
        QTest::addColumn<int>("quality");  // of the first answer
        QTest::addColumn<uint>("errCode"); // transport result code
        QTest::addColumn<bool>("timeout");
        QTest::addColumn<int>("modbusCode"); // 0: no exception
        const uint ok = 0, none = 512, badCrc = 4626;
        QTest::newRow("serial silence") << "silence" << false << 0 << none << true << 0;
        QTest::newRow("serial bad checksum") << "badcrc" << false << 0 << badCrc << false << 0;
        QTest::newRow("serial exception") << "exception" << false << 0 << ok << false << 4;
        QTest::newRow("serial garbage") << "garbage" << false << 0 << badCrc << false << 0;
        QTest::newRow("serial truncated") << "truncated" << false << 0 << badCrc << false << 0;
        QTest::newRow("converter silence") << "silence" << true << 0 << none << true << 0;
        QTest::newRow("converter truncated") << "truncated" << true << 0 << badCrc << false << 0;
        QTest::newRow("converter wrong sender") << "wrongsender" << true << 0 << none << true << 0;
        QTest::newRow("converter type-12 first") << "type12" << true << 192 << ok << false << 0;
    }
    void faultThroughEngine() {
        QFETCH(QString, kind);
        QFETCH(bool, udp);
        QFETCH(int, quality);
        QFETCH(uint, errCode);
        QFETCH(bool, timeout);
        QFETCH(int, modbusCode);

        const QString script =
            fDir.filePath(QStringLiteral("script-") + QString::fromLatin1(QTest::currentDataTag()));
        {
            QFile f(script);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(kind.toLatin1() + "*6\n");
        }
        const QString link = fDir.filePath(QStringLiteral("tty-fault"));
        const int port = testutil::FreeUdpPort();
        SimProcess sim({udp ? QStringLiteral("--udp") : QStringLiteral("--serial"),
                        udp ? QStringLiteral("127.0.0.2:%1").arg(port) : link,
                        QStringLiteral("--device=1:Q500_GW_200"), QStringLiteral("--fault-script"), script,
                        QStringLiteral("--seed=5"), QStringLiteral("--event-interval=0")},
                       1);
        QVERIFY2(sim.Ready(), sim.Errors().constData());
        QVERIFY(TzPortMap::Instance().AddOverride(QStringLiteral("COM%1=%2").arg(Com).arg(link)));
        const QString file = fDir.filePath(QStringLiteral("fault.xml"));
        const QString device = deviceXml(1, GuidQ500_200);
        QVERIFY(writeProject(file, udp ? ethernetLine(port, device) : serialLine(device)));
        TzProject project;
        QVERIFY2(project.LoadFromXML(file), qPrintable(project.LastError()));
        TzLine *line = project.Lines()[0].get();
        TzDevice *d = line->FindDevice(1);
        QVERIFY(d);
        // The relay states are the first request of every cycle, so that a port that
        // repeats an unanswered request still meets the fault with it.
        TzTag *relays = d->GetTagByID(103000);
        QList<Outcome> log;
        recordOutcomes(relays, &log);
        QVERIFY2(line->LineStart(), qPrintable(line->FreePort()->OpenErrorText()));

        QTRY_VERIFY_WITH_TIMEOUT(log.size() >= 2 && log.last().quality == 192, 15000);
        const Outcome first = log.first();
        QCOMPARE(first.quality, quality);
        QCOMPARE(first.errCode, errCode);
        QCOMPARE(first.timeout, timeout);
        QCOMPARE(first.modbusError, modbusCode != 0);
        if (modbusCode) QCOMPARE(first.modbusCode, modbusCode);
        for (const auto &t : d->TagList()) // every polled tag recovers
            if (t->Regular && t->CanRead()) QTRY_COMPARE_WITH_TIMEOUT(int(t->Quality()), 192, 5000);
        QVERIFY(!relays->TimeoutError);
        QVERIFY(!relays->ModbusError);

        line->LineStop();
        QCOMPARE(sim.Stop(), 0);
        // The simulator's account: the six scripted faults were all injected.
        const QRegularExpression stats(QStringLiteral(R"((\d+) faults)"));
        QCOMPARE(stats.match(QString::fromUtf8(sim.Errors())).captured(1), QStringLiteral("6"));
    }

    // The device behind a serial link goes away (the simulator ends: its pseudo-terminal
    // hangs up and the link is removed) and comes back under the same link name: the tags
    // fail with a port error meanwhile, and polling resumes by itself.
    void serialPortComesBack() {
        const QString link = fDir.filePath(QStringLiteral("tty-back"));
        const QStringList args{QStringLiteral("--serial"), link, QStringLiteral("--device=1:Q500_GW_200"),
                               QStringLiteral("--event-interval=0")};
        auto sim = std::make_unique<SimProcess>(args, 1);
        QVERIFY2(sim->Ready(), sim->Errors().constData());
        QVERIFY(TzPortMap::Instance().AddOverride(QStringLiteral("COM%1=%2").arg(Com).arg(link)));
        const QString file = fDir.filePath(QStringLiteral("back.xml"));
        QVERIFY(writeProject(file, serialLine(deviceXml(1, GuidQ500_200))));
        TzProject project;
        QVERIFY2(project.LoadFromXML(file), qPrintable(project.LastError()));
        TzLine *line = project.Lines()[0].get();
        TzTag *relays = line->FindDevice(1)->GetTagByID(103000);
        QList<Outcome> log;
        recordOutcomes(relays, &log);
        QVERIFY2(line->LineStart(), qPrintable(line->FreePort()->OpenErrorText()));
        QTRY_COMPARE_WITH_TIMEOUT(int(relays->Quality()), 192, 10000);

        QCOMPARE(sim->Stop(), 0);
        sim.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!log.isEmpty() && log.last().errCode == prPortError, 5000);
        QCOMPARE(log.last().quality, 0);
        QVERIFY(line->FreePort()->IsRunning());

        sim = std::make_unique<SimProcess>(args, 1);
        QVERIFY2(sim->Ready(), sim->Errors().constData());
        log.clear();
        // Reopened within one reopen interval (2 s) of its return, plus a poll cycle.
        QTRY_VERIFY_WITH_TIMEOUT(!log.isEmpty() && log.last().quality == 192, 6000);
        QCOMPARE(log.last().errCode, 0u);

        line->LineStop();
        QCOMPARE(sim->Stop(), 0);
    }

private:
    QTemporaryDir fDir;
};

QTEST_GUILESS_MAIN(TestSimEngine)
#include "tst_simengine.moc"
