// Event forwarding against real peers on loopback: dorvik-sim's Q500-GW 2.00 logs events, the
// program reads them, and each converter target gets what its filters let through, once, with
// the message percent-encoded exactly: an HTTP server and an HTTPS server (a certificate the test
// makes) stand in for HTTP-GET targets and for the Bot API. A target that never answers runs
// into the time-out while polling goes on; a proxy that wants basic authentication is used
// only when it is switched on. The metrics count the events read and each target's outcomes
// under a name that carries no token, path or query.

#include "../common/TestUtil.h"
#include "SimProcess.h"
#include "core/cmdserver/TzMetrics.h"
#include "core/devices/BuiltinDeviceTypes.h"
#include "core/devices/q500gw/TzQ500GwWebTargets.h"
#include "core/events/TzEventHub.h"
#include "core/notify/EventCategory.h"
#include "core/notify/TzHTTP_Request.h"
#include "core/notify/TzTelegram.h"
#include "core/notify/TzWebSenderList.h"
#include "core/project/TzSession.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTest>
#include <QUrl>

#include <map>
#include <memory>

namespace {

constexpr int ShortTimeoutMs = 1500;

// One http_peer.py: its port and every line it printed.
class Peer {
public:
    explicit Peer(const QStringList &args) {
        fProc.start(QStringLiteral("python3"), QStringList{QStringLiteral(DORVIK_HTTP_PEER)} + args);
        QElapsedTimer t;
        t.start();
        while (fPort == 0 && t.elapsed() < 5000 && fProc.state() != QProcess::NotRunning) {
            fProc.waitForReadyRead(100);
            read();
            for (const QString &l : fLines)
                if (l.startsWith(u"PORT ")) fPort = l.mid(5).toInt();
        }
    }
    ~Peer() {
        fProc.kill();
        fProc.waitForFinished(3000);
    }
    int Port() const { return fPort; }
    QStringList Lines() {
        read();
        return fLines;
    }
    // The requests whose path starts with `prefix`, in arrival order.
    QStringList Requests(const QString &prefix) {
        QStringList out;
        for (const QString &l : Lines())
            if (l.startsWith(QStringLiteral("REQ ") + prefix)) out << l.mid(4);
        return out;
    }

private:
    void read() {
        fBuffer += fProc.readAllStandardOutput();
        qsizetype nl;
        while ((nl = fBuffer.indexOf('\n')) >= 0) {
            fLines << QString::fromUtf8(fBuffer.left(nl));
            fBuffer.remove(0, nl + 1);
        }
    }
    QProcess fProc;
    QByteArray fBuffer;
    QStringList fLines;
    int fPort = 0;
};

// Waits (bounded) until no request is in flight.
bool requestsDone(int ms) {
    QElapsedTimer t;
    t.start();
    while (TzHTTP_Request::Instance().InFlight() > 0 && t.elapsed() < ms)
        QTest::qWait(50);
    return TzHTTP_Request::Instance().InFlight() == 0;
}

QString projectXml(int udpPort, const QString &targets) {
    return QStringLiteral(R"(<?xml version="1.0"?><project><title>send</title><lines>)"
                          R"(<line enabled="1" type="3" host="127.0.0.2" port="%1" timeout="300">)"
                          R"(<device enabled="1" name="gw" addr="1" freq="300" events="1" )"
                          R"(guid="BAB3EE7B-41AA-4C48-A780-500E3DFDA7A2"><web_send>%2</web_send></device>)"
                          R"(</line></lines></project>)")
        .arg(udpPort)
        .arg(targets);
}

QString target(int type, const QString &events, const QString &where) {
    return QStringLiteral(R"(<target type="%1" desc="t" nullsend="1" %3 sections="1..10000" events="%2"/>)")
        .arg(type)
        .arg(events, where);
}

QString url(const QString &address) {
    return QStringLiteral("url=\"") + address + u'"';
}

} // namespace

