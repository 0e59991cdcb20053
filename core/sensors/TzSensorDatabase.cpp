/*
 * Stores and reads sensor rows in an SQLite file on its own worker thread, fed by a single queue
 * of tasks guarded by fLock and signalled with fWake. Callers on other threads queue opens, row
 * inserts, range reads, forwarding marks and sync points; run takes them in order, joining
 * consecutive inserts into one transaction. The Connection owns the sqlite handle, caches insert
 * statements and known tables, and keeps the last error and whether it came from a busy file.
 * Results and failures go back through PostCall as Committed, Failed or read callbacks. Row counts
 * bound the queue, and a read generation lets queued reads be cancelled.
 */
#include "core/sensors/TzSensorDatabase.h"

#include "core/sensors/TzSensorPack.h"
#include "core/util/TzHandOver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QSet>
#include <QThread>

#include <future>
#include <sqlite3.h>

// Only warnings and above are logged under dorvik.sensors unless logging rules enable more.
Q_LOGGING_CATEGORY(lcSensors, "dorvik.sensors", QtWarningMsg)

struct TzSensorDatabase::Task {
    // One queued piece of work; only the fields of its kind are used. A default Task is a sync
    // point, which Sync relies on.
    enum Kind { DoOpen, DoInsert, DoSelect, DoSync, DoMarks } What = DoSync;
    QString File; // Open, Marks
    std::vector<std::pair<QString, qint64>> Marks;
    QString Table;                     // Select
    // The sequence number of the task's last row; Committed reports it once the writer is done
    // with the task.
    quint64 Seq = 0;                   // Insert: of its last row
    std::vector<TzSensQueuedRow> Rows; // Insert
    QString Session;                   // Select
    qint64 From = 0, To = 0;
    // The read generation at queue time; a read whose generation no longer matches has been
    // cancelled.
    quint64 Generation = 0;
    TzSensReadProc Proc;
    // Shared so the queued copy of the task and the waiting caller hold the same promise.
    std::shared_ptr<std::promise<void>> Done; // Sync
};

// The writer thread's connection with its prepared statements and the tables it knows exist.
struct TzSensorDatabase::Connection {
    sqlite3 *Db = nullptr;
    QString File;
    // One prepared insert per table, kept for the connection's life and finalized in its
    // destructor.
    QHash<QString, sqlite3_stmt *> Inserts;
    // Tables known to exist, so that each insert does not probe sqlite_master.
    QSet<QString> Tables;

    ~Connection() {
        for (sqlite3_stmt *s : std::as_const(Inserts))
            sqlite3_finalize(s);
        sqlite3_close_v2(Db);
    }
    QString LastError; // of the last InsertAll that failed, taken before its rollback

