// The headless program forwarding its sensor rows to a PostgreSQL server made for the test:
// while it polls dorvik-sim and the server is stopped for some seconds, after SIGKILLs in the
// middle of a backlog, and three pollers into one server. In each case every local row ends up
// on the server exactly once, as stored.

#include "../common/HistorianRows.h"
#include "../common/PgCluster.h"
#include "../common/TestUtil.h"
#include "HeadlessProcess.h"
#include "SimProcess.h"

#include <QRandomGenerator>
#include <QTest>

#include <csignal>
#include <memory>

using namespace testutil;

namespace {

const QString Pack = QStringLiteral("CentralPack00001");

// A converter on COM`com` polled for zone 5; the pack holds zone 5, relay 1 and a sensor on a
// line the project does not have (NULL in every row).
void writeProject(const QString &dir, int com) {
    writeAll(
        dir + QStringLiteral("/plant.xml"),
        QStringLiteral(
            R"(<?xml version="1.0"?><project><title>plant</title><lines>)"
            R"(<line enabled="1" type="3" com="%1" baudrate="115200" format="8N1">)"
            R"(<device enabled="1" name="gw" addr="1" freq="300" events="0" guid="05989BA5-8860-4842-984A-6A95F8A1C835">)"
            R"(<tag id="30004" reg="30004" name="Значение зоны #5" regular="1" chart="1" regtype="3" valtype="24" order="21" segsize="1" offset="0" datasize="2" datatype="2" read="3"/>)"
            R"(</device></line></lines></project>)")
            .arg(com)
            .toUtf8());
    writeAll(dir + QStringLiteral("/sensors/config.xml"),
             QStringLiteral(R"(<?xml version="1.0"?><sensor_config><pack_list><pack apikey="%1">)"
                            R"(<sensor id="1" com="%2" addr="1" type="ain" index="5"/>)"
                            R"(<sensor id="2" com="%2" addr="1" type="dout" index="1"/>)"
                            R"(<sensor id="3" com="%3" addr="1" type="ain" index="5"/>)"
                            R"(</pack></pack_list></sensor_config>)")
                 .arg(Pack)
                 .arg(com)
                 .arg(com + 1)
                 .toUtf8());
}

QString dbFile(const QString &dir) {
    return dir + QStringLiteral("/sensors/database.s3db");
}

// Reads stderr (bounded) until it holds `text` `times` times; all of stderr read so far.
bool waitForStderr(QProcess &p, QByteArray &err, const QByteArray &text, int ms, int times = 1) {
    QElapsedTimer t;
    t.start();
    while (err.count(text) < times && t.elapsed() < ms && p.state() == QProcess::Running) {
        p.waitForReadyRead(100);
        err += p.readAllStandardError();
    }
    return err.count(text) >= times;
}

// SIGTERM, and what it said; false when it did not end in order.
bool stop(QProcess &p, QByteArray &err) {
    ::kill(pid_t(p.processId()), SIGTERM);
    const bool ended = p.waitForFinished(10000);
    err += p.readAllStandardError();
    return ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Rows with a time of the server's poller.
long long serverCount(const PgCluster &pg, const QString &poller) {
    return pg.Count(
        QStringLiteral("SELECT count(*) FROM sensor_rows WHERE poller = '%1'").arg(poller).toStdString());
}

// A pack table with `count` rows made directly in the file, a backlog to forward.
void makeBacklog(const QString &file, int count) {
    QDir().mkpath(QFileInfo(file).absolutePath());
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(file).constData(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
             SQLITE_OK);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, TzSensorDatabase::CreateTableSql(Pack).toUtf8().constData(), nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *s = nullptr;
    QCOMPARE(sqlite3_prepare_v2(db, TzSensorDatabase::InsertSql(Pack).toUtf8().constData(), -1, &s, nullptr),
             SQLITE_OK);
    for (int i = 0; i < count; ++i) {
        sqlite3_bind_int64(s, 1, 1780000000 + i);
        for (int f = 0; f < 8; ++f)
            if ((i + f) % 5 == 0)
                sqlite3_bind_null(s, f + 2);
            else
                sqlite3_bind_double(s, f + 2, double(float(i) / 7.0f + float(f)));
        QCOMPARE(sqlite3_step(s), SQLITE_DONE);
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    QCOMPARE(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close_v2(db);
}

} // namespace

class TestHistorianHeadless : public QObject {
    Q_OBJECT
private slots:
    // The server stopped for several seconds while the program polls: its rows wait and go
    // once the server is back, each once.
    void serverStoppedWhilePolling() {
        PgCluster pg;
        if (!pg.Ready()) QFAIL(qPrintable(pg.Error()));
        QTemporaryDir dir;
        constexpr int Com = 201;
        writeProject(dir.path(), Com);
        const QString link = dir.filePath(QStringLiteral("tty-gw"));
        SimProcess sim({QStringLiteral("--serial"), link, QStringLiteral("--device=1:Q500_GW_131")}, 1);
        QVERIFY2(sim.Ready(), sim.Errors().constData());
        QProcess dorvik;
        StartHeadless(dorvik, dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("plant.xml")),
                      Com, link, freeLoopbackTcp(),
                      {QStringLiteral("--summary"), QStringLiteral("0"), QStringLiteral("--historian"),
                       pg.Url(), QStringLiteral("--poller"), QStringLiteral("site-a")});
        QVERIFY(dorvik.waitForStarted(5000));
        QByteArray err;
        QVERIFY2(waitForStderr(dorvik, err, ": connected", 20000), err.constData());
        QTest::qWait(3000);
        const long long before = serverCount(pg, QStringLiteral("site-a"));
        QVERIFY2(before >= 1, qPrintable(QString::number(before)));

        QVERIFY(pg.Stop());
        QVERIFY2(waitForStderr(dorvik, err, ": not connected", 15000), err.constData());
        QTest::qWait(5000);
        QVERIFY(pg.Start());
        QVERIFY2(waitForStderr(dorvik, err, ": connected", 40000, 2), err.constData());
        QTest::qWait(2000);
        QVERIFY2(stop(dorvik, err), err.constData());
        QVERIFY2(err.contains("none waiting"), err.constData());

        const std::vector<Row> local = localRows(dbFile(dir.path()), Pack);
        QVERIFY2(local.size() >= 12, qPrintable(QString::number(local.size())));
        compareRows(pg, dbFile(dir.path()), QStringLiteral("site-a"), Pack);
        // Rows of the outage are among them: more than before it plus the time since.
        QVERIFY(serverCount(pg, QStringLiteral("site-a")) > before + 5);
    }

    // SIGKILL while a backlog drains, several times: the program started again sends on from
    // its marks, and in the end every row is on the server once.
    void killedWhileForwarding() {
        PgCluster pg;
        if (!pg.Ready()) QFAIL(qPrintable(pg.Error()));
        QTemporaryDir dir;
        constexpr int Rows = 120000;
        // No line, no pack collected: the file holds the backlog and nothing else comes.
        writeAll(dir.filePath(QStringLiteral("plant.xml")),
                 R"(<?xml version="1.0"?><project><title>backlog</title><lines></lines></project>)");
        makeBacklog(dbFile(dir.path()), Rows);
        if (QTest::currentTestFailed()) return;
        const auto start = [&](QProcess &p) {
            StartHeadless(p, dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("plant.xml")),
                          1, dir.filePath(QStringLiteral("none")), freeLoopbackTcp(),
                          {QStringLiteral("--summary"), QStringLiteral("0"), QStringLiteral("--historian"),
                           pg.Url(), QStringLiteral("--poller"), QStringLiteral("site-k")});
            return p.waitForStarted(5000);
        };
        long long last = 0;
        int midway = 0;
        for (int kill = 0; kill < CrashKills(3); ++kill) {
            QProcess p;
            QVERIFY(start(p));
            // Killed once it has got on with the backlog, at a random point of a batch.
            QElapsedTimer t;
            t.start();
            long long now = 0;
            while ((now = serverCount(pg, QStringLiteral("site-k"))) <= last && t.elapsed() < 30000)
                QTest::qWait(20);
            QTest::qWait(int(QRandomGenerator::global()->bounded(300)));
            ::kill(pid_t(p.processId()), SIGKILL);
            QVERIFY(p.waitForFinished(5000));
            now = serverCount(pg, QStringLiteral("site-k"));
            QVERIFY2(now > last, qPrintable(QStringLiteral("no progress after %1 rows").arg(last)));
            midway += now < Rows;
            last = now;
        }
        qInfo("%lld of %d rows on the server after the kills", last, Rows);
        QVERIFY2(midway > 0, "every kill came after the whole backlog had gone");

        QProcess p;
        QVERIFY(start(p));
        QElapsedTimer t;
        t.start();
        while (serverCount(pg, QStringLiteral("site-k")) < Rows && t.elapsed() < 60000)
            QTest::qWait(100);
        QByteArray err;
        QVERIFY2(stop(p, err), err.constData());
        QVERIFY2(err.contains("none waiting"), err.constData());
        compareRows(pg, dbFile(dir.path()), QStringLiteral("site-k"), Pack);
        QCOMPARE(localMarks(dbFile(dir.path())).at(Pack), qint64(Rows));
    }

    // Three pollers, each with its simulator, into one server: each poller's rows complete
    // under its own name.
    void threePollersOneServer() {
        PgCluster pg;
        if (!pg.Ready()) QFAIL(qPrintable(pg.Error()));
        constexpr int Sites = 3;
        std::vector<std::unique_ptr<QTemporaryDir>> dirs;
        std::vector<std::unique_ptr<SimProcess>> sims;
        std::vector<std::unique_ptr<QProcess>> pollers;
        for (int i = 0; i < Sites; ++i) {
            dirs.push_back(std::make_unique<QTemporaryDir>());
            const QString dir = dirs.back()->path();
            const int com = 211 + 2 * i;
            writeProject(dir, com);
            const QString link = dir + QStringLiteral("/tty-gw");
            sims.push_back(std::make_unique<SimProcess>(
                QStringList{QStringLiteral("--serial"), link, QStringLiteral("--device=1:Q500_GW_131")}, 1));
            QVERIFY2(sims.back()->Ready(), sims.back()->Errors().constData());
            pollers.push_back(std::make_unique<QProcess>());
            StartHeadless(*pollers.back(), dir + QStringLiteral("/data"), dir + QStringLiteral("/plant.xml"),
                          com, link, freeLoopbackTcp(),
                          {QStringLiteral("--summary"), QStringLiteral("0"), QStringLiteral("--historian"),
                           pg.Url(), QStringLiteral("--poller"), QStringLiteral("site-%1").arg(i + 1)});
            QVERIFY(pollers.back()->waitForStarted(5000));
        }
        QTest::qWait(8000);
        for (int i = 0; i < Sites; ++i) {
            QByteArray err;
            QVERIFY2(stop(*pollers[size_t(i)], err), err.constData());
            QVERIFY2(err.contains("none waiting"), err.constData());
        }
        for (int i = 0; i < Sites; ++i) {
            const QString poller = QStringLiteral("site-%1").arg(i + 1);
            const std::vector<Row> local = localRows(dbFile(dirs[size_t(i)]->path()), Pack);
            QVERIFY2(local.size() >= 5, qPrintable(QString::number(local.size())));
            compareRows(pg, dbFile(dirs[size_t(i)]->path()), poller, Pack);
            if (QTest::currentTestFailed()) return;
        }
        QCOMPARE(pg.Count("SELECT count(DISTINCT poller) FROM sensor_rows"), (long long)Sites);
    }

    // A URL libpq cannot parse stops the program before it starts polling.
    void badUrlRefused() {
        QTemporaryDir dir;
        writeAll(dir.filePath(QStringLiteral("plant.xml")),
                 R"(<?xml version="1.0"?><project><title>x</title><lines></lines></project>)");
        QProcess p;
        StartHeadless(
            p, dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("plant.xml")), 1,
            dir.filePath(QStringLiteral("none")), freeLoopbackTcp(),
            {QStringLiteral("--historian"), QStringLiteral("postgresql://u:secret@h/db?colour=blue")});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 2);
        const QByteArray err = p.readAllStandardError();
        QVERIFY2(err.contains("--historian: not a PostgreSQL connection URL"), err.constData());
        QVERIFY2(!err.contains("secret"), err.constData());
    }

private:
    static int freeLoopbackTcp() { return FreeLoopbackPort(SOCK_STREAM); }
};

QTEST_GUILESS_MAIN(TestHistorianHeadless)
#include "tst_historianheadless.moc"
