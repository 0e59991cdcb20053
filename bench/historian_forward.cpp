// The forwarder to the central history server, against a PostgreSQL server made for the run
// (tests/common/PgCluster.h: initdb in a temporary folder, loopback, fsync off).
//
// 1. Rows per second forwarded: N rows (10 packs, eight values, some NULL) already in the
//    local file, a forwarder started on it and timed until the server has committed them all
//    (TzHistorian::Flush) — reading them from SQLite, COPY into the temporary table, INSERT …
//    ON CONFLICT DO NOTHING into sensor_rows, marks written. Beside it, in the same run: the
//    same rows as a text file loaded by `psql -c "\copy …"` into a table of the same form
//    (the plainest bulk load).
// 2. The collector's main-thread cost with the forwarder on and off: cycles of P packs' rows
//    queued as the collector queues them (one AddRows a cycle), the main thread's time per
//    cycle measured around the queueing and the event processing that follows (where the
//    forwarder's status arrives), with and without a forwarder sending those rows on.

#include "PgCluster.h"
#include "core/historian/TzHistorian.h"
#include "core/sensors/TzSensorDatabase.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int Packs = 10;

QString packKey(int p) {
    return QStringLiteral("BenchPack%1").arg(p, 7, 10, QLatin1Char('0'));
}

TzSensRow rowFor(int i) {
    TzSensRow r;
    for (int f = 0; f < 8; ++f)
        r[size_t(f)] = {(i + f) % 7 == 0, float(i % 1000) + float(f) * 0.25f};
    return r;
}

// `rows` rows spread over the packs, stored through the store as the collector stores them.
void fill(TzSensorDatabase &db, int rows) {
    for (int at = 0; at < rows; at += 1000) {
        std::vector<TzSensQueuedRow> batch;
        for (int i = at; i < std::min(rows, at + 1000); ++i)
            batch.push_back({packKey(i % Packs), 1780000000 + i / Packs, rowFor(i)});
        db.AddRows(std::move(batch));
        db.Sync();
    }
}

struct CycleCost {
    double MedianUs = 0, P95Us = 0, MaxUs = 0;
};