    QString Error(const QString &what) const {
        return QStringLiteral("%1: %2: %3").arg(File, what, QString::fromUtf8(sqlite3_errmsg(Db)));
    }
    bool Exec(const char *sql) { return sqlite3_exec(Db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    bool Busy() const {
        // Masking with 0xFF turns an extended result code such as SQLITE_BUSY_SNAPSHOT into its
        // primary code.
        const int rc = sqlite3_errcode(Db) & 0xFF;
        return rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
    }
    // The sqlite_master probe: 1 the table exists, 0 it does not, -1 the probe failed.
    int TableExists(const QString &table) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(Db, TzSensorDatabase::TableExistsSql, -1, &s, nullptr) != SQLITE_OK) return -1;
        const QByteArray name = table.toUtf8();
        // The literal "table" outlives the statement, so it is bound without a copy; the name is
        // bound as a copy because its buffer is local.
        sqlite3_bind_text(s, sqlite3_bind_parameter_index(s, ":param1"), "table", -1, SQLITE_STATIC);
        sqlite3_bind_text(s, sqlite3_bind_parameter_index(s, ":param2"), name.constData(), int(name.size()),
                          SQLITE_TRANSIENT);
        const int rc = sqlite3_step(s);
        sqlite3_finalize(s);
        // A row means the table exists and DONE means it does not; any other code is a failed
        // probe.
        return rc == SQLITE_ROW ? 1 : rc == SQLITE_DONE ? 0 : -1;
    }
    bool EnsureTable(const QString &table) {
        if (Tables.contains(table)) return true;
        const int exists = TableExists(table);
        if (exists < 0) return false;
        // CREATE TABLE runs only when the probe found no table; a probe failure stops the insert
        // instead of making a table that may already exist.
        if (!exists && !Exec(TzSensorDatabase::CreateTableSql(table).toUtf8().constData())) return false;
        Tables.insert(table);
        return true;
    }
    sqlite3_stmt *InsertFor(const QString &table) {
        // The statement cache is keyed by table name, so a table's statement is prepared once per
        // connection.
        if (sqlite3_stmt *s = Inserts.value(table)) return s;
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(Db, TzSensorDatabase::InsertSql(table).toUtf8().constData(), -1, &s,
                               nullptr) != SQLITE_OK)
            return nullptr;
        Inserts.insert(table, s);
        return s;
    }
    bool Insert(const TzSensQueuedRow &t) {
        if (!EnsureTable(t.Table)) return false;
        sqlite3_stmt *s = InsertFor(t.Table);
        if (!s) return false;
        // The reset clears the statement's state from the previous row; bindings are overwritten
        // below.
        sqlite3_reset(s);
        sqlite3_bind_int64(s, sqlite3_bind_parameter_index(s, ":unix_time"), t.UnixTime);
        for (int i = 0; i < FieldCount; ++i) {
            // Each field parameter is looked up by name, field1 to field8, and bound as NULL or as
            // the float widened to double.
            const int p =
                sqlite3_bind_parameter_index(s, QByteArray(":field" + QByteArray::number(i + 1)).constData());
            const TzSensRec &f = t.Row[size_t(i)];
            if (f.IsNull)
                sqlite3_bind_null(s, p);
            else
                sqlite3_bind_double(s, p, double(f.Value));
        }
        const int rc = sqlite3_step(s);
        // The reset right after the step releases the statement, so it does not hold the read
        // snapshot between rows.
        sqlite3_reset(s);
        return rc == SQLITE_DONE;
    }
    // The rows in one transaction; on failure nothing of them stays.
    bool InsertAll(const std::vector<const TzSensQueuedRow *> &rows, size_t first, size_t count) {
        // IMMEDIATE takes the write lock at the start, so a busy file fails here, before any row
        // is written.
        if (!Exec("BEGIN IMMEDIATE")) return fail(QStringLiteral("begin"), false);
        for (size_t i = first; i < first + count; ++i)
            if (!Insert(*rows[i])) return fail(QStringLiteral("insert into ") + rows[i]->Table, true);
        // On a failed commit, fail rolls back and returns false, so the || yields false.
        return Exec("COMMIT") || fail(QStringLiteral("commit"), true);
    }
    // Keeps the error (and whether it was a busy file) and undoes the open transaction.
    bool fail(const QString &what, bool rollback) {
        LastError = Error(what);
        // Busy is read before the rollback, since Exec would replace the error code.
        WasBusy = Busy();
        if (rollback) {
            Exec("ROLLBACK");
            Tables.clear(); // a table made in the rolled-back transaction is gone again
        }
        return false;
    }
    bool WasBusy = false;
};

// Marks record, per pack, the entity_id it has been forwarded up to.
const char *const TzSensorDatabase::MarkTable = "forward_mark";
const char *const TzSensorDatabase::CreateMarkTableSql =
    "CREATE TABLE IF NOT EXISTS forward_mark (pack TEXT PRIMARY KEY NOT NULL, entity_id INTEGER NOT NULL)";

// Parameters keep the table name out of the SQL text.
const char *const TzSensorDatabase::TableExistsSql =
    "SELECT name FROM sqlite_master WHERE type=:param1 AND name=:param2";

TzSensorDatabase::TzSensorDatabase(QObject *parent) : QObject(parent) {
    // The worker starts with the object and runs until the destructor stops it.
    fThread = std::thread([this] { run(); });
}

TzSensorDatabase::~TzSensorDatabase() {
    {
        std::lock_guard g(fLock);
        // run exits only once the queue is empty, so rows and reads queued before destruction are
        // still handled before join returns.
        fStopping = true;
    }
    fWake.notify_all();
    fThread.join();
}

