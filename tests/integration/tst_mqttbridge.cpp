// The bridge inside the test's own event loop against a real broker: Home Assistant configs
// follow the project (a removed device and a closed project take theirs away), and a broker
// that is not there or never answers holds up nothing on the main thread.

#include "../common/MosquittoBroker.h"
#include "../common/TestUtil.h"
#include "core/config/ProgramFolders.h"
#include "core/devices/BuiltinDeviceTypes.h"
#include "core/mqtt/TzMqttBridge.h"
#include "core/project/TzProjectEditor.h"
#include "core/project/TzSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTest>

using testutil::MosquittoBroker;
using testutil::MqttSubscriber;

namespace {

// Two modules on a line that is never started: their states and configs come all the same.
const QByteArray Project =
    R"(<?xml version="1.0"?><project><title>b</title><lines>)"
    R"(<line enabled="1" type="3" com="227" baudrate="115200" format="8N1">)"
    R"(<device enabled="1" name="a" addr="3" freq="200" events="0" guid="501AA97A-6C8E-496B-A7CA-8B068DBDE92F"/>)"
    R"(<device enabled="1" name="b" addr="4" freq="200" events="0" guid="501AA97A-6C8E-496B-A7CA-8B068DBDE92F"/>)"
    R"(</line></lines></project>)";

// The config topics of the device now set (their last message is not empty).
QStringList liveConfigs(MqttSubscriber &sub, const QString &node) {
    QMap<QString, QByteArray> last;
    for (const auto &m : sub.Messages())
        if (m.first.contains(u'/' + node + u'/')) last[m.first] = m.second;
    QStringList out;
    for (auto it = last.begin(); it != last.end(); ++it)
        if (!it->isEmpty()) out << it.key();
    return out;
}

// The longest the event loop went without running a 10 ms timer, over `ms`.
qint64 longestStall(int ms) {
    QElapsedTimer clock, since;
    clock.start();
    since.start();
    qint64 worst = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { worst = std::max(worst, since.restart()); });
    tick.start(10);
    while (clock.elapsed() < ms)
        QTest::qWait(50);
    return std::max(worst, since.elapsed());
}

const QStringList NewEcKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                           QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};

// A self-signed authority NAME.crt with its key NAME.key in `folder`.
bool makeAuthority(const QString &folder, const QString &name) {
    return testutil::RunOpenssl(folder,
                                QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + NewEcKey +
                                    QStringList{QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                                                QStringLiteral("-out"), name + QStringLiteral(".crt"),
                                                QStringLiteral("-days"), QStringLiteral("2"),
                                                QStringLiteral("-subj"), QStringLiteral("/CN=") + name});
}

// server.crt and server.key in `folder`, for localhost and 127.0.0.1, signed by authority NAME.
bool makeServerCertificate(const QString &folder, const QString &authority) {
    testutil::writeAll(folder + QStringLiteral("/san.cnf"), "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    return testutil::RunOpenssl(folder,
                                QStringList{QStringLiteral("req")} + NewEcKey +
                                    QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"),
                                                QStringLiteral("-out"), QStringLiteral("server.csr"),
                                                QStringLiteral("-subj"), QStringLiteral("/CN=localhost")}) &&
           testutil::RunOpenssl(
               folder, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                        QStringLiteral("server.csr"), QStringLiteral("-CA"),
                        authority + QStringLiteral(".crt"), QStringLiteral("-CAkey"),
                        authority + QStringLiteral(".key"), QStringLiteral("-CAcreateserial"),
                        QStringLiteral("-out"), QStringLiteral("server.crt"), QStringLiteral("-days"),
                        QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("san.cnf")});
}

} // namespace

