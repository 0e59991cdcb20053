// The headless program against dorvik-sim's converters: a Q500-GW 2.00 on a serial line
// beside an analog I/O module, a Q500-GW 1.31 behind a UDP converter, both logging events all
// the time. Every event is read once and in order with its text, the module keeps being
// polled meanwhile, and the command server gives the converters' relays and zones though
// no window shows them.

#include "../common/TestUtil.h"
#include "CurlPost.h"
#include "HeadlessProcess.h"
#include "SimProcess.h"
#include "core/events/EventCodeText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

namespace {

// The serial line's COM number in the project. StartHeadless also gets it with the simulator's
// link.
constexpr int Com = 224;
constexpr int RunMs = 7000;

// The one analog tag on each gateway is register 30004, zone 5. That is why get_value below gives
// zone 5 a value and leaves zone 1 empty.
const QString ZoneTag = QStringLiteral(
    R"(<tag id="30004" reg="30004" name="Значение зоны #5" regular="1" chart="1" regtype="3" valtype="24" order="21" segsize="1" offset="0" datasize="2" datatype="2" read="3"/>)");

QString project(int udpPort) {
    return QStringLiteral(
               R"(<?xml version="1.0"?><project><title>events</title><lines>)"
               R"(<line enabled="1" type="3" com="%1" baudrate="115200" format="8N1">)"
               R"(<device enabled="1" name="gw200" addr="1" freq="500" events="1" guid="BAB3EE7B-41AA-4C48-A780-500E3DFDA7A2">%3</device>)"
               R"(<device enabled="1" name="x4" addr="3" freq="300" events="0" guid="501AA97A-6C8E-496B-A7CA-8B068DBDE92F"/>)"
               R"(</line><line enabled="1" type="3" host="127.0.0.2" port="%2" timeout="300">)"
               R"(<device enabled="1" name="gw131" addr="4" freq="500" events="1" guid="05989BA5-8860-4842-984A-6A95F8A1C835">%3</device>)"
               R"(</line></lines></project>)")
        .arg(Com)
        .arg(udpPort)
        .arg(ZoneTag);
}

} // namespace

class TestQ500Events : public QObject {
    Q_OBJECT
private slots:
    void headlessReadsEveryEvent() {
        if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) QSKIP("curl is not available");
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("tty-gw"));
        const int udp = testutil::FreeUdpPort();
        SimProcess sim({QStringLiteral("--serial"), link, QStringLiteral("--udp"),
                        QStringLiteral("127.0.0.2:%1").arg(udp), QStringLiteral("--device=1:Q500_GW_200"),
                        QStringLiteral("--device=3:T240_X4"), QStringLiteral("--device=4:Q500_GW_131"),
                        QStringLiteral("--event-interval=400"), QStringLiteral("--verbose")},
                       2);
        QVERIFY2(sim.Ready(), sim.Errors().constData());
        const QString file = dir.filePath(QStringLiteral("events.xml"));
        testutil::writeAll(file, project(udp).toUtf8());
        const int http = testutil::FreeLoopbackPort(SOCK_STREAM);

        QProcess dorvik;
        // Stderr is kept apart from stdout because the event log lines parsed below are read from
        // stderr only.
        dorvik.setProcessChannelMode(QProcess::SeparateChannels);
        StartHeadless(dorvik, dir.filePath(QStringLiteral("data")), file, Com, link, http);
        QVERIFY(dorvik.waitForStarted(5000));
        QByteArray err;
        QElapsedTimer t;
        t.start();
        // Stderr is drained for the whole run, not just at exit, so every event line logged in
        // these 7 s ends up in `err`.
        while (t.elapsed() < RunMs) {
            dorvik.waitForReadyRead(200);
            err += dorvik.readAllStandardError();
        }