// For table K the SQL creates columns entity_id, unix_time and field1 to field8, the last closed
// by ")" instead of a comma.
QString TzSensorDatabase::CreateTableSql(const QString &table) {
    QString sql = QStringLiteral("CREATE TABLE IF NOT EXISTS [") + table +
                  QStringLiteral("] ([entity_id] INTEGER  PRIMARY KEY AUTOINCREMENT NOT NULL,"
                                 "[unix_time] INTEGER  NULL,");
    for (int i = 1; i <= FieldCount; ++i)
        sql += QStringLiteral("[field%1] FLOAT  NULL").arg(i) + QChar(i < FieldCount ? u',' : u')');
    return sql;
}

QString TzSensorDatabase::InsertSql(const QString &table) {
    return QStringLiteral("INSERT INTO [") + table +
           QStringLiteral("] (unix_time,field1,field2,field3,field4,field5,field6,field7,field8) VALUES "
                          "(:unix_time,:field1,:field2,:field3,:field4,:field5,:field6,:field7,:field8);");
}

QString TzSensorDatabase::SelectSql(const QString &table, qint64 from, qint64 to) {
    // Both bounds are inclusive; a row stamped exactly at `to` is returned.
    return QStringLiteral("SELECT * FROM [%1] WHERE unix_time >= %2 and unix_time <= %3")
        .arg(table)
        .arg(from)
        .arg(to);
}

// Stores local wall-clock time as if it were UTC: 12:00:05 local becomes the seconds count of
// 12:00:05 UTC, whatever the zone offset.
qint64 TzSensorDatabase::UnixTimeOf(const QDateTime &time) {
    const QDateTime local = time.toLocalTime();
    return QDateTime(local.date(), local.time(), Qt::UTC).toSecsSinceEpoch();
}

// The inverse of UnixTimeOf: the UTC reading of the number is taken as a local wall-clock time.
QDateTime TzSensorDatabase::LocalTimeOf(qint64 unixTime) {
    const QDateTime wall = QDateTime::fromSecsSinceEpoch(unixTime, Qt::UTC);
    return QDateTime(wall.date(), wall.time(), Qt::LocalTime);
}

void TzSensorDatabase::SetDBFile(const QString &file) {
    Task t;
    t.What = Task::DoOpen;
    t.File = file;
    {
        std::lock_guard g(fLock);
        // fFile changes at once, but the worker opens the file only after the tasks queued before
        // this one have run.
        fFile = file;
        fQueue.push_back(std::move(t));
    }
    fWake.notify_all();
}

QString TzSensorDatabase::DBFile() const {
    std::lock_guard g(fLock);
    return fFile;
}

quint64 TzSensorDatabase::AddPack(const QString &apiKey, qint64 unixTime, const TzSensRow &row) {
    std::vector<TzSensQueuedRow> rows;
    rows.push_back({apiKey, unixTime, row});
    return AddRows(std::move(rows));
}

quint64 TzSensorDatabase::AddRows(std::vector<TzSensQueuedRow> rows) {
    if (rows.empty()) return 0;
    for (const TzSensQueuedRow &r : rows)
        if (!TzSensorPack::IsValidApiKey(r.Table)) return 0;
    const int count = int(rows.size());
    Task t;
    t.What = Task::DoInsert;
    t.Rows = std::move(rows);
    QString refusal;
    quint64 seq = 0, recovered = 0;
    {
        std::lock_guard g(fLock);
        // With no file set, for instance between projects, rows are dropped without a warning.
        if (fFile.isEmpty()) return 0;
        // Back-pressure: when the rows already waiting plus these would pass MaxQueuedRows, the
        // batch is dropped and counted, and only the first refusal of a run is logged and
        // signalled.
        if (fQueuedRows + count > MaxQueuedRows) {
            fRowsFailed += quint64(count);
            gTotalFailed += quint64(count);
            fRefused += quint64(count);
            if (!fRefusing)
                refusal = QStringLiteral("%1: the store is behind, %2 rows wait to be written: rows are not "
                                         "stored until it catches up")
                              .arg(fFile, QString::number(fQueuedRows));
            fRefusing = true;
        } else {
            // The first accepted batch after refusals ends the run and reports how many rows were
            // lost during it.
            if (fRefusing) recovered = fRefused;
            fRefusing = false;
            fRefused = 0;
            // Sequence numbers count rows: with fNextSeq at 10 and three rows, fNextSeq becomes 13
            // and the task's Seq is 12.
            fNextSeq += quint64(count);
            t.Seq = seq = fNextSeq - 1;
            fQueuedRows += count;
            fQueue.push_back(std::move(t));
        }
    }
    if (!refusal.isEmpty()) {
        qCWarning(lcSensors).noquote() << refusal;
        PostCall(this, [this, refusal, count] { emit Failed(refusal, count); });
        return 0;
    }
    if (!seq) return 0; // refused; said when the refusals began
    if (recovered)
        qCWarning(lcSensors).noquote()
            << QStringLiteral("the store has caught up; %1 rows were not stored").arg(recovered);
    fWake.notify_all();
    return seq;
}