class TestMqttBridge : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (!testutil::MosquittoAvailable()) QSKIP("mosquitto and mosquitto_sub are not installed");
        qputenv("XDG_DATA_HOME", fHome.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_STATE_HOME", fHome.filePath(QStringLiteral("state")).toUtf8());
        ResolveProgramFolders(true);
        RegisterBuiltinDeviceTypes();
    }

    void discoveryFollowsTheProject() {
        QTemporaryDir dir;
        MosquittoBroker broker(dir.filePath(QStringLiteral("broker")));
        QVERIFY(broker.Start());
        MqttSubscriber sub(broker.Port(), {QStringLiteral("homeassistant/#"), QStringLiteral("b/#")});
        const QString file = dir.filePath(QStringLiteral("p.xml"));
        testutil::writeAll(file, Project);

        TzSession session;
        QVERIFY2(session.OpenProject(file), qPrintable(session.LastError()));
        TzMqttSettings settings;
        QString error;
        QVERIFY(TzMqttSettings::Parse(broker.Url(QStringLiteral("b")), settings, error));
        TzMqttBridge bridge(settings, dir.filePath(QStringLiteral("outbox.sqlite")));
        bridge.FollowSession(session);
        bridge.Start();
        QTRY_VERIFY_WITH_TIMEOUT(bridge.IsConnected(), 5000);

        const QString a = QStringLiteral("dorvik_b_COM227_3"), b = QStringLiteral("dorvik_b_COM227_4");
        QTRY_VERIFY_WITH_TIMEOUT(liveConfigs(sub, a).size() >= 14 && liveConfigs(sub, b).size() >= 14, 5000);
        // A device not polled yet: its state says so, and its entities are unavailable.
        const QList<QByteArray> states = sub.On(QStringLiteral("b/COM227/3/state"));
        QVERIFY(!states.isEmpty());
        QVERIFY2(states.last().endsWith(R"("link":"unknown"})"), states.last().constData());

        // A removed device takes its configs away; the other keeps its own.
        const int before = int(liveConfigs(sub, b).size());
        TzProjectEditor editor(session.Project());
        editor.RemoveDevice(session.Project()->Lines().front()->FindDevice(3));
        QTRY_VERIFY_WITH_TIMEOUT(liveConfigs(sub, a).isEmpty(), 5000);
        QCOMPARE(int(liveConfigs(sub, b).size()), before);

        // So does the project when it is closed.
        session.CloseProject();
        QTRY_VERIFY_WITH_TIMEOUT(liveConfigs(sub, b).isEmpty(), 5000);
        QVERIFY(bridge.IsConnected());
    }

    // Configs that could not be cleared when their device went (the broker away, the program
    // restarted with a project without it) are cleared at the broker once it is reached; the
    // devices still there keep theirs.
    void clearedAfterReconnect_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("bKept");
        QTest::newRow("device removed while the broker is away") << "remove" << true;
        QTest::newRow("project closed while the broker is away") << "close" << false;
        QTest::newRow("restart with a project without the device") << "restart" << true;
    }
    void clearedAfterReconnect() {
        QFETCH(QString, what);
        QFETCH(bool, bKept);
        QTemporaryDir dir;
        MosquittoBroker broker(dir.filePath(QStringLiteral("broker")));
        QVERIFY(broker.Start());
        const QString file = dir.filePath(QStringLiteral("p.xml"));
        testutil::writeAll(file, Project);
        const QString outbox = dir.filePath(QStringLiteral("outbox.sqlite"));
        TzSession session;
        QVERIFY2(session.OpenProject(file), qPrintable(session.LastError()));
        TzMqttSettings settings;
        QString error;
        QVERIFY(TzMqttSettings::Parse(broker.Url(QStringLiteral("b")), settings, error));
        auto bridge = std::make_unique<TzMqttBridge>(settings, outbox);
        bridge->FollowSession(session);
        bridge->Start();
        const QString a = QStringLiteral("dorvik_b_COM227_3"), b = QStringLiteral("dorvik_b_COM227_4");
        {
            MqttSubscriber sub(broker.Port(), {QStringLiteral("homeassistant/#")});
            QTRY_VERIFY_WITH_TIMEOUT(liveConfigs(sub, a).size() >= 14 && liveConfigs(sub, b).size() >= 14,
                                     5000);
        }
        if (what == u"restart") {
            bridge.reset(); // an orderly stop keeps the configs
            session.CloseProject();
            QByteArray without = Project;
            without.replace(R"(<device enabled="1" name="a" addr="3")",
                            R"(<device enabled="1" name="a" addr="5")");
            testutil::writeAll(file, without);
            QVERIFY(session.OpenProject(file));
            bridge = std::make_unique<TzMqttBridge>(settings, outbox);
            bridge->FollowSession(session);
            bridge->Start();
        } else {
            broker.Stop();
            QTRY_VERIFY_WITH_TIMEOUT(!bridge->IsConnected(), 5000);
            if (what == u"remove") {
                TzProjectEditor editor(session.Project());
                editor.RemoveDevice(session.Project()->Lines().front()->FindDevice(3));
            } else {
                session.CloseProject();
            }
            QTest::qWait(200);
            QVERIFY(broker.Start());
        }
        // The first try comes within the back-off (at most 10 s).
        QTRY_VERIFY_WITH_TIMEOUT(bridge->IsConnected(), 15000);
        QTest::qWait(1000);
        MqttSubscriber retained(broker.Port(), {QStringLiteral("homeassistant/#")});
        QVERIFY(retained.WaitFor([](const auto &m) { return !m.isEmpty(); }, 3000));
        QTest::qWait(500); // every retained config has come
        QCOMPARE(liveConfigs(retained, a), QStringList());
        QCOMPARE(liveConfigs(retained, b).size() >= 14, bKept);
        if (what == u"restart") // the device now at 5 has its own
            QVERIFY(liveConfigs(retained, QStringLiteral("dorvik_b_COM227_5")).size() >= 14);
    }

    // Nothing listening, a listener that takes the connection and never answers, or a name
    // that does not resolve: the bridge keeps trying in the background and the loop never
    // stalls on it.
    void absentBrokerBlocksNothing_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("listening");
        QTest::newRow("nothing listens") << QStringLiteral("127.0.0.1") << false;
        QTest::newRow("never answers") << QStringLiteral("127.0.0.1") << true;
        QTest::newRow("no such name") << QStringLiteral("dorvik-no-such-broker.invalid") << false;
    }
    void absentBrokerBlocksNothing() {
        QFETCH(QString, host);
        QFETCH(bool, listening);
        const int port = testutil::FreeLoopbackPort(SOCK_STREAM);
        int silent = -1;
        if (listening) {
            silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            QCOMPARE(::bind(silent, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
            QCOMPARE(::listen(silent, 4), 0); // the kernel completes connections; nobody reads
        }
        QTemporaryDir dir;
        TzMqttSettings settings;
        QString error;
        QVERIFY(TzMqttSettings::Parse(QStringLiteral("mqtt://%1:%2/x").arg(host).arg(port), settings, error));
        {
            TzMqttBridge bridge(settings, dir.filePath(QStringLiteral("outbox.sqlite")));
            bridge.Start();
            const qint64 stall = longestStall(3000);
            QVERIFY2(stall < 250, qPrintable(QStringLiteral("the loop stalled for %1 ms").arg(stall)));
            QVERIFY(!bridge.IsConnected());
            // A broker that never answers the connect is given up after 10 s and tried again.
            QTRY_VERIFY_WITH_TIMEOUT(!bridge.LastError().isEmpty(), 12000);
            QVERIFY(!bridge.IsConnected());
            if (!host.front().isDigit())
                QVERIFY2(bridge.LastError().contains(host), qPrintable(bridge.LastError()));
        }
        if (silent >= 0) ::close(silent);
    }

    // A broker given by name: the name is looked up first, then the connection is made.
    void brokerByName() {
        QTemporaryDir dir;
        MosquittoBroker broker(dir.filePath(QStringLiteral("broker")));
        QVERIFY(broker.Start());
        TzMqttSettings settings;
        QString error;
        QVERIFY(TzMqttSettings::Parse(QStringLiteral("mqtt://localhost:%1/n").arg(broker.Port()), settings,
                                      error));
        TzMqttBridge bridge(settings, dir.filePath(QStringLiteral("outbox.sqlite")));
        bridge.Start();
        QTRY_VERIFY_WITH_TIMEOUT(bridge.IsConnected(), 10000);
    }

    // mqtts:// to a broker's TLS listener: the bridge trusts the CA file it is given (without
    // one, the system's authorities) and checks the broker's certificate against the name or
    // address in the URL.
    void tlsBroker_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("trusted");
        QTest::addColumn<bool>("connects");
        QTest::newRow("its authority, by address") << "127.0.0.1" << "authority" << true;
        QTest::newRow("its authority, by name") << "localhost" << "authority" << true;
        QTest::newRow("another authority") << "127.0.0.1" << "stranger" << false;
        QTest::newRow("the system's authorities") << "127.0.0.1" << "" << false;
    }

    void tlsBroker() {
        QFETCH(QString, host);
        QFETCH(QString, trusted);
        QFETCH(bool, connects);
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            QSKIP("openssl is not installed");
        QTemporaryDir dir;
        const QString certs = dir.filePath(QStringLiteral("certs"));
        QVERIFY(QDir().mkpath(certs));
        QVERIFY(makeAuthority(certs, QStringLiteral("authority")));
        QVERIFY(makeAuthority(certs, QStringLiteral("stranger")));
        QVERIFY(makeServerCertificate(certs, QStringLiteral("authority")));
        MosquittoBroker broker(
            dir.filePath(QStringLiteral("broker")),
            QStringLiteral("cafile %1/authority.crt\ncertfile %1/server.crt\nkeyfile %1/server.key\n")
                .arg(certs));
        QVERIFY2(broker.Start(), broker.Log().constData());
        TzMqttSettings settings;
        QString error;
        QVERIFY(TzMqttSettings::Parse(QStringLiteral("mqtts://%1:%2/n").arg(host).arg(broker.Port()),
                                      settings, error));
        if (!trusted.isEmpty()) settings.CaFile = certs + u'/' + trusted + QStringLiteral(".crt");
        TzMqttBridge bridge(settings, dir.filePath(QStringLiteral("outbox.sqlite")));
        bridge.Start();
        if (connects) {
            QTRY_VERIFY2_WITH_TIMEOUT(bridge.IsConnected(), qPrintable(bridge.LastError()), 10000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!bridge.LastError().isEmpty(), 10000);
            QVERIFY(!bridge.IsConnected());
            // What to look at: the certificate and the authority trusted.
            QVERIFY2(bridge.LastError().contains(QStringLiteral("certificate made out to ") + host),
                     qPrintable(bridge.LastError()));
            QVERIFY2(bridge.LastError().contains(trusted.isEmpty() ? QStringLiteral("this computer trusts")
                                                                   : settings.CaFile),
                     qPrintable(bridge.LastError()));
        }
    }

private:
    QTemporaryDir fHome;
};

QTEST_GUILESS_MAIN(TestMqttBridge)
#include "tst_mqttbridge.moc"
