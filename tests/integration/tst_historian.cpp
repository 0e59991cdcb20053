// The forwarder against a real PostgreSQL server made for the test: the server's rows are the
// local ones (NULLs kept, values exact, the real instant in `time`), the marks in the local
// file spare a restarted forwarder everything already sent, a server that goes away and comes
// back gets every row once, and a forwarder waiting on a silent server stops at once.

#include "../common/HistorianRows.h"
#include "../common/PgCluster.h"
#include "../common/Promtool.h"
#include "core/cmdserver/TzMetrics.h"
#include "core/historian/TzHistorian.h"
#include "core/historian/TzHistorianSettings.h"
#include "core/historian/TzPgLink.h"
#include "core/sensors/TzSensorDatabase.h"

#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sqlite3.h>

using namespace testutil;

namespace {

const QString PackA = QStringLiteral("HistPackA0000001");
const QString PackB = QStringLiteral("HistPackB0000002");
// 2026-07-01 00:00 as the store stamps it (local wall clock counted as UTC): summer time
// where there is one.
constexpr qint64 BaseTime = 1782864000;

// Row i of a pack: some fields NULL, one never, an infinity now and then, a value that float
// cannot hold exactly in decimal.
TzSensRow makeRow(int i) {
    TzSensRow r{};
    for (int f = 0; f < 8; ++f) {
        TzSensRec &rec = r[size_t(f)];
        rec.IsNull = f > 0 && (i + f) % 3 == 0;
        rec.Value = f == 7 && i % 50 == 0 ? std::numeric_limits<float>::infinity()
                                          : float(i) * 0.1f - float(f) * 1e-3f;
    }
    if (i % 40 == 0)
        for (TzSensRec &rec : r)
            rec.IsNull = true;
    return r;
}

// Stores rows `from` … `from + count - 1` of a pack, a thousand at a time (the store's queue
// is bounded).
void addRows(TzSensorDatabase &db, const QString &pack, int from, int count) {
    for (int at = from; at < from + count; at += 1000) {
        std::vector<TzSensQueuedRow> rows;
        for (int i = at; i < std::min(from + count, at + 1000); ++i)
            rows.push_back({pack, BaseTime + i, makeRow(i)});
        QVERIFY(db.AddRows(std::move(rows)) != 0);
        if (count > 1000) db.Sync();
    }
}

// Waits (bounded) until `done` holds, letting the status reach this thread.
template <typename F> bool waitFor(F done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QTest::qWait(50);
    return done();
}

// A store's file and forwarders on it, one at a time.
struct Forwarding {
    QTemporaryDir Dir;
    const QString File = Dir.filePath(QStringLiteral("database.s3db"));
    TzSensorDatabase Db;
    std::unique_ptr<TzHistorian> H;

    Forwarding() { Db.SetDBFile(File); }
    // A forwarder (in place of the last) on the file, to `url` as `poller`.
    TzHistorian &Start(const QString &url, const QString &poller) {
        H.reset();
        H = std::make_unique<TzHistorian>(Db);
        H->SetFile(File);
        H->SetTarget(url, poller);
        return *H;
    }
    // Waits for the connection, then for every stored row to be on the server.
    bool Flush(int connectMs) {
        return waitFor([&] { return H->Status().Connected; }, connectMs) && H->Flush(30000);
    }
};

} // namespace

class TestHistorian : public QObject {
    Q_OBJECT
private slots:
    // The server gets the local rows as they are; the marks in the file let a forwarder made
    // again send only what came since.
    void forwardsStoredRows() {
        PgCluster pg;
        if (!pg.Ready()) QFAIL(qPrintable(pg.Error()));
        Forwarding f;
        addRows(f.Db, PackA, 0, 300);
        addRows(f.Db, PackB, 0, 7000); // more than a batch
        f.Db.Sync();
        TzHistorian &h = f.Start(pg.Url(), QStringLiteral("poller-1"));
        QVERIFY2(f.Flush(20000), qPrintable(h.Status().LastError));
        QVERIFY(waitFor([&] { return h.Status().RowsForwarded == 7300; }, 5000));
        QVERIFY(h.Status().Connected);
        QCOMPARE(h.Status().RowsWaiting, qint64(0));
        QCOMPARE(h.Status().Target,
                 QStringLiteral("postgresql://postgres@127.0.0.1:%1/postgres").arg(pg.Port()));
        f.H.reset();
        f.Db.Sync(); // the last marks
        compareRows(pg, f.File, QStringLiteral("poller-1"), PackA);
        compareRows(pg, f.File, QStringLiteral("poller-1"), PackB);
        const std::map<QString, qint64> marks = localMarks(f.File);
        QCOMPARE(marks.at(PackA), qint64(300));
        QCOMPARE(marks.at(PackB), qint64(7000));

        addRows(f.Db, PackA, 300, 25);
        f.Db.Sync();
        TzHistorian &again = f.Start(pg.Url(), QStringLiteral("poller-1"));
        QVERIFY(f.Flush(20000));
        QVERIFY(waitFor([&] { return again.Status().RowsForwarded > 0; }, 5000));
        QCOMPARE(again.Status().RowsForwarded, 25u); // nothing sent twice
        compareRows(pg, f.File, QStringLiteral("poller-1"), PackA);
    }