// `cycles` collection cycles of `packs` rows 100 ms apart; the main thread's time per cycle.
CycleCost cycles(TzSensorDatabase &db, int cycles, int packs, qint64 firstTime) {
    std::vector<double> us;
    for (int c = 0; c < cycles; ++c) {
        QElapsedTimer t;
        t.start();
        std::vector<TzSensQueuedRow> rows;
        rows.reserve(size_t(packs));
        for (int p = 0; p < packs; ++p)
            rows.push_back({QStringLiteral("CyclePack%1").arg(p, 7, 10, QLatin1Char('0')), firstTime + c,
                            rowFor(c + p)});
        db.AddRows(std::move(rows));
        QCoreApplication::processEvents();
        us.push_back(double(t.nsecsElapsed()) / 1000);
        QThread::msleep(100);
        QCoreApplication::processEvents();
    }
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 95 / 100)], us.back()};
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption rowsOpt(QStringLiteral("rows"), QStringLiteral("Rows of the backlog."),
                                     QStringLiteral("N"), QStringLiteral("100000"));
    const QCommandLineOption cyclesOpt(QStringLiteral("cycles"),
                                       QStringLiteral("Collection cycles per case."), QStringLiteral("N"),
                                       QStringLiteral("50"));
    parser.addOptions({rowsOpt, cyclesOpt});
    parser.process(app);
    const int rows = std::clamp(parser.value(rowsOpt).toInt(), 1000, 10000000);
    const int cycleCount = std::clamp(parser.value(cyclesOpt).toInt(), 5, 10000);
    const QString psql = QStandardPaths::findExecutable(QStringLiteral("psql"));
    if (psql.isEmpty()) {
        std::fputs("historian_forward: psql is not installed (scripts/install-deps.sh test)\n", stderr);
        return 1;
    }
    PgCluster pg;
    if (!pg.Ready()) {
        std::fprintf(stderr, "historian_forward: no server: %s\n", qPrintable(pg.Error()));
        return 1;
    }
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("database.s3db"));
    TzSensorDatabase db;
    db.SetDBFile(file);
    fill(db, rows);

    // 1a. The forwarder on the backlog.
    double forwardMs = 0;
    {
        TzHistorian h(db);
        h.SetFile(file);
        QElapsedTimer t;
        t.start();
        h.SetTarget(pg.Url(), QStringLiteral("bench"));
        for (int i = 0; i < 2000 && !h.Status().Connected; ++i) {
            QThread::msleep(5);
            QCoreApplication::processEvents();
        }
        if (!h.Flush(600000)) {
            std::fprintf(stderr, "historian_forward: the backlog did not go: %s\n",
                         qPrintable(h.Status().LastError));
            return 1;
        }
        forwardMs = double(t.nsecsElapsed()) / 1e6;
    }
    db.Sync(); // the marks
    const long long onServer = pg.Count("SELECT count(*) FROM sensor_rows");
    if (onServer != rows) {
        std::fprintf(stderr, "historian_forward: %lld rows on the server of %d\n", onServer, rows);
        return 1;
    }

    // 1b. The same rows through psql \copy, from a text file made outside the clock.
    const QString text = dir.filePath(QStringLiteral("rows.txt"));
    {
        const PgCluster::Result r = pg.Query("SELECT poller, pack, unix_time, time, field1, field2, field3, "
                                             "field4, field5, field6, field7, field8 "
                                             "FROM sensor_rows");
        QFile out(text);
        if (!r.Ok || !out.open(QIODevice::WriteOnly)) {
            std::fputs("historian_forward: cannot write the rows for psql\n", stderr);
            return 1;
        }
        QByteArray all;
        for (size_t i = 0; i < r.Rows.size(); ++i) {
            for (size_t j = 0; j < r.Rows[i].size(); ++j) {
                if (j) all += '\t';
                all += r.Nulls[i][j] ? QByteArray("\\N") : QByteArray::fromStdString(r.Rows[i][j]);
            }
            all += '\n';
        }
        out.write(all);
    }
    if (!pg.Query("CREATE TABLE copied (LIKE sensor_rows INCLUDING ALL)").Ok) {
        std::fputs("historian_forward: cannot make the table for psql\n", stderr);
        return 1;
    }
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(psql, {QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), pg.Url(),
                   QStringLiteral("-c"), QStringLiteral("\\copy copied FROM '%1'").arg(text)});
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "historian_forward: psql failed: %s\n", p.readAllStandardError().constData());
        return 1;
    }
    const double copyMs = double(t.nsecsElapsed()) / 1e6;
    if (pg.Count("SELECT count(*) FROM copied") != rows) {
        std::fputs("historian_forward: psql did not load every row\n", stderr);
        return 1;
    }

    std::printf("%d rows (%d packs, 8 values, some NULL) already stored; server on loopback, fsync off\n\n",
                rows, Packs);
    std::printf("%-46s %12s %12s %8s\n", "path", "total ms", "rows/s", "ratio");
    const double forwardRate = rows / (forwardMs / 1000), copyRate = rows / (copyMs / 1000);
    std::printf("%-46s %12.1f %12.0f %8.2f\n", "forwarder (read, COPY + INSERT, marks)", forwardMs,
                forwardRate, forwardRate / copyRate);
    std::printf("%-46s %12.1f %12.0f %8.2f\n", "psql \\copy of the same rows", copyMs, copyRate, 1.0);

    // 2. The collector's main thread, forwarder off and on.
    constexpr int CyclePacks = 200;
    const CycleCost off = cycles(db, cycleCount, CyclePacks, 1790000000);
    CycleCost on;
    quint64 sent = 0;
    {
        TzHistorian h(db);
        h.SetFile(file);
        h.SetTarget(pg.Url(), QStringLiteral("bench-cycles"));
        for (int i = 0; i < 2000 && !h.Status().Connected; ++i) {
            QThread::msleep(5);
            QCoreApplication::processEvents();
        }
        h.Flush(60000); // the rows of the first case, outside the clock
        QCoreApplication::processEvents();
        const quint64 before = h.Status().RowsForwarded;
        on = cycles(db, cycleCount, CyclePacks, 1791000000);
        db.Sync();
        h.Flush(60000);
        QCoreApplication::processEvents();
        sent = h.Status().RowsForwarded - before;
    }
    std::printf("\nmain thread per collection cycle of %d packs (%d cycles, 100 ms apart), us\n", CyclePacks,
                cycleCount);
    std::printf("%-46s %10s %10s %10s\n", "forwarder", "median", "p95", "max");
    std::printf("%-46s %10.1f %10.1f %10.1f\n", "off", off.MedianUs, off.P95Us, off.MaxUs);
    std::printf("%-46s %10.1f %10.1f %10.1f\n", "on (sending the cycles' rows as they come)", on.MedianUs,
                on.P95Us, on.MaxUs);
    std::printf("rows the forwarder sent during the second case: %llu\n",
                static_cast<unsigned long long>(sent));
    return 0;
}