void TzSensorDatabase::Select(const QString &table, const QString &sessionId, qint64 from, qint64 to,
                              TzSensReadProc proc) {
    Task t;
    t.What = Task::DoSelect;
    t.Table = table;
    t.Session = sessionId;
    t.From = from;
    t.To = to;
    t.Proc = std::move(proc);
    {
        std::lock_guard g(fLock);
        // The current generation is taken under the lock, so a CancelReads after this point
        // cancels the read.
        t.Generation = fReadGeneration.load();
        fQueue.push_back(std::move(t));
    }
    fWake.notify_all();
}

void TzSensorDatabase::CancelReads() {
    // Atomic, so readers on the worker thread see the new generation without taking the lock.
    ++fReadGeneration;
}

void TzSensorDatabase::StoreMarks(const QString &file, std::vector<std::pair<QString, qint64>> marks) {
    // An empty file name or an empty list queues nothing.
    if (file.isEmpty() || marks.empty()) return;
    Task t;
    t.What = Task::DoMarks;
    t.File = file;
    t.Marks = std::move(marks);
    {
        std::lock_guard g(fLock);
        fQueue.push_back(std::move(t));
    }
    fWake.notify_all();
}

// Blocks until every task queued before it has run; it goes through the queue like other work, so
// it keeps their order.
void TzSensorDatabase::Sync() {
    Task t;
    t.Done = std::make_shared<std::promise<void>>();
    std::future<void> done = t.Done->get_future();
    {
        std::lock_guard g(fLock);
        fQueue.push_back(std::move(t));
    }
    fWake.notify_all();
    done.wait();
}

void TzSensorDatabase::run() {
    for (;;) {
        std::deque<Task> batch;
        {
            std::unique_lock g(fLock);
            fWake.wait(g, [this] { return fStopping || !fQueue.empty(); });
            // The wait ends on stop or work; a non-empty queue is drained even while stopping.
            if (fQueue.empty()) break; // stopping, and everything queued has run
            // Rows queued one after another share a transaction.
            size_t rows = 0;
            // Consecutive inserts join one batch while their rows fit in MaxRowsPerTransaction;
            // any other task runs alone. A single insert larger than the bound still forms its own
            // batch.
            do {
                rows += fQueue.front().Rows.size();
                batch.push_back(std::move(fQueue.front()));
                fQueue.pop_front();
            } while (batch.back().What == Task::DoInsert && !fQueue.empty() &&
                     fQueue.front().What == Task::DoInsert &&
                     rows + fQueue.front().Rows.size() <= size_t(MaxRowsPerTransaction));
        }
        // A batch holds either one non-insert task or only inserts, so the first task's kind
        // decides how all of it runs.
        Task &first = batch.front();
        switch (first.What) {
        case Task::DoOpen:
            runOpen(first.File);
            break;
        case Task::DoInsert:
            runInserts(batch);
            break;
        case Task::DoSelect:
            runSelect(first);
            break;
        case Task::DoSync:
            first.Done->set_value();
            break;
        case Task::DoMarks:
            runMarks(first);
            break;
        }
    }
    // The connection is closed on the worker thread that used it.
    fDb.reset();
}