    // The server stopped while rows keep coming: the store goes on, the forwarder says it is
    // not connected and how many rows wait, and once the server is back every row arrives once.
    void serverAwayAndBack() {
        PgCluster pg;
        if (!pg.Ready()) QFAIL(qPrintable(pg.Error()));
        Forwarding f;
        TzHistorian &h = f.Start(pg.Url(), QStringLiteral("poller-2"));
        int next = 0;
        QTimer rows;
        QObject::connect(&rows, &QTimer::timeout, [&] {
            addRows(f.Db, PackA, next, 10);
            next += 10;
        });
        rows.start(100);
        QVERIFY(waitFor([&] { return h.Status().Connected && h.Status().RowsForwarded > 0; }, 15000));
        QVERIFY(pg.Stop());
        QVERIFY2(waitFor([&] { return !h.Status().Connected; }, 15000), "still connected");
        QTest::qWait(4000);
        QVERIFY(!h.Status().LastError.isEmpty());
        QVERIFY2(h.Status().RowsWaiting >= 200, qPrintable(QString::number(h.Status().RowsWaiting)));
        QVERIFY(pg.Start());
        QTest::qWait(2000);
        rows.stop();
        f.Db.Sync();
        // The back-off is at most a few seconds after so short an outage.
        QVERIFY2(f.Flush(40000), qPrintable(h.Status().LastError));
        QVERIFY(waitFor([&] { return h.Status().Connected && h.Status().RowsWaiting == 0; }, 5000));
        QCOMPARE(h.Status().RowsForwarded, quint64(next));
        compareRows(pg, f.File, QStringLiteral("poller-2"), PackA);
    }

