// The headless program against dorvik-sim's T240-X4 modules, one on a serial line and one
// behind a UDP converter, with no window anywhere: the command server lists their inputs,
// outputs, analog values and supplies as the module reports them, and "control" switches
// the simulated outputs (the write reaches the simulator, the next outputs word read back
// shows it). "get_lines" tells each module's firmware as "ver".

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
               R"(<?xml version="1.0"?><project><title>x4</title><lines>)"
               R"(<line enabled="1" type="3" com="%1" baudrate="115200" format="8N1">)"
               R"(<device enabled="1" name="x4 serial" addr="3" freq="200" events="0" guid="501AA97A-6C8E-496B-A7CA-8B068DBDE92F"/>)"
               R"(</line><line enabled="1" type="3" host="127.0.0.2" port="%2" timeout="300">)"
               R"(<device enabled="1" name="x4 udp" addr="5" freq="200" events="0" guid="501AA97A-6C8E-496B-A7CA-8B068DBDE92F"/>)"
               R"(</line></lines></project>)")
        .arg(Com)
        .arg(udpPort);
}

QJsonObject post(int port, const QByteArray &body) {
    return CurlPost(port, body).object();
}

} // namespace

class TestT240Sim : public QObject {
    Q_OBJECT
private slots:
    void headlessControl() {
        if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) QSKIP("curl is not available");
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("tty-x4"));
        const int udp = testutil::FreeUdpPort();
        SimProcess sim({QStringLiteral("--serial"), link, QStringLiteral("--udp"),
                        QStringLiteral("127.0.0.2:%1").arg(udp), QStringLiteral("--device=3:T240_X4"),
                        QStringLiteral("--device=5:T240_X4"), QStringLiteral("--verbose")},
                       2);
        QVERIFY2(sim.Ready(), sim.Errors().constData());
        const QString file = dir.filePath(QStringLiteral("x4.xml"));
        testutil::writeAll(file, project(udp).toUtf8());
        const int http = testutil::FreeLoopbackPort(SOCK_STREAM);

        QProcess dorvik;
        StartHeadless(dorvik, dir.filePath(QStringLiteral("data")), file, Com, link, http);
        QVERIFY(dorvik.waitForStarted(5000));

        const QByteArray getValue = R"({"method":"get_value","id":1,"params":"din dout ain power"})";
        // Until both modules have answered their identity and been read: supplies about
        // 24 V and 12 V (the second one is read where the module keeps it).
        auto supplied = [&](int addr) {
            const QStringList power = JsonTexts(DeviceOfReply(post(http, getValue), addr), "power_list");
            return power.size() == 2 && power[0].toDouble() > 23 && power[1].toDouble() > 11 &&
                   power[1].toDouble() < 13;
        };
        QElapsedTimer t;
        t.start();
        while (!(supplied(3) && supplied(5)) && t.elapsed() < 15000)
            QTest::qWait(200);
        QJsonObject x4 = DeviceOfReply(post(http, getValue), 3);
        QVERIFY2(supplied(3) && supplied(5), QJsonDocument(x4).toJson().constData());
        QCOMPARE(JsonTexts(x4, "din_list").size(), 4);
        QCOMPARE(JsonTexts(x4, "dout_list"), QStringList(4, QStringLiteral("off")));
        const QStringList ain = JsonTexts(x4, "ain_list");
        QCOMPARE(ain.size(), 4);
        QVERIFY2(ain[0].toDouble() > 1.9 && ain[0].toDouble() < 3.1, qPrintable(ain.join(u' ')));
        QVERIFY2(ain[2].toDouble() > 7.1 && ain[2].toDouble() < 7.9, qPrintable(ain.join(u' ')));
        // "ver" is the firmware the modules told (1.04 on their panel), once their full read
        // has come.
        auto ver = [&](int addr) {
            return DeviceOfReply(post(http, R"({"method":"get_lines","id":4,"params":"devices"})"), addr)
                .value(QStringLiteral("ver"))
                .toString();
        };
        t.restart();
        while ((ver(3) != u"104" || ver(5) != u"104") && t.elapsed() < 8000)
            QTest::qWait(200);
        QCOMPARE(ver(3), QStringLiteral("104"));
        QCOMPARE(ver(5), QStringLiteral("104"));

        // Output 2 of the serial module on; outputs 1 and 3 of the other by a mask.
        const QJsonObject control = post(
            http, QStringLiteral(R"({"method":"control","id":2,"params":[{"comport":%1,"device":3,"dout":2,)"
                                 R"("state":"on"},{"ethernet":"127.0.0.2","port":%2,"device":5,)"
                                 R"("dout_mask":"101"}]})")
                      .arg(Com)
                      .arg(udp)
                      .toUtf8());
        QCOMPARE(control.value(QStringLiteral("result")).toString(), QStringLiteral("success"));
        auto douts = [&](int addr) {
            return JsonTexts(DeviceOfReply(post(http, getValue), addr), "dout_list");
        };
        const QStringList serialOn = QStringLiteral("off on off off").split(u' ');
        const QStringList udpOn = QStringLiteral("on off on off").split(u' ');
        t.restart();
        while ((douts(3) != serialOn || douts(5) != udpOn) && t.elapsed() < 8000)
            QTest::qWait(200);
        QCOMPARE(douts(3), serialOn);
        QCOMPARE(douts(5), udpOn);

        // A command the module cannot take is refused, and changes nothing.
        const QJsonObject bad = post(
            http, QStringLiteral(R"({"method":"control","id":3,"params":[{"comport":%1,"device":3,"dout":5,)"
                                 R"("state":"on"}]})")
                      .arg(Com)
                      .toUtf8());
        QCOMPARE(bad.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString(),
                 QStringLiteral("params error, line syntax"));

        ::kill(pid_t(dorvik.processId()), SIGTERM);
        QVERIFY(dorvik.waitForFinished(5000));
        QCOMPARE(dorvik.exitCode(), 0);
        QCOMPARE(sim.Stop(), 0);
        // The writes as the simulator received them: the coil of output 2, the outputs word.
        const QByteArray log = sim.Errors();
        QVERIFY(log.contains("serial: 03 05 10 80 ff 00"));
        QVERIFY(log.contains("udp: 05 06 ea b2 00 05"));
    }
};

QTEST_GUILESS_MAIN(TestT240Sim)
#include "tst_t240sim.moc"
