#pragma once

#include <QDateTime>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// dorvik.sensors: rows not stored, configuration problems.
Q_DECLARE_LOGGING_CATEGORY(lcSensors)

// One field of a stored row.
struct TzSensRec {
    bool IsNull = true;
    float Value = 0;
};
using TzSensRow = std::array<TzSensRec, 8>;

// One row for the table of a pack.
struct TzSensQueuedRow {
    QString Table; // the pack's API key
    qint64 UnixTime = 0;
    TzSensRow Row{};
};

// One stored row as a read delivers it. A NULL field reads as 0 in Fields and is marked in
// FieldNull. RecIndex counts from 1 up to RecCount, the number of rows the read found.
struct TzSensPackRec {
    QString Session_ID;
    QString ApiKey;
    QString Timestamp; // left empty: UnixTime carries the time
    qint64 UnixTime = 0;
    quint32 Entity_id = 0;
    std::array<float, 8> Fields{};
    quint32 RecCount = 0;
    quint32 RecIndex = 0;
    std::array<bool, 8> FieldNull{};
};

// Called on the main thread with a read's rows, in order, a batch at a time. Every read
// calls back at least once, and exactly one call has `last` set (with no rows when the
// table does not exist, the range is empty, the read failed or was cancelled).
using TzSensReadProc = std::function<void(const QList<TzSensPackRec> &rows, bool last)>;

// The sensor store: one SQLite file, one table per pack named after its API key, one row
// per pack and collection cycle. Every statement runs on one writer thread that owns the
// connection and takes its work from a FIFO queue, so rows reach the file in the order they
// were queued and no two connections of the program compete for the file's lock. Rows
// queued together (a collection cycle) are written in one transaction, and so are rows
// waiting one after another. The queue is bounded (MaxQueuedRows): when the file falls that
// far behind, new rows are refused and counted as failed rather than piling up in memory,
// and what is queued can always be stored within a few seconds of a stop. The file runs in
// WAL mode with synchronous=FULL: a row reported committed survives a crash of the program
// and of the machine. Another process holding the lock is waited for (BusyTimeoutMs, then
// retried); a row that still cannot be stored is reported (Failed), never dropped in silence.
//
// Times are "unix_time" as the file has always held them: the local wall-clock time counted
// as if it were UTC, in whole seconds.
//
// AddPack, Select, CancelReads, Sync and the counters may be called from any thread; the
// signals and the read callbacks arrive on the thread the object lives on (the main thread).
class TzSensorDatabase : public QObject {
    Q_OBJECT
public:
    static constexpr int BusyTimeoutMs = 5000;
    static constexpr int BusyRetries = 3;
    static constexpr int ReadBatchRows = 500;
    // Rows of tasks merged into one transaction; a task's own rows are never split.
    static constexpr int MaxRowsPerTransaction = 1000;
    // Rows queued and not yet stored. Each insert into a table of its own costs a scan of the
    // AUTOINCREMENT bookkeeping (sqlite_sequence, one row per table), so a cycle over P packs
    // costs about P * P / 2 row visits: the bound is a few cycles of the largest pack list
    // the collector takes (TzSensorCollector::MaxPacks).
    static constexpr int MaxQueuedRows = 5000;
    static constexpr int FieldCount = 8;

    explicit TzSensorDatabase(QObject *parent = nullptr);
    // Stores every row still queued, then closes the file and ends the writer thread.
    ~TzSensorDatabase() override;

    // The SQL texts, exactly as the file's tables have always been made and read. The table
    // name must be a valid API key (TzSensorPack::IsValidApiKey); it is always quoted.
    static QString CreateTableSql(const QString &table);
    static QString InsertSql(const QString &table);
    static QString SelectSql(const QString &table, qint64 from, qint64 to);
    static const char *const TableExistsSql;

    // The forwarding marks: per pack table, the highest entity_id a forwarder has handed on
    // (core/historian). Kept in the same file as the rows; the name is no API key, so no pack
    // can take it.
    static const char *const MarkTable;
    static const char *const CreateMarkTableSql;

    static qint64 UnixTimeOf(const QDateTime &time);
    static QDateTime LocalTimeOf(qint64 unixTime);

    // Opens `file` for the rows queued from now on (the folder and an empty file are made
    // when missing); rows queued before still go to the file that was set then. Empty:
    // closes the file. Opening errors are reported through Failed.
    void SetDBFile(const QString &file);
    QString DBFile() const;

    // Queues one row for the pack's table (made on first use). The row's sequence number
    // (from 1, in queue order), or 0 when refused (as AddRows).
    quint64 AddPack(const QString &apiKey, qint64 unixTime, const TzSensRow &row);
    // Queues rows to be stored in one transaction. The sequence number of the last (rows
    // are numbered from 1 in queue order), or 0 when refused: a table name is not a valid API
    // key, no file is set, or the queue would hold more than MaxQueuedRows rows. Rows refused
    // for a full queue count as failed and are reported (Failed, the log) when the refusals
    // begin.
    quint64 AddRows(std::vector<TzSensQueuedRow> rows);
    // Queues a read of the table's rows with from <= unix_time <= to.
    void Select(const QString &table, const QString &sessionId, qint64 from, qint64 to, TzSensReadProc proc);
    // The read that runs stops before its next row, and reads still queued are skipped;
    // each still makes its one `last` call.
    void CancelReads();
    // Queues marks (pack table, entity_id) for `file`, written by the writer thread in a
    // transaction of their own after the rows queued before; a mark never moves back. When the
    // file is not the one open for rows, the writer opens it for the marks alone (an existing
    // file only). A failure is logged and leaves the marks where they were.
    void StoreMarks(const QString &file, std::vector<std::pair<QString, qint64>> marks);
    // Returns once everything queued before the call has run.
    void Sync();

    // The highest sequence number such that every row up to it has been committed or
    // reported failed.
    quint64 DoneSeq() const { return fDoneSeq.load(); }
    quint64 RowsCommitted() const { return fRowsCommitted.load(); }
    quint64 RowsFailed() const { return fRowsFailed.load(); }
    // The same counts over every database object of the program since it started (the
    // metrics' counters: a project closed and opened again does not set them back).
    static quint64 TotalRowsCommitted() { return gTotalCommitted.load(); }
    static quint64 TotalRowsFailed() { return gTotalFailed.load(); }

signals:
    // Every row up to `seq` has been committed (or reported failed).
    void Committed(quint64 seq);
    // `rows` rows were not stored (0: an open or read failed); `why` names the file and the
    // SQLite error.
    void Failed(const QString &why, int rows);

private:
    struct Task;
    struct Connection;
    void run();
    void runInserts(std::deque<Task> &batch);
    void runSelect(Task &task);
    void runOpen(const QString &file);
    void runMarks(Task &task);
    void reportFailure(const QString &why, int rows);

    mutable std::mutex fLock;
    std::condition_variable fWake;
    std::deque<Task> fQueue;
    bool fStopping = false;
    quint64 fNextSeq = 1;
    int fQueuedRows = 0;    // rows of queued and running insert tasks
    bool fRefusing = false; // the last AddRows was refused for a full queue
    quint64 fRefused = 0;   // rows refused since the refusals began
    QString fFile;          // the file set last
    std::atomic<quint64> fDoneSeq{0}, fRowsCommitted{0}, fRowsFailed{0};
    std::atomic<quint64> fReadGeneration{0};
    static inline std::atomic<quint64> gTotalCommitted{0}, gTotalFailed{0};
    std::unique_ptr<Connection> fDb; // writer thread only
    std::thread fThread;
};
