// A real Prometheus server scrapes the headless program, which polls dorvik-sim and wants a
// token: Prometheus sends the token from its configuration, stores the series, and its query
// API gives dorvik_device_up of the simulated module as 1. Everything on loopback; the
// Prometheus server runs from the Debian package (/usr/bin/prometheus) on a temporary store.

#include "../common/TestUtil.h"
#include "HeadlessProcess.h"
#include "SimProcess.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTest>
#include <QTimer>

#include <csignal>

namespace {

// The project's line uses this COM number, StartHeadless is given it together with the simulator's
// link, and the expected series label line=COM227 is built from it, so all three must agree.
constexpr int Com = 227;
// The deadline for the query loop below; each round can take up to 2 s in fetch plus a 500 ms
// pause.
constexpr int WaitMs = 30000;
// Both sides get this same value: the headless program through --http-token and Prometheus as the
// scrape credentials in config(). If the two differ, the scrape fails and the final check on `up`
// catches it.
const char *const Token = "prom-Scrape_token.1";

QString project() {
    return QStringLiteral(
               R"(<?xml version="1.0"?><project><title>prometheus</title><lines>)"
               R"(<line enabled="1" type="3" com="%1" baudrate="115200" format="8N1">)"
               R"(<device enabled="1" name="x4" addr="4" freq="300" events="0" guid="501AA97A-6C8E-496B-A7CA-8B068DBDE92F"/>)"
               R"(</line></lines></project>)")
        .arg(Com);
}

// Scrapes every second with a 1 s timeout, so a device that is up shows in the store within a few
// seconds. The only target is the headless program's HTTP port, and `credentials` goes out in
// Prometheus's Authorization header.
QByteArray config(int http) {
    return "global:\n"
           "  scrape_interval: 1s\n"
           "  scrape_timeout: 1s\n"
           "scrape_configs:\n"
           "  - job_name: dorvik\n"
           "    authorization:\n"
           "      credentials: " +
           QByteArray(Token) +
           "\n"
           "    static_configs:\n"
           "      - targets: ['127.0.0.1:" +
           QByteArray::number(http) + "']\n";
}

// The body of a GET on loopback, or nothing after 2 s.
QByteArray fetch(QNetworkAccessManager &net, const QString &url) {
    // The reply belongs to `net` until deleteLater below. A request still running when the 2 s
    // timer ends the loop gives an empty body and is aborted.
    QNetworkReply *reply = net.get(QNetworkRequest(QUrl(url)));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The timer's context is the loop, so the quit cannot fire after the loop is gone.
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray body = reply->isFinished() ? reply->readAll() : QByteArray();
    reply->abort();
    reply->deleteLater();
    return body;
}

// The instant vector of a query's answer as "label=value,...=value" → sample value.
QMap<QString, QString> vector(const QByteArray &answer) {
    // Unparsable JSON gives an empty object and so an empty map, which the callers read as "not
    // there yet".
    QMap<QString, QString> out;
    const QJsonObject doc = QJsonDocument::fromJson(answer).object();
    for (const QJsonValue &r :
         doc.value(QStringLiteral("data")).toObject().value(QStringLiteral("result")).toArray()) {
        const QJsonObject metric = r.toObject().value(QStringLiteral("metric")).toObject();
        QStringList labels;
        // The key always uses these three labels in this order. For example, metric {line: COM227,
        // addr: 4, type: T240-X4} with value [t, "1"] becomes "line=COM227,addr=4,type=T240-X4" →
        // "1". A series without these labels gets "line=,addr=,type=", and such series overwrite
        // one another.
        for (const QString &k : {QStringLiteral("line"), QStringLiteral("addr"), QStringLiteral("type")})
            labels << k + u'=' + metric.value(k).toString();
        // A Prometheus sample is [timestamp, value-as-string], hence at(1) and toString.
        out[labels.join(u',')] = r.toObject().value(QStringLiteral("value")).toArray().at(1).toString();
    }
    return out;
}

} // namespace

class TestPrometheus : public QObject {
    Q_OBJECT
private slots:
    void scrapedByPrometheus() {
        const QString prometheus = QStandardPaths::findExecutable(QStringLiteral("prometheus"));
        if (prometheus.isEmpty()) QSKIP("prometheus is not installed (Debian package prometheus)");
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("tty-x4"));
        SimProcess sim({QStringLiteral("--serial"), link, QStringLiteral("--device=4:T240_X4")}, 1);
        QVERIFY2(sim.Ready(), sim.Errors().constData());
        const QString file = dir.filePath(QStringLiteral("prometheus.xml"));
        testutil::writeAll(file, project().toUtf8());
        const int http = testutil::FreeLoopbackPort(SOCK_STREAM);
        QProcess dorvik;
        StartHeadless(dorvik, dir.filePath(QStringLiteral("data")), file, Com, link, http,
                      {QStringLiteral("--http-token"), QString::fromLatin1(Token),
                       QStringLiteral("--summary"), QStringLiteral("0")});
        QVERIFY(dorvik.waitForStarted(5000));

        const QString configFile = dir.filePath(QStringLiteral("prometheus.yml"));
        testutil::writeAll(configFile, config(http));
        const int web = testutil::FreeLoopbackPort(SOCK_STREAM);
        QProcess server;
        server.start(prometheus,
                     {QStringLiteral("--config.file=") + configFile,
                      QStringLiteral("--storage.tsdb.path=") + dir.filePath(QStringLiteral("tsdb")),
                      QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(web),
                      QStringLiteral("--log.level=warn")});
        QVERIFY(server.waitForStarted(5000));

        QNetworkAccessManager net;
        // Requests go straight to loopback, whatever proxy the environment names.
        net.setProxy(QNetworkProxy::NoProxy);
        const QString query = QStringLiteral("http://127.0.0.1:%1/api/v1/query?query=").arg(web);
        const QString device = QStringLiteral("line=COM%1,addr=4,type=T240-X4").arg(Com);
        QMap<QString, QString> up;
        QElapsedTimer t;
        t.start();
        // Stops when the deadline passes, when the module's series reads "1", or when Prometheus
        // has exited, for example on a bad config. It sleeps only after a miss.
        while (t.elapsed() < WaitMs && up.value(device) != u"1" && server.state() == QProcess::Running) {
            up = vector(fetch(net, query + QStringLiteral("dorvik_device_up")));
            if (up.value(device) != u"1") QTest::qWait(500);
        }
        // Read before Prometheus is stopped. With this config the `up` series has none of the
        // three labels, so it comes back as the single key "line=,addr=,type=".
        const QMap<QString, QString> scrapes = vector(fetch(net, query + QStringLiteral("up")));
        server.terminate();
        QVERIFY(server.waitForFinished(10000));
        ::kill(pid_t(dorvik.processId()), SIGTERM);
        QVERIFY(dorvik.waitForFinished(5000));
        QCOMPARE(dorvik.exitCode(), 0);
        // On failure the message shows the elapsed time, the series keys seen, and the last 2000
        // bytes of Prometheus's stderr.
        QVERIFY2(up.value(device) == u"1",
                 qPrintable(QStringLiteral("after %1 ms: %2\nprometheus: %3")
                                .arg(t.elapsed())
                                .arg(QStringList(up.keys()).join(u' '),
                                     QString::fromUtf8(server.readAllStandardError().right(2000)))));
        // The scrape itself succeeded: the token got through.
        QCOMPARE(scrapes.values(), QStringList{QStringLiteral("1")});
    }
};

QTEST_GUILESS_MAIN(TestPrometheus)
#include "tst_prometheus.moc"
