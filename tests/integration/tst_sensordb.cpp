// The sensor store on real files, checked through a connection of the test's own: the SQL
// the file holds, rows from several threads while another process holds the lock, NULLs,
// read bounds, table names, and rows reported committed that must survive a SIGKILL.
//
// The test binary is also the child of the crash test: "--write-loop FILE" queues rows
// (field1 = the row's sequence number) and prints "committed N" whenever rows up to N are
// committed, until it is killed or its own bounds end the loop.
#include "../common/TestUtil.h"
#include "core/sensors/TzSensorDatabase.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTest>

#include <cstdio>
#include <sqlite3.h>
#include <thread>

namespace {

const QString Key = QStringLiteral("AbCdEfGh12345678");
const char *const WriteLoop = "--write-loop";
constexpr int ChildMaxRows = 200000, ChildMaxMs = 20000;

// The test's own connection.
class Peer {
public:
    explicit Peer(const QString &file) {
        sqlite3_open_v2(QFile::encodeName(file).constData(), &fDb, SQLITE_OPEN_READWRITE, nullptr);
    }
    ~Peer() { sqlite3_close_v2(fDb); }
    bool Ok() const { return fDb != nullptr; }
    // The first column of the first row as text; "<null>" for NULL, "<none>" without a row.
    QString Scalar(const QString &sql) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(fDb, sql.toUtf8().constData(), -1, &s, nullptr) != SQLITE_OK)
            return QStringLiteral("<error %1>").arg(QString::fromUtf8(sqlite3_errmsg(fDb)));
        QString v = QStringLiteral("<none>");
        if (sqlite3_step(s) == SQLITE_ROW)
            v = sqlite3_column_type(s, 0) == SQLITE_NULL
                    ? QStringLiteral("<null>")
                    : QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
        return v;
    }
    bool Exec(const char *sql) { return sqlite3_exec(fDb, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

private:
    sqlite3 *fDb = nullptr;
};

// The values first, the other fields NULL.
TzSensRow rowOf(std::initializer_list<float> values) {
    TzSensRow r;
    size_t i = 0;
    for (float v : values)
        r[i++] = {false, v};
    return r;
}

struct Read {
    QList<TzSensPackRec> Rows;
    int Calls = 0, LastCalls = 0;
};

// Runs a read to its end.
bool readAllRows(TzSensorDatabase &db, const QString &table, qint64 from, qint64 to, Read &out) {
    db.Select(table, QStringLiteral("session"), from, to,
              [&out](const QList<TzSensPackRec> &rows, bool last) {
                  out.Rows += rows;
                  ++out.Calls;
                  out.LastCalls += last;
              });
    db.Sync();
    QCoreApplication::processEvents();
    return QTest::qWaitFor([&] { return out.LastCalls > 0; }, 5000);
}

// Opens the file and makes the pack's table with one row.
bool openWithTable(TzSensorDatabase &db, const QString &file) {
    db.SetDBFile(file);
    const bool queued = db.AddPack(Key, 1, {}) == 1;
    db.Sync();
    return queued && db.RowsCommitted() == 1;
}

// The child: rows until killed. Says "writing" once the file is open.
int writeLoop(const QString &file) {
    TzSensorDatabase db;
    db.SetDBFile(file);
    db.Sync();
    QObject::connect(&db, &TzSensorDatabase::Committed, [](quint64 seq) {
        std::printf("committed %llu\n", static_cast<unsigned long long>(seq));
        std::fflush(stdout);
    });
    std::printf("writing\n");
    std::fflush(stdout);
    QElapsedTimer t;
    t.start();
    for (int n = 1; n <= ChildMaxRows && t.elapsed() < ChildMaxMs; ++n) {
        // A full queue refuses the row: the writer makes room, and the row is offered again.
        quint64 seq = 0;
        while (!(seq = db.AddPack(Key, n, rowOf({float(n), 1, 2, 3, 4, 5, 6, 7}))) &&
               t.elapsed() < ChildMaxMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (seq != quint64(n)) return seq ? 2 : 0;
        if (n % 20 == 0) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    db.Sync();
    return 0;
}

} // namespace

class TestSensorDb : public QObject {
    Q_OBJECT

    QTemporaryDir fDir;
    QString file(const char *name) const { return fDir.filePath(QString::fromLatin1(name)); }

private slots:
    // The table is made with exactly the statement the file has always held, the file runs
    // in WAL mode, and a NULL field stays NULL (read back as 0, marked).
    void tableTextAndNulls() {
        const QString f = file("text.s3db");
        {
            TzSensorDatabase db;
            db.SetDBFile(f);
            TzSensRow r = rowOf({1.25f, 2, 0, 4});
            r[2].IsNull = true;
            QCOMPARE(db.AddPack(Key, 1000, r), quint64(1));
            db.Sync();
            QCOMPARE(db.RowsCommitted(), quint64(1));
            Read read;
            QVERIFY(readAllRows(db, Key, 0, 2000, read));
            QCOMPARE(read.Rows.size(), 1);
            QCOMPARE(read.Rows[0].Fields, (std::array<float, 8>{1.25f, 2, 0, 4, 0, 0, 0, 0}));
            QCOMPARE(read.Rows[0].FieldNull,
                     (std::array<bool, 8>{false, false, true, false, true, true, true, true}));
            QCOMPARE(read.Rows[0].UnixTime, 1000);
            QCOMPARE(read.Rows[0].Entity_id, 1u);
        }
        Peer peer(f);
        QVERIFY(peer.Ok());
        QCOMPARE(peer.Scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE name='AbCdEfGh12345678'")),
                 QStringLiteral(
                     "CREATE TABLE [AbCdEfGh12345678] ("
                     "[entity_id] INTEGER  PRIMARY KEY AUTOINCREMENT NOT NULL,"
                     "[unix_time] INTEGER  NULL,"
                     "[field1] FLOAT  NULL,[field2] FLOAT  NULL,[field3] FLOAT  NULL,[field4] FLOAT  NULL,"
                     "[field5] FLOAT  NULL,[field6] FLOAT  NULL,[field7] FLOAT  NULL,[field8] FLOAT  NULL)"));
        QCOMPARE(peer.Scalar(QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
        QCOMPARE(peer.Scalar(QStringLiteral("SELECT field3 FROM [AbCdEfGh12345678]")),
                 QStringLiteral("<null>"));
        QCOMPARE(peer.Scalar(QStringLiteral("SELECT field4 FROM [AbCdEfGh12345678]")), QStringLiteral("4.0"));
    }

    // 200 rows queued from four threads at once, while another connection holds the
    // file's write lock for a while: every row is stored, none reported failed.
    void concurrentInserts() {
        const QString f = file("busy.s3db");
        TzSensorDatabase db;
        QVERIFY(openWithTable(db, f));
        Peer peer(f);
        QVERIFY(peer.Exec("BEGIN IMMEDIATE"));
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&db, t] {
                for (int i = 0; i < 50; ++i)
                    db.AddPack(Key, 100 + t * 50 + i, rowOf({float(t), float(i)}));
            });
        for (std::thread &t : threads)
            t.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        QCOMPARE(db.RowsCommitted(), quint64(1)); // still waiting for the lock
        QVERIFY(peer.Exec("COMMIT"));
        db.Sync();
        QCOMPARE(db.RowsFailed(), quint64(0));
        QCOMPARE(db.RowsCommitted(), quint64(201));
        QCOMPARE(db.DoneSeq(), quint64(201));
        QCOMPARE(
            peer.Scalar(QStringLiteral("SELECT count(*) FROM [AbCdEfGh12345678] WHERE unix_time >= 100")),
            QStringLiteral("200"));
        QCOMPARE(peer.Scalar(QStringLiteral("SELECT count(DISTINCT unix_time) FROM [AbCdEfGh12345678]")),
                 QStringLiteral("201"));
    }

    // While another connection holds the file's lock the queue fills to its bound and then
    // refuses rows, counting them as not stored, instead of growing; once the lock is free
    // every row it took is stored and it takes rows again.
    void queueBounded() {
        const QString f = file("bounded.s3db");
        TzSensorDatabase db;
        QVERIFY(openWithTable(db, f));
        Peer peer(f);
        QVERIFY(peer.Exec("BEGIN IMMEDIATE"));
        const int offered = 2 * TzSensorDatabase::MaxQueuedRows;
        int taken = 0;
        for (int i = 0; i < offered; ++i)
            taken += db.AddPack(Key, 10 + i, rowOf({float(i)})) != 0;
        QCOMPARE(taken, TzSensorDatabase::MaxQueuedRows);
        QCOMPARE(db.RowsFailed(), quint64(offered - taken));
        QVERIFY(peer.Exec("COMMIT"));
        db.Sync();
        QCOMPARE(db.RowsCommitted(), quint64(taken + 1));
        QVERIFY(db.AddPack(Key, 1, {}));
        db.Sync();
        QCOMPARE(peer.Scalar(QStringLiteral("SELECT count(*) FROM [AbCdEfGh12345678]")),
                 QString::number(taken + 2));
    }

    // Both bounds are inclusive; a range without rows and a table that does not exist call
    // back exactly once, with no rows; a key that starts with a digit is a table like any
    // other; a name that could reach SQL is refused and makes nothing.
    void readsAndNames() {
        const QString f = file("reads.s3db");
        TzSensorDatabase db;
        db.SetDBFile(f);
        const QString digitKey = QStringLiteral("1234567890abcdef");
        for (qint64 t : {100, 200, 300}) {
            QVERIFY(db.AddPack(Key, t, rowOf({float(t)})));
            QVERIFY(db.AddPack(digitKey, t, rowOf({float(t) + 1})));
        }
        for (const char *bad :
             {"AbCdEfGh1234567'", "AbCdEfGh123456;x", "AbCdEfGh1234567]", "AbCdEfGh1234567"})
            QCOMPARE(db.AddPack(QString::fromLatin1(bad), 1, {}), quint64(0));
        db.Sync();

        const struct {
            QString Table;
            qint64 From, To;
            QList<float> Field1;
        } cases[] = {
            {Key, 100, 300, {100, 200, 300}},
            {Key, 101, 299, {200}},
            {Key, 200, 200, {200}},
            {Key, 301, 400, {}},
            {digitKey, 0, 250, {101, 201}},
            {QStringLiteral("ZZZZZZZZZZZZZZZZ"), 0, 1000, {}}, // no such table
            {QStringLiteral("x] ; DROP TABLE [AbCdEfGh12345678"), 0, 1000, {}},
        };
        for (const auto &c : cases) {
            Read read;
            QVERIFY(readAllRows(db, c.Table, c.From, c.To, read));
            QList<float> got;
            for (const TzSensPackRec &r : read.Rows) {
                got << r.Fields[0];
                QCOMPARE(r.RecCount, quint32(c.Field1.size()));
                QCOMPARE(r.RecIndex, quint32(got.size()));
                QCOMPARE(r.ApiKey, c.Table);
            }
            QCOMPARE(got, c.Field1);
            QCOMPARE(read.LastCalls, 1);
            if (c.Field1.isEmpty()) QCOMPARE(read.Calls, 1);
            QTest::qWait(20);
            QCOMPARE(read.LastCalls, 1); // and never again
        }
        Peer peer(f);
        QCOMPARE(peer.Scalar(
                     QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE "
                                    "'sqlite%'")),
                 QStringLiteral("2"));
    }

    // A read larger than one batch arrives in order, in batches, the last one marked.
    void readInBatches() {
        TzSensorDatabase db;
        db.SetDBFile(file("batches.s3db"));
        const int n = TzSensorDatabase::ReadBatchRows * 2 + 7;
        for (int i = 1; i <= n; ++i)
            db.AddPack(Key, i, rowOf({float(i)}));
        Read read;
        QVERIFY(readAllRows(db, Key, 1, n, read));
        QCOMPARE(read.Rows.size(), n);
        QCOMPARE(read.Calls, 3);
        for (int i = 0; i < n; ++i)
            QCOMPARE(read.Rows[i].Fields[0], float(i + 1));
    }

    // The writer killed with SIGKILL at random moments: the file always opens whole, and
    // every row the writer had reported committed is in it (scripts/crash-loop.sh kills it
    // many more times).
    void killedWhileWriting() {
        const int kills = testutil::CrashKills(10);
        const QString f = file("crash.s3db");
        int withRows = 0;
        for (int kill = 1; kill <= kills; ++kill) {
            QFile::remove(f);
            QFile::remove(f + QStringLiteral("-wal"));
            QFile::remove(f + QStringLiteral("-shm"));
            testutil::ChildProcess child;
            QVERIFY(
                child.Start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(WriteLoop), f},
                            testutil::ChildProcess::CaptureStdout | testutil::ChildProcess::ForwardStderr));
            QCOMPARE(child.ReadLine(10000), QByteArray("writing"));
            // Read what the child reports until the kill.
            quint64 committed = 0;
            QElapsedTimer t;
            t.start();
            const int killAfterMs = QRandomGenerator::global()->bounded(20, 400);
            while (t.elapsed() < killAfterMs) {
                const QByteArray line = child.ReadLine(int(std::max<qint64>(1, killAfterMs - t.elapsed())));
                if (line.startsWith("committed "))
                    committed = std::max(committed, line.mid(10).toULongLong());
            }
            const testutil::ChildProcess::Exit e = child.Kill();
            QVERIFY2(e.Finished && !e.Normal && e.Code == SIGKILL,
                     qPrintable(QStringLiteral("kill %1").arg(kill)));

            Peer peer(f);
            QVERIFY(peer.Ok());
            QCOMPARE(peer.Scalar(QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
            if (committed == 0) continue;
            ++withRows;
            QCOMPARE(peer.Scalar(QStringLiteral("SELECT count(DISTINCT field1) FROM [AbCdEfGh12345678] WHERE "
                                                "field1 <= %1")
                                     .arg(committed)),
                     QString::number(committed));
        }
        QVERIFY2(withRows > 0, "no kill came after a commit");
    }
};

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], WriteLoop) == 0) return writeLoop(QString::fromLocal8Bit(argv[2]));
    TestSensorDb t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_sensordb.moc"
