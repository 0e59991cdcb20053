// The headless program against dorvik-sim's relay modules: a T340-RZ-0010 on a serial line
// and a T340-RZ-1020 behind a UDP converter, neither with a polled register of its own in
// the project. Both are recognised by their identity read, read in full once and then
// kept live by the status reads their controllers queue, so that the command server shows
// their values though no window shows them.

#include "../common/TestUtil.h"
#include "CurlPost.h"
#include "HeadlessProcess.h"
#include "SimProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <csignal>

namespace {

constexpr int Com = 225;

QString project(int udpPort) {
    return QStringLiteral(
               R"(<?xml version="1.0"?><project><title>rz</title><lines>)"
               R"(<line enabled="1" type="3" com="%1" baudrate="115200" format="8N1">)"
               R"(<device enabled="1" name="T340-RZ-0010" addr="3" freq="300" events="0" guid="196FEE07-7EE4-45F6-BF1E-E50BDA7550F9"/>)"
               R"(</line><line enabled="1" type="3" host="127.0.0.2" port="%2" timeout="300">)"
               R"(<device enabled="1" name="T340-RZ-1020" addr="5" freq="300" events="0" guid="6AD611E9-23A3-4F1A-A41B-E9A6663D5E25"/>)"
               R"(</line></lines></project>)")
        .arg(Com)
        .arg(udpPort);
}

// The device objects of a reply's lines, by address.
QMap<QString, QJsonObject> devices(const QJsonDocument &reply) {
    QMap<QString, QJsonObject> out;
    for (const QJsonValue &l : reply.object().value(QStringLiteral("result")).toArray())
        for (const QJsonValue &d : l.toObject().value(QStringLiteral("device_list")).toArray())
            out.insert(d.toObject().value(QStringLiteral("addr")).toString(), d.toObject());
    return out;
}

} // namespace

class TestT340RzSim : public QObject {
    Q_OBJECT
private slots:
    void headlessShowsLiveValues() {
        if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) QSKIP("curl is not available");
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("tty-rz"));
        const int udp = testutil::FreeUdpPort();
        SimProcess sim({QStringLiteral("--serial"), link, QStringLiteral("--udp"),
                        QStringLiteral("127.0.0.2:%1").arg(udp), QStringLiteral("--device=3:T340_RZ_0010"),
                        QStringLiteral("--device=5:T340_RZ_1020")},
                       2);
        QVERIFY2(sim.Ready(), sim.Errors().constData());
        const QString file = dir.filePath(QStringLiteral("rz.xml"));
        testutil::writeAll(file, project(udp).toUtf8());
        const int http = testutil::FreeLoopbackPort(SOCK_STREAM);

        QProcess dorvik;
        dorvik.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        StartHeadless(dorvik, dir.filePath(QStringLiteral("data")), file, Com, link, http);
        QVERIFY(dorvik.waitForStarted(5000));

        // get_value, until both modules are connected and read: the supply of the RZ-0010
        // (about 24 V) and the inputs of the RZ-1020, which toggle by themselves.
        QSet<QString> inputPatterns;
        QStringList power, dout0010, dout1020;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 15000 && inputPatterns.size() < 2) {
            QTest::qWait(300);
            const auto devs = devices(CurlPost(http, R"({"method":"get_value","id":1})"));
            if (devs.size() != 2) continue;
            power = JsonTexts(devs[QStringLiteral("3")], "power_list");
            dout0010 = JsonTexts(devs[QStringLiteral("3")], "dout_list");
            dout1020 = JsonTexts(devs[QStringLiteral("5")], "dout_list");
            QVERIFY(JsonTexts(devs[QStringLiteral("3")], "din_list").isEmpty());
            QVERIFY(JsonTexts(devs[QStringLiteral("5")], "power_list").isEmpty());
            const QStringList din = JsonTexts(devs[QStringLiteral("5")], "din_list");
            QCOMPARE(din.size(), 12);
            if (power.size() == 1 && power[0].toDouble() > 20) inputPatterns.insert(din.join(u','));
        }
        QVERIFY2(inputPatterns.size() >= 2, "the RZ-1020's inputs never changed");
        QCOMPARE(power.size(), 1);
        QVERIFY2(power[0].toDouble() > 23 && power[0].toDouble() < 25, qPrintable(power[0]));
        QCOMPARE(dout0010.size(), 20);
        QCOMPARE(dout0010.count(QStringLiteral("off")), 20);
        QCOMPARE(dout1020.size(), 6);

        // get_lines with devices and registers: the RZ-1020's counters block is its one polled
        // tag (a block has no value text of its own; the counters reach the panel).
        const auto lines =
            devices(CurlPost(http, R"({"method":"get_lines","id":2,"params":"devices registers"})"));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[QStringLiteral("3")].value(QStringLiteral("device")).toString(),
                 QStringLiteral("T340-RZ-0010"));
        QVERIFY(lines[QStringLiteral("3")].value(QStringLiteral("reg_list")).toArray().isEmpty());
        const QJsonArray regs = lines[QStringLiteral("5")].value(QStringLiteral("reg_list")).toArray();
        QCOMPARE(regs.size(), 1);
        QCOMPARE(regs[0].toObject().value(QStringLiteral("reg")).toString(),
                 QStringLiteral("Счётчики импульсов"));
        QVERIFY(regs[0].toObject().contains(QStringLiteral("value")));

        ::kill(pid_t(dorvik.processId()), SIGTERM);
        QVERIFY(dorvik.waitForFinished(5000));
        QCOMPARE(dorvik.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestT340RzSim)
#include "tst_t340rzsim.moc"