void TzSensorDatabase::runOpen(const QString &file) {
    // The old connection closes before anything else, so a failed open leaves no file open and
    // later inserts report that none is.
    fDb.reset();
    if (file.isEmpty()) return;
    auto c = std::make_unique<Connection>();
    c->File = file;
    const QFileInfo fi(file);
    // The sensors folder is made if it does not exist.
    if (!QDir().mkpath(fi.absolutePath())) {
        reportFailure(QStringLiteral("%1: the folder cannot be made").arg(file), 0);
        return;
    }
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &c->Db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        reportFailure(c->Error(QStringLiteral("open")), 0);
        return;
    }
    // A locked file is waited on for up to BusyTimeoutMs before a statement fails as busy.
    sqlite3_busy_timeout(c->Db, BusyTimeoutMs);
    // WAL lets readers (the sqlite3 tool, a report) read while rows are written.
    if (!c->Exec("PRAGMA journal_mode=WAL") || !c->Exec("PRAGMA synchronous=FULL")) {
        reportFailure(c->Error(QStringLiteral("open")), 0);
        return;
    }
    fDb = std::move(c);
}

void TzSensorDatabase::runInserts(std::deque<Task> &tasks) {
    // Committed carries the Seq of the last task, which covers every row in the batch.
    const quint64 last = tasks.back().Seq;
    std::vector<const TzSensQueuedRow *> batch;
    for (const Task &t : tasks)
        for (const TzSensQueuedRow &r : t.Rows)
            batch.push_back(&r);
    // A busy failure is retried up to BusyRetries more times; any other failure ends the attempt
    // at once.
    const auto store = [this, &batch](size_t first, size_t count) {
        for (int attempt = 0; attempt <= BusyRetries; ++attempt) {
            if (fDb->InsertAll(batch, first, count)) return true;
            if (!fDb->WasBusy) return false;
        }
        return false;
    };
    // Without an open connection the rows are counted as failed.
    if (!fDb) {
        reportFailure(QStringLiteral("no database file is open"), int(batch.size()));
    } else if (store(0, batch.size())) {
        fRowsCommitted += batch.size();
        gTotalCommitted += batch.size();
    } else {
        // One row at a time, so that a row that cannot be stored takes no other with it.
        for (size_t i = 0; i < batch.size(); ++i) {
            // With five rows where the third cannot be stored, rows one, two, four and five commit
            // and one failure is reported.
            if (store(i, 1)) {
                ++fRowsCommitted;
                ++gTotalCommitted;
                continue;
            }
            reportFailure(fDb->LastError, 1);
        }
    }
    {
        std::lock_guard g(fLock);
        // The queue room is given back whether the rows were stored or not, so AddRows can accept
        // new rows.
        fQueuedRows -= int(batch.size());
    }
    fDoneSeq = last;
    // Sent even when some rows failed: it reports that the writer has finished with the rows up to
    // `last`.
    PostCall(this, [this, last] { emit Committed(last); });
}