        // get_value: relay 1 starts on, relay 2 off; zone 5 drifts around 25, zone 1 is not chosen.
        const QJsonDocument reply = CurlPost(http, R"({"method":"get_value","id":7,"params":"dout ain"})");
        const QJsonArray lines = reply.object().value(QStringLiteral("result")).toArray();
        QCOMPARE(lines.size(), 2);
        int converters = 0;
        for (const QJsonValue &l : lines)
            for (const QJsonValue &dv : l.toObject().value(QStringLiteral("device_list")).toArray()) {
                const QJsonObject d = dv.toObject();
                // Address 3 is the analog module; only the two gateways are checked.
                if (d.value(QStringLiteral("addr")).toString() == u"3") continue;
                ++converters;
                const QJsonArray dout = d.value(QStringLiteral("dout_list")).toArray();
                const QJsonArray ain = d.value(QStringLiteral("ain_list")).toArray();
                // Each converter reports 256 relays and 512 zones, whether or not the project has
                // tags for them.
                QCOMPARE(dout.size(), 256);
                QCOMPARE(ain.size(), 512);
                QCOMPARE(dout[0].toString(), QStringLiteral("on"));
                QCOMPARE(dout[1].toString(), QStringLiteral("off"));
                // Index 0 is zone 1, which has no tag and so an empty value; index 4 is zone 5,
                // tag 30004.
                QCOMPARE(ain[0].toString(), QString());
                bool ok = false;
                const double zone5 = ain[4].toString().toDouble(&ok);
                QVERIFY2(ok && zone5 > 20 && zone5 < 30, qPrintable(ain[4].toString()));
            }
        // One converter per line: addr 1 on the serial line and addr 4 on the UDP line.
        QCOMPARE(converters, 2);

        ::kill(pid_t(dorvik.processId()), SIGTERM);
        QVERIFY(dorvik.waitForFinished(5000));
        // Picks up whatever was logged between the last read and the exit.
        err += dorvik.readAllStandardError();
        QCOMPARE(dorvik.exitCode(), 0);

        // Every event once, in order, with its text: the logs number them from 1.
        static const QRegularExpression eventLine(
            QStringLiteral("^dorvik: event (\\S+) addr (\\d+) #(\\d+) \\[(\\d+)\\] (.*)$"));
        QMap<int, QList<int>> numbers;
        for (const QString &line : QString::fromUtf8(err).split(u'\n')) {
            const auto m = eventLine.match(line);
            if (!m.hasMatch()) continue;
            // Capture 2 is the address, 3 the event's sequence number, 4 the code in brackets, and
            // 5 its logged text.
            const int code = m.captured(4).toInt();
            QCOMPARE(m.captured(5), EventCodeToText(code));
            numbers[m.captured(2).toInt()] << m.captured(3).toInt();
        }
        // Only the two gateways have events="1", so no other address may log events.
        QCOMPARE(numbers.keys(), (QList<int>{1, 4}));
        for (auto it = numbers.begin(); it != numbers.end(); ++it) {
            QVERIFY2(it->size() >= 5,
                     qPrintable(QStringLiteral("addr %1: %2 events").arg(it.key()).arg(it->size())));
            // The i-th event of an address must be number i+1. For example, 1,2,3 passes, while
            // 1,3 (one lost) or 1,2,2 (one read twice) fails.
            for (int i = 0; i < it->size(); ++i)
                QCOMPARE(it->at(i), i + 1);
        }

        // The module beside the converter was polled all along: a request to it in every two
        // seconds (reading an event suspends polling for a moment, by design; a loaded machine
        // stretches that moment).
        QCOMPARE(sim.Stop(), 0);
        // Matches the simulator's verbose log of serial frames that start with 03, the module's
        // address, and takes the millisecond time at the start of the line.
        static const QRegularExpression request(QStringLiteral("^dorvik-sim: (\\d+) ms: serial: 03 "));
        QList<qint64> times;
        for (const QString &line : QString::fromUtf8(sim.Errors()).split(u'\n')) {
            const auto m = request.match(line);
            if (m.hasMatch()) times << m.captured(1).toLongLong();
        }
        QVERIFY(times.size() > 10);
        // Times are split into 2 s windows by integer division, and the last window is left out
        // because it may be cut short. For example, first 1300 and last 6900 give windows 0, 1 and
        // 2 (6900/2000 = 3 is excluded), and each of them needs at least one request.
        for (qint64 window = times.first() / 2000; window < times.last() / 2000; ++window)
            QVERIFY2(std::any_of(times.begin(), times.end(), [&](qint64 ms) { return ms / 2000 == window; }),
                     qPrintable(QStringLiteral("no request to the module in seconds %1..%2")
                                    .arg(window * 2)
                                    .arg(window * 2 + 2)));
    }
};

QTEST_GUILESS_MAIN(TestQ500Events)
#include "tst_q500events.moc"