class TestWebSend : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        RegisterBuiltinDeviceTypes();
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            QSKIP("openssl is not available");
        QVERIFY(fDir.isValid());
        fCert = fDir.filePath(QStringLiteral("cert.pem"));
        fKey = fDir.filePath(QStringLiteral("key.pem"));
        QVERIFY(testutil::RunOpenssl(
            fDir.path(), {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                          QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                          fKey, QStringLiteral("-out"), fCert, QStringLiteral("-days"), QStringLiteral("1"),
                          QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                          QStringLiteral("subjectAltName=IP:127.0.0.1")}));
        // The peer's certificate is trusted like a CA of the system; nothing else is changed.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(QSslCertificate::fromPath(fCert));
        QSslConfiguration::setDefaultConfiguration(tls);
        TzHTTP_Request::Instance().SetTransferTimeout(ShortTimeoutMs);
    }

    void eventsReachTheirTargetsOnce() {
        Peer http({QStringLiteral("record")});
        Peer https(
            {QStringLiteral("record"), QStringLiteral("--cert"), fCert, QStringLiteral("--key"), fKey});
        Peer silent({QStringLiteral("silent")});
        QVERIFY(http.Port() && https.Port() && silent.Port());
        const int udp = testutil::FreeUdpPort();
        SimProcess sim({QStringLiteral("--udp"), QStringLiteral("127.0.0.2:%1").arg(udp),
                        QStringLiteral("--device=1:Q500_GW_200"), QStringLiteral("--event-interval=250")},
                       1);
        QVERIFY2(sim.Ready(), sim.Errors().constData());

        const QString all =
            QStringLiteral("0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18");
        const QString targets =
            target(1, all, url(QStringLiteral("http://127.0.0.1:%1/a?m=&lt;EVENT&gt;").arg(http.Port()))) +
            target(1, QStringLiteral("0, 1"),
                   url(QStringLiteral("https://127.0.0.1:%1/b?m=&lt;event&gt;&amp;x=1").arg(https.Port()))) +
            target(0, QStringLiteral("3"), QStringLiteral("token=\" 12:AB \" chat_id=\"-100123\"")) +
            target(1, QString(),
                   url(QStringLiteral("http://127.0.0.1:%1/d?m=&lt;EVENT&gt;").arg(http.Port()))) +
            target(1, QStringLiteral("3, 18"),
                   url(QStringLiteral("http://127.0.0.1:%1/s?m=&lt;EVENT&gt;").arg(silent.Port())));
        const QString file = fDir.filePath(QStringLiteral("send/send.xml"));
        testutil::writeAll(file, projectXml(udp, targets).toUtf8());
        // The Bot API host comes with the project's options, read when it opens.
        testutil::writeAll(
            fDir.filePath(QStringLiteral("send/Options.xml")),
            QStringLiteral("<?xml version=\"1.0\"?>\n<options><telegram api=\"https://127.0.0.1:%1\"/>"
                           "</options>\n")
                .arg(https.Port())
                .toUtf8());

        const std::map<QString, TzNotifyOutcomes> outcomesBefore =
            TzHTTP_Request::Instance().NotificationOutcomes();
        const uint64_t eventsBefore = TzEventHub::Instance().EventsAdded();
        QList<TzEventAdv> events;
        QMetaObject::Connection c = connect(&TzEventHub::Instance(), &TzEventHub::EventMessage, this,
                                            [&](const TzEventAdv &e) { events << e; });
        QSignalSpy failures(&TzHTTP_Request::Instance(), &TzHTTP_Request::Failure);
        QList<qint64> eventTimes;
        QElapsedTimer clock;
        clock.start();
        QList<qint64> silentEnds; // when each request to the silent target ended with an error
        // Both capture this function's locals: they go when it ends (below).
        const QMetaObject::Connection ends =
            connect(&TzHTTP_Request::Instance(), &TzHTTP_Request::Finished, this,
                    [&](const QString &, const QString &address, bool ok, const QString &) {
                        if (address.contains(u"/s?")) silentEnds << (ok ? -1 : clock.elapsed());
                    });
        const QMetaObject::Connection times = connect(&TzEventHub::Instance(), &TzEventHub::EventMessage,
                                                      this, [&] { eventTimes << clock.elapsed(); });
        const auto disconnectLocals = qScopeGuard([&] {
            disconnect(ends);
            disconnect(times);
        });
        {
            TzSession session;
            QVERIFY2(session.OpenProject(file), qPrintable(session.LastError()));
            QCOMPARE(TzWebSenderList::Instance().Senders().size(), 5);
            QVERIFY(session.StartPolling().front().Started);
            QTest::qWait(5000);
            session.StopPolling();
            QVERIFY(requestsDone(10000));
            // The targets go with the project.
        }
        disconnect(c);
        QCOMPARE(TzWebSenderList::Instance().Senders().size(), 0);
        QVERIFY2(events.size() >= 8, qPrintable(QString::number(events.size())));

        // Each target got exactly the events its categories let through, each once, with the
        // message encoded as UTF-8 percent-encoding of every byte but the unreserved ones.
        auto expect = [&](const QList<int> &categories, const QString &prefix, const QString &suffix) {
            QStringList want;
            for (const TzEventAdv &e : events)
                if (categories.contains(EventCategoryOf(e)))
                    want << prefix + QString::fromLatin1(QUrl::toPercentEncoding(e.Msg)) + suffix;
            return want;
        };
        QList<int> every;
        for (int i = 0; i < EventCategoryCount; ++i)
            every << i;
        QCOMPARE(http.Requests(QStringLiteral("/a")), expect(every, QStringLiteral("/a?m="), QString()));
        const QStringList b = https.Requests(QStringLiteral("/b?"));
        QVERIFY(!b.isEmpty());
        QCOMPARE(b, expect({0, 1}, QStringLiteral("/b?m="), QStringLiteral("&x=1")));
        const QStringList tele = https.Requests(QStringLiteral("/bot"));
        QVERIFY(!tele.isEmpty());
        QCOMPARE(tele, expect({3}, QStringLiteral("/bot12:AB/sendMessage?chat_id=-100123&text="), QString()));
        QCOMPARE(http.Requests(QStringLiteral("/d")), QStringList());

        // The silent target: each of its requests was made once and ended by the time-out, at
        // most two at a time (a third starts only when one has timed out, so every request ends a
        // time-out after the one two before it), the failure was reported once, and events kept
        // coming meanwhile.
        QCOMPARE(silent.Lines().filter(QStringLiteral("ACCEPT")).size(),
                 expect({3, 18}, QString(), QString()).size());
        QCOMPARE(silentEnds.size(), expect({3, 18}, QString(), QString()).size());
        QVERIFY(silentEnds.size() >= 3);
        QVERIFY(!silentEnds.contains(-1));
        for (qsizetype i = 2; i < silentEnds.size(); ++i)
            QVERIFY2(silentEnds[i] - silentEnds[i - 2] >= ShortTimeoutMs - 100,
                     qPrintable(QStringLiteral("requests %1 and %2 ended %3 ms apart")
                                    .arg(i - 2)
                                    .arg(i)
                                    .arg(silentEnds[i] - silentEnds[i - 2])));
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures.first().first().toString().contains(QStringLiteral("нет ответа")),
                 qPrintable(failures.first().first().toString()));
        for (qsizetype i = 1; i < eventTimes.size(); ++i)
            QVERIFY2(eventTimes[i] - eventTimes[i - 1] < ShortTimeoutMs,
                     qPrintable(QStringLiteral("no event for %1 ms").arg(eventTimes[i] - eventTimes[i - 1])));

        // Every record read counts (undecoded ones have no message); each request's outcome
        // counts once under its target's name.
        QVERIFY(TzEventHub::Instance().EventsAdded() - eventsBefore >= uint64_t(events.size()));
        const std::map<QString, TzNotifyOutcomes> &outcomes =
            TzHTTP_Request::Instance().NotificationOutcomes();
        auto added = [&](const QString &target) {
            const auto now = outcomes.find(target), before = outcomesBefore.find(target);
            TzNotifyOutcomes d = now == outcomes.end() ? TzNotifyOutcomes() : now->second;
            if (before != outcomesBefore.end()) {
                d.Ok -= before->second.Ok;
                d.Errors -= before->second.Errors;
                d.Dropped -= before->second.Dropped;
            }
            return QList<uint64_t>{d.Ok, d.Errors, d.Dropped};
        };
        const QString httpTarget = QStringLiteral("http://127.0.0.1:%1").arg(http.Port());
        const QString httpsTarget = QStringLiteral("https://127.0.0.1:%1").arg(https.Port());
        const QString silentTarget = QStringLiteral("http://127.0.0.1:%1").arg(silent.Port());
        QCOMPARE(added(httpTarget),
                 (QList<uint64_t>{uint64_t(http.Requests(QStringLiteral("/a")).size()), 0, 0}));
        QCOMPARE(added(httpsTarget), (QList<uint64_t>{uint64_t(b.size()), 0, 0}));
        QCOMPARE(added(QStringLiteral("telegram")), (QList<uint64_t>{uint64_t(tele.size()), 0, 0}));
        QCOMPARE(added(silentTarget), (QList<uint64_t>{0, uint64_t(silentEnds.size()), 0}));
        const QByteArray metrics = QByteArray::fromStdString(TzMetrics::Text(nullptr));
        const QByteArray errors = "dorvik_notifications_total{target=\"" + silentTarget.toUtf8() +
                                  "\",result=\"error\"} " +
                                  QByteArray::number(outcomes.at(silentTarget).Errors) + "\n";
        QVERIFY2(metrics.contains(errors), metrics.constData());
        for (const char *secret : {"12:AB", "12%3AAB", "bot", "/a?", "sendMessage"})
            QVERIFY2(!metrics.contains(secret), secret);
        QCOMPARE(sim.Stop(), 0);
    }

    // A sender given the proxy uses it (with its credentials, for http and through CONNECT for
    // https); switched off, the same settings send directly; wrong credentials send nothing.
    void proxyWithBasicAuthentication() {
        Peer http({QStringLiteral("record")});
        Peer https(
            {QStringLiteral("record"), QStringLiteral("--cert"), fCert, QStringLiteral("--key"), fKey});
        Peer proxy({QStringLiteral("proxy"), QStringLiteral("--auth"), QStringLiteral("guard:s3cret")});
        QVERIFY(http.Port() && https.Port() && proxy.Port());
        SetTelegramApiBase(QStringLiteral("https://127.0.0.1:%1").arg(https.Port()));

        TzWebSender get(stHttpGET);
        get.URL = QStringLiteral("http://127.0.0.1:%1/p?m=<EVENT>").arg(http.Port());
        TzWebSender tele(stTelegram);
        tele.Token = QStringLiteral("7:x");
        tele.ChatID = QStringLiteral("5");
        TzEventAdv e;
        e.Code = 1;
        e.Msg = QStringLiteral("Питание 220 В");

        TzProxySettings &proxySettings = GlobalProxySettings();
        proxySettings.ProxyUse = true;
        proxySettings.BasicAuthentication = true;
        proxySettings.ProxyServer = QStringLiteral("127.0.0.1");
        proxySettings.ProxyPort = proxy.Port();
        proxySettings.ProxyUsername = QStringLiteral("guard");
        proxySettings.ProxyPassword = QStringLiteral("s3cret");
        QVERIFY(get.TrySend(e));
        QVERIFY(tele.TrySend(e));
        QVERIFY(requestsDone(10000));
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(e.Msg));
        QCOMPARE(http.Requests(QStringLiteral("/p")), QStringList{QStringLiteral("/p?m=") + encoded});
        QCOMPARE(https.Requests(QStringLiteral("/bot")),
                 QStringList{QStringLiteral("/bot7:x/sendMessage?chat_id=5&text=") + encoded});
        const QStringList viaProxy = proxy.Lines().filter(QStringLiteral(" ok"));
        QVERIFY2(viaProxy.filter(QStringLiteral("PROXY GET http://127.0.0.1")).size() == 1,
                 qPrintable(viaProxy.join(u'\n')));
        QVERIFY2(viaProxy.filter(QStringLiteral("PROXY CONNECT 127.0.0.1:%1").arg(https.Port())).size() == 1,
                 qPrintable(viaProxy.join(u'\n')));

        proxySettings.ProxyPassword = QStringLiteral("wrong");
        QVERIFY(get.TrySend(e));
        QVERIFY(requestsDone(10000));
        QCOMPARE(http.Requests(QStringLiteral("/p")).size(), 1);

        proxySettings.ProxyUse = false; // the server stays filled in
        const int proxied = int(proxy.Lines().size());
        QVERIFY(get.TrySend(e));
        QVERIFY(requestsDone(10000));
        QCOMPARE(http.Requests(QStringLiteral("/p")).size(), 2);
        QCOMPARE(int(proxy.Lines().size()), proxied);
        proxySettings = TzProxySettings();
    }

    // HTTP-GET targets as older projects hold them, without a scheme, are sent as http://;
    // another scheme is refused at send time, with a word, and nothing goes out.
    void httpTargetWithoutScheme() {
        Peer http({QStringLiteral("record")});
        QVERIFY(http.Port());
        TzEventAdv e;
        e.Code = 1;
        e.Msg = QStringLiteral("Питание 220 В");
        TzWebSender bare(stHttpGET);
        bare.URL = QStringLiteral(" 127.0.0.1:%1/log?m=<EVENT> ").arg(http.Port());
        TzWebSender slashes(stHttpGET);
        slashes.URL = QStringLiteral("//127.0.0.1:%1/s?m=<EVENT>").arg(http.Port());
        TzWebSender ftp(stHttpGET);
        ftp.URL = QStringLiteral("ftp://127.0.0.1:%1/f?m=<EVENT>").arg(http.Port());
        QSignalSpy failures(&TzHTTP_Request::Instance(), &TzHTTP_Request::Failure);
        QVERIFY(bare.TrySend(e));
        QVERIFY(slashes.TrySend(e));
        QVERIFY(!ftp.TrySend(e));
        QVERIFY(requestsDone(10000));
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(e.Msg));
        QCOMPARE(http.Requests(QStringLiteral("/log")), QStringList{QStringLiteral("/log?m=") + encoded});
        QCOMPARE(http.Requests(QStringLiteral("/s")), QStringList{QStringLiteral("/s?m=") + encoded});
        QCOMPARE(http.Requests(QStringLiteral("/f")), QStringList());
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures.first().first().toString().contains(QStringLiteral("Отправка невозможна")),
                 qPrintable(failures.first().first().toString()));
        // The template is sent as it was stored: nothing rewrites it.
        QCOMPARE(bare.URL, QStringLiteral(" 127.0.0.1:%1/log?m=<EVENT> ").arg(http.Port()));
    }

    // An answer for a sender that is gone by then is dropped; the living one's chats are filled.
    void chatDiscoveryFollowsTheAskingSender() {
        const QString updates = fDir.filePath(QStringLiteral("updates.json"));
        testutil::writeAll(
            updates, R"({"ok":true,"result":[{"message":{"chat":{"id":-1009876543210,"title":"Пост"}}}]})");
        Peer https({QStringLiteral("record"), QStringLiteral("--cert"), fCert, QStringLiteral("--key"), fKey,
                    QStringLiteral("--updates"), updates});
        QVERIFY(https.Port());
        SetTelegramApiBase(QStringLiteral("https://127.0.0.1:%1").arg(https.Port()));
        auto asking = std::make_unique<TzWebSender>(stTelegram);
        TzWebSender other(stTelegram);
        QVERIFY(asking->RequestChats(QStringLiteral("1:t")));
        QVERIFY(other.RequestChats(QStringLiteral("1:t")));
        QVERIFY(!other.RequestChats(QStringLiteral("  ")));
        asking.reset();
        QVERIFY(requestsDone(10000));
        QCOMPARE(https.Requests(QStringLiteral("/bot1:t/getUpdates?offset=1000000")).size(), 2);
        QCOMPARE(other.TeleClass.TeleList().size(), 1);
        QCOMPARE(other.TeleClass.TeleList().first().ChatID, QStringLiteral("-1009876543210"));
        QCOMPARE(other.TeleClass.TeleList().first().FirstName(), QStringLiteral("Title: Пост"));
    }

    // Each request to an HTTP-GET target goes out once, to a server that keeps its connections
    // alive and to one that closes each after its answer (HTTP/1.0), also while two busy loops
    // load the machine's cores.
    void eachRequestOnce_data() {
        QTest::addColumn<QStringList>("peerArgs");
        QTest::addColumn<bool>("answers");
        QTest::newRow("HTTP/1.1, kept alive") << QStringList{QStringLiteral("record")} << true;
        QTest::newRow("HTTP/1.0, closed after each answer")
            << QStringList{QStringLiteral("record"), QStringLiteral("--http10")} << true;
        // A request the server has read and then dropped is a failure, not a request to repeat:
        // the server may have acted on it.
        QTest::newRow("closed without an answer") << QStringList{QStringLiteral("drop")} << false;
    }

    void eachRequestOnce() {
        QFETCH(QStringList, peerArgs);
        QFETCH(bool, answers);
        Peer peer(peerArgs);
        QVERIFY(peer.Port());
        std::vector<std::unique_ptr<QProcess>> busy;
        for (int i = 0; i < 2; ++i) {
            busy.push_back(std::make_unique<QProcess>());
            busy.back()->start(QStringLiteral("timeout"),
                               {QStringLiteral("60"), QStringLiteral("sh"), QStringLiteral("-c"),
                                QStringLiteral("while :; do :; done")});
        }
        const auto stopBusy = qScopeGuard([&] {
            for (auto &p : busy) {
                p->terminate(); // timeout passes it on to the loop
                if (!p->waitForFinished(3000)) p->kill();
            }
        });
        constexpr int Bursts = 10, PerBurst = 10;
        QStringList sent;
        int ok = 0, failed = 0;
        QMetaObject::Connection c = connect(
            &TzHTTP_Request::Instance(), &TzHTTP_Request::Finished, this,
            [&](const QString &, const QString &, bool good, const QString &) { ++(good ? ok : failed); });
        const QString key = QStringLiteral("once-%1").arg(peer.Port());
        for (int burst = 0; burst < Bursts; ++burst) {
            for (int i = 0; i < PerBurst; ++i) {
                const QString path = QStringLiteral("/e?n=%1").arg(burst * PerBurst + i);
                sent << path;
                QVERIFY(TzHTTP_Request::Instance().SendGetRequest(
                    QStringLiteral("http://127.0.0.1:%1").arg(peer.Port()) + path,
                    TzHTTP_Request::HttpGetCode, key));
            }
            QTest::qWait(300); // a burst of events, well within the target's queue
        }
        QVERIFY(requestsDone(20000));
        disconnect(c);
        QCOMPARE(failed, answers ? 0 : Bursts * PerBurst);
        QCOMPARE(ok, answers ? Bursts * PerBurst : 0);
        QStringList got = peer.Requests(QStringLiteral("/e?"));
        got.sort();
        sent.sort();
        QCOMPARE(got, sent);
        // A server that closes each connection saw one connection per request.
        if (peerArgs.size() > 1 || !answers)
            QCOMPARE(peer.Lines().filter(QStringLiteral("CONN")).size(), Bursts * PerBurst);
    }

    // Answers of every shape a server gives: a chunked body, a redirect (followed, the request
    // still made once at each address), an error status.
    void answerShapes_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("outcome"); // the body, or the error
        QTest::addColumn<QStringList>("requests");
        QTest::newRow("chunked") << QStringLiteral("/chunked?a=1") << QStringLiteral("{\"ok\":true}")
                                 << QStringList{QStringLiteral("/chunked?a=1")};
        QTest::newRow("redirect") << QStringLiteral("/moved?a=2") << QStringLiteral("{\"ok\":true}")
                                  << QStringList{QStringLiteral("/moved?a=2"), QStringLiteral("/e?a=2")};
        QTest::newRow("error status")
            << QStringLiteral("/missing?a=3") << QStringLiteral("error: сервер ответил 404 Not Found")
            << QStringList{QStringLiteral("/missing?a=3")};
    }

    void answerShapes() {
        QFETCH(QString, path);
        QFETCH(QString, outcome);
        QFETCH(QStringList, requests);
        Peer peer({QStringLiteral("record")});
        QVERIFY(peer.Port());
        QString got;
        QMetaObject::Connection c =
            connect(&TzHTTP_Request::Instance(), &TzHTTP_Request::Finished, this,
                    [&](const QString &, const QString &, bool ok, const QString &error) {
                        if (!ok) got = QStringLiteral("error: ") + error;
                    });
        QVERIFY(TzHTTP_Request::Instance().SendGetRequest(
            QStringLiteral("http://127.0.0.1:%1").arg(peer.Port()) + path, QStringLiteral("shapes"), {},
            [&](const TzCallbackInfo &info) { got = info.Answer; }));
        QVERIFY(requestsDone(10000));
        disconnect(c);
        QCOMPARE(got, outcome);
        QCOMPARE(peer.Requests(QStringLiteral("/")), requests);
    }

private:
    QTemporaryDir fDir;
    QString fCert, fKey;
};

QTEST_GUILESS_MAIN(TestWebSend)
#include "tst_websend.moc"