void TzSensorDatabase::runMarks(Task &task) {
    // The file open for rows, or the marks' file on its own for as long as they take.
    std::unique_ptr<Connection> own;
    // The open row connection is used when the marks' file is the same; otherwise a connection is
    // opened for this task and closed when it returns.
    Connection *c = fDb && fDb->File == task.File ? fDb.get() : nullptr;
    if (!c) {
        own = std::make_unique<Connection>();
        own->File = task.File;
        // Opened without SQLITE_OPEN_CREATE, so a file that does not exist yet is not created for
        // marks alone.
        if (sqlite3_open_v2(QFile::encodeName(task.File).constData(), &own->Db, SQLITE_OPEN_READWRITE,
                            nullptr) != SQLITE_OK) {
            qCWarning(lcSensors).noquote() << own->Error(QStringLiteral("forwarding marks"));
            return;
        }
        sqlite3_busy_timeout(own->Db, BusyTimeoutMs);
        c = own.get();
    }
    const auto write = [&] {
        // IMMEDIATE takes the write lock at once, so a busy file fails here and can be retried.
        if (!c->Exec("BEGIN IMMEDIATE")) return c->fail(QStringLiteral("forwarding marks"), false);
        sqlite3_stmt *s = nullptr;
        if (!c->Exec(CreateMarkTableSql) ||
            sqlite3_prepare_v2(
                c->Db,
                "INSERT INTO forward_mark (pack, entity_id) VALUES (?1, ?2) ON CONFLICT (pack) "
                "DO UPDATE SET entity_id = max(entity_id, excluded.entity_id)",
                -1, &s, nullptr) != SQLITE_OK)
            return c->fail(QStringLiteral("forwarding marks"), true);
        bool ok = true;
        for (const auto &[pack, id] : task.Marks) {
            const QByteArray name = pack.toUtf8();
            sqlite3_bind_text(s, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(s, 2, id);
            ok = sqlite3_step(s) == SQLITE_DONE;
            sqlite3_reset(s);
            if (!ok) break;
        }
        sqlite3_finalize(s);
        if (!ok) return c->fail(QStringLiteral("forwarding marks"), true);
        return c->Exec("COMMIT") || c->fail(QStringLiteral("forwarding marks"), true);
    };
    // The whole transaction is retried only while the failure was a busy file.
    for (int attempt = 0; attempt <= BusyRetries; ++attempt) {
        if (write()) return;
        if (!c->WasBusy) break;
    }
    qCWarning(lcSensors).noquote() << c->LastError;
}

void TzSensorDatabase::runSelect(Task &task) {
    QList<TzSensPackRec> rows;
    // True once CancelReads has run after this read was queued; it is checked before reading,
    // between rows and before delivery.
    const auto cancelled = [this, &task] { return fReadGeneration.load() != task.Generation; };
    const auto deliver = [this, &task](QList<TzSensPackRec> part, bool last) {
        // Each part posts its own copy of the callback, so delivery does not depend on the task,
        // which is gone once runSelect returns.
        PostCall(this, [proc = task.Proc, part = std::move(part), last] { proc(part, last); });
    };
    // No file, a name that is no key or a table not made yet: no rows.
    const int exists = fDb && TzSensorPack::IsValidApiKey(task.Table) ? fDb->TableExists(task.Table) : 0;
    if (exists == 1 && !cancelled()) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(fDb->Db, SelectSql(task.Table, task.From, task.To).toUtf8().constData(), -1,
                               &s, nullptr) == SQLITE_OK) {
            int rc;
            // Columns follow the table's creation order: entity_id, unix_time, then field1 to
            // field8; a NULL field is flagged and its value reads as 0.
            while (!cancelled() && (rc = sqlite3_step(s)) == SQLITE_ROW) {
                TzSensPackRec r;
                r.Session_ID = task.Session;
                r.ApiKey = task.Table;
                r.Entity_id = quint32(sqlite3_column_int64(s, 0));
                r.UnixTime = sqlite3_column_int64(s, 1);
                for (int i = 0; i < FieldCount; ++i) {
                    r.FieldNull[size_t(i)] = sqlite3_column_type(s, 2 + i) == SQLITE_NULL;
                    r.Fields[size_t(i)] = float(sqlite3_column_double(s, 2 + i));
                }
                rows.push_back(std::move(r));
            }
            // A step that stopped with an error discards the partial rows, so the caller gets all
            // rows or none.
            if (!cancelled() && rc != SQLITE_DONE) {
                reportFailure(fDb->Error(QStringLiteral("read")), 0);
                rows.clear();
            }
        } else {
            reportFailure(fDb->Error(QStringLiteral("read")), 0);
        }
        sqlite3_finalize(s);
    } else if (exists < 0) {
        reportFailure(fDb->Error(QStringLiteral("read")), 0);
    }
    // A cancelled read still delivers, but as one empty final part.
    if (cancelled()) rows.clear();
    const quint32 count = quint32(rows.size());
    // Every row carries the total and its 1-based index: of three rows, the second has RecCount 3
    // and RecIndex 2.
    for (quint32 i = 0; i < count; ++i) {
        rows[i].RecCount = count;
        rows[i].RecIndex = i + 1;
    }
    // Rows go out in parts of ReadBatchRows; only the part that reaches the end has last set, so
    // two and a half batches' worth arrive as three parts with last on the third.
    for (qsizetype at = 0; at < rows.size(); at += ReadBatchRows)
        deliver(rows.mid(at, ReadBatchRows), at + ReadBatchRows >= rows.size());
    // An empty result still calls the callback once, with last set, so the caller always sees the
    // read finish.
    if (rows.isEmpty()) deliver({}, true);
}

// Adds the rows to both the per-database and the global failure counts, logs once and posts Failed
// with the reason and row count.
void TzSensorDatabase::reportFailure(const QString &why, int rows) {
    fRowsFailed += quint64(rows);
    gTotalFailed += quint64(rows);
    qCWarning(lcSensors).noquote() << why
                                   << (rows ? QStringLiteral("(%1 rows not stored)").arg(rows) : QString());
    PostCall(this, [this, why, rows] { emit Failed(why, rows); });
}
