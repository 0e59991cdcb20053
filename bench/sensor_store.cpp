// Rows per second into the sensor store, beside the sqlite3 command-line tool.
//
// The same N rows (one pack table, eight values each, one NULL) go into a fresh file, in the
// same run:
//   writer thread   TzSensorDatabase::AddPack for every row from the main thread as fast as
//                   it can, then Sync: the queue, the writer thread, the statements prepared
//                   once, rows that wait together committed in one transaction (WAL,
//                   synchronous=FULL). Also the main thread's time to queue them; the queue
//                   is bounded (MaxQueuedRows), so this includes waits for room in it.
//   sqlite3 tool    `sqlite3 FILE < script`: the same CREATE, then BEGIN, N INSERT texts,
//                   COMMIT, with the same journal mode and synchronous setting: the plainest
//                   way to bulk-load the rows, one transaction, parsing every INSERT.

#include "core/sensors/TzSensorDatabase.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <thread>

namespace {

const QString Key = QStringLiteral("BenchPack0000001");

TzSensRow rowFor(int i) {
    TzSensRow r;
    for (int f = 0; f < 8; ++f)
        r[size_t(f)] = {f == 7, float(i % 1000) + float(f) * 0.25f};
    return r;
}

QString valueText(const TzSensRec &f) {
    return f.IsNull ? QStringLiteral("NULL") : QString::number(double(f.Value), 'g', 9);
}

// Count of rows in the file's table, through the tool.
qint64 countRows(const QString &sqlite3, const QString &file) {
    QProcess p;
    p.start(sqlite3, {file, QStringLiteral("SELECT count(*) FROM [%1]").arg(Key)});
    p.waitForFinished(60000);
    return p.readAllStandardOutput().trimmed().toLongLong();
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption rowsOpt(QStringLiteral("rows"), QStringLiteral("Rows per path."),
                                     QStringLiteral("N"), QStringLiteral("100000"));
    parser.addOption(rowsOpt);
    parser.process(app);
    const int rows = std::clamp(parser.value(rowsOpt).toInt(), 1, 10000000);
    const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (sqlite3.isEmpty()) {
        std::fputs("sensor_store: the sqlite3 tool is not installed (scripts/install-deps.sh bench)\n",
                   stderr);
        return 1;
    }
    QTemporaryDir dir;

    // The writer thread.
    const QString writerFile = dir.filePath(QStringLiteral("writer.s3db"));
    double queueMs = 0, writerMs = 0;
    {
        TzSensorDatabase db;
        db.SetDBFile(writerFile);
        db.AddPack(Key, 0, rowFor(0)); // the table, outside the clock
        db.Sync();
        QElapsedTimer t;
        t.start();
        for (int i = 1; i <= rows; ++i)
            while (!db.AddPack(Key, i, rowFor(i))) // the queue is full: the writer makes room
                std::this_thread::yield();
        queueMs = double(t.nsecsElapsed()) / 1e6;
        db.Sync();
        writerMs = double(t.nsecsElapsed()) / 1e6;
        if (db.RowsCommitted() != quint64(rows) + 1) {
            std::fprintf(stderr, "sensor_store: %llu rows stored of %d\n",
                         static_cast<unsigned long long>(db.RowsCommitted()), rows + 1);
            return 1;
        }
    }

    // The tool, one transaction.
    const QString toolFile = dir.filePath(QStringLiteral("tool.s3db"));
    QByteArray script = "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=FULL;\n" +
                        TzSensorDatabase::CreateTableSql(Key).toUtf8() + ";\nBEGIN;\n";
    for (int i = 0; i <= rows; ++i) {
        const TzSensRow r = rowFor(i);
        QString values = QString::number(i);
        for (const TzSensRec &f : r)
            values += u',' + valueText(f);
        script += QStringLiteral(
                      "INSERT INTO [%1] (unix_time,field1,field2,field3,field4,field5,field6,field7,field8) "
                      "VALUES (%2);\n")
                      .arg(Key, values)
                      .toUtf8();
    }
    script += "COMMIT;\n";
    QProcess tool;
    tool.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    tool.start(sqlite3, {toolFile});
    tool.write(script);
    tool.closeWriteChannel();
    if (!tool.waitForFinished(600000) || tool.exitCode() != 0) {
        std::fprintf(stderr, "sensor_store: sqlite3 failed: %s\n", tool.readAllStandardError().constData());
        return 1;
    }
    const double toolMs = double(t.nsecsElapsed()) / 1e6;

    const qint64 inWriter = countRows(sqlite3, writerFile), inTool = countRows(sqlite3, toolFile);
    if (inWriter != rows + 1 || inTool != rows + 1) {
        std::fprintf(stderr, "sensor_store: rows in the files: writer %lld, tool %lld, expected %d\n",
                     static_cast<long long>(inWriter), static_cast<long long>(inTool), rows + 1);
        return 1;
    }

    std::printf("%d rows of one pack (8 values), fresh file, WAL, synchronous=FULL\n\n", rows);
    std::printf("%-34s %12s %14s %8s\n", "path", "total ms", "rows/s", "ratio");
    const double writerRate = rows / (writerMs / 1000), toolRate = rows / (toolMs / 1000);
    std::printf("%-34s %12.1f %14.0f %8.2f\n", "writer thread (AddPack + Sync)", writerMs, writerRate,
                writerRate / toolRate);
    std::printf("%-34s %12.1f %14.0f %8.2f\n", "sqlite3 tool, one transaction", toolMs, toolRate, 1.0);
    std::printf("\nmain thread time to queue the rows: %.1f ms (%.2f us per row)\n", queueMs,
                queueMs * 1000 / rows);
    return 0;
}