    // A server that takes the connection and never answers holds up neither the status nor
    // the end of the forwarder.
    void stopsWhileTheServerIsSilent() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        QVERIFY(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0 &&
                ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0);
        Forwarding f;
        addRows(f.Db, PackA, 0, 5);
        f.Db.Sync();
        TzHistorian &h = f.Start(
            QStringLiteral("postgresql://postgres@127.0.0.1:%1/postgres").arg(ntohs(a.sin_port)), QString());
        QTest::qWait(1500); // the connection is made, the server's answer awaited
        QVERIFY(!h.Status().Connected);
        QCOMPARE(h.Status().RowsWaiting, qint64(5));
        QElapsedTimer t;
        t.start();
        f.H.reset();
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
        ::close(fd);
    }

    // /metrics tells whether the forwarder is connected, what waits, what went and the last
    // error, in a text promtool accepts.
    void metrics() {
        PgCluster pg;
        if (!pg.Ready()) QFAIL(qPrintable(pg.Error()));
        Forwarding f;
        addRows(f.Db, PackA, 0, 20);
        f.Db.Sync();
        TzHistorian &h = f.Start(pg.Url(), QStringLiteral("poller-m"));
        QVERIFY(f.Flush(20000));
        QVERIFY(waitFor([&] { return h.Status().RowsForwarded == 20 && h.Status().RowsWaiting == 0; }, 5000));
        const std::string server = QStringLiteral("{server=\"postgresql://postgres@127.0.0.1:%1/postgres\"}")
                                       .arg(pg.Port())
                                       .toStdString();
        std::string text = TzMetrics::Text(nullptr);
        for (const std::string &line :
             {"dorvik_historian_connected" + server + " 1", "dorvik_historian_rows_waiting" + server + " 0",
              "dorvik_historian_rows_forwarded_total" + server + " 20"})
            QVERIFY2(text.find(line + "\n") != std::string::npos, (line + "\n---\n" + text).c_str());
        QVERIFY(text.find("dorvik_historian_last_error_info{") == std::string::npos);

        QVERIFY(pg.Stop());
        addRows(f.Db, PackA, 20, 3);
        QVERIFY(waitFor([&] { return !h.Status().Connected && h.Status().RowsWaiting == 3; }, 15000));
        text = TzMetrics::Text(nullptr);
        QVERIFY2(text.find("dorvik_historian_connected" + server + " 0\n") != std::string::npos,
                 text.c_str());
        QVERIFY2(text.find("dorvik_historian_rows_waiting" + server + " 3\n") != std::string::npos,
                 text.c_str());
        QVERIFY2(text.find("dorvik_historian_last_error_info{server=") != std::string::npos, text.c_str());
        if (HavePromtool()) {
            const QByteArray problems = PromtoolProblems(QByteArray::fromStdString(text));
            QVERIFY2(problems.isEmpty(), problems.constData());
        }
    }

    // Where the server has the TimescaleDB extension, the table is a hypertable on `time`.
    void hypertableWhereTheExtensionIs() {
        const QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql"))
                                         .entryList({QStringLiteral("*")}, QDir::Dirs | QDir::NoDotAndDotDot);
        bool found = false;
        for (const QString &v : versions)
            found = found || !QDir(QStringLiteral("/usr/lib/postgresql/%1/lib").arg(v))
                                  .entryList({QStringLiteral("timescaledb*.so")})
                                  .isEmpty();
        if (!found) QSKIP("the TimescaleDB extension is not installed on this machine (not in Debian 12)");
        PgCluster pg(QStringLiteral("-c shared_preload_libraries=timescaledb"));
        if (!pg.Ready()) QFAIL(qPrintable(pg.Error()));
        QVERIFY(pg.Query("CREATE EXTENSION IF NOT EXISTS timescaledb").Ok);
        Forwarding f;
        addRows(f.Db, PackA, 0, 100);
        f.Db.Sync();
        TzHistorian &h = f.Start(pg.Url(), QStringLiteral("poller-ts"));
        QVERIFY2(f.Flush(20000), qPrintable(h.Status().LastError));
        QCOMPARE(pg.Count("SELECT count(*) FROM timescaledb_information.hypertables WHERE hypertable_name = "
                          "'sensor_rows'"),
                 1LL);
        compareRows(pg, f.File, QStringLiteral("poller-ts"), PackA);
    }

    // What logs and the status bar show of a URL: never its password; what libpq cannot parse
    // is refused.
    void urlTexts_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("shown");
        QTest::newRow("uri") << QStringLiteral(
                                    "postgresql://hist:s3cret@db.plant:5433/history?sslmode=require")
                             << true << QStringLiteral("postgresql://hist@db.plant:5433/history");
        QTest::newRow("escaped password") << QStringLiteral("postgres://u:p%40ss@10.0.0.5/db") << true
                                          << QStringLiteral("postgresql://u@10.0.0.5/db");
        QTest::newRow("key=value") << QStringLiteral("host=h port=6000 user=u password=pw dbname=d") << true
                                   << QStringLiteral("postgresql://u@h:6000/d");
        QTest::newRow("unknown option") << QStringLiteral("postgresql://u:pw@h/db?colour=blue") << false
                                        << QStringLiteral("(not a connection URL)");
        QTest::newRow("not a URL") << QStringLiteral("http://u:pw@h/db") << false
                                   << QStringLiteral("(not a connection URL)");
    }
    void urlTexts() {
        QFETCH(QString, url);
        QFETCH(bool, valid);
        QFETCH(QString, shown);
        QString error;
        QCOMPARE(TzPgLink::Check(url, error), valid);
        QCOMPARE(error.isEmpty(), valid);
        QCOMPARE(TzPgLink::SafeText(url), shown);
    }

    // The desktop program's setting: the URL sealed in a file only its owner reads.
    void settingSealed() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Historian.xml"));
        const QString url = QStringLiteral("postgresql://hist:Pa55word@db.plant/history");
        QString error;
        QVERIFY2(TzHistorianSettings::SaveFile(file, url, QStringLiteral("north"), error), qPrintable(error));
        const QByteArray text = testutil::readAll(file);
        QVERIFY2(!text.contains("Pa55word") && !text.contains("db.plant"), text.constData());
        QVERIFY(!(QFile(file).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)));
        QString readUrl, readPoller;
        QVERIFY(TzHistorianSettings::LoadFile(file, readUrl, readPoller, error));
        QCOMPARE(readUrl, url);
        QCOMPARE(readPoller, QStringLiteral("north"));
    }
};

QTEST_GUILESS_MAIN(TestHistorian)
#include "tst_historian.moc"
