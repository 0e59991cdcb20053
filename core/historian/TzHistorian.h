#pragma once

#include "core/port/TzWakeFd.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// dorvik.historian: the central server unreachable or refusing rows.
Q_DECLARE_LOGGING_CATEGORY(lcHistorian)

class TzSensorCollector;
class TzSensorDatabase;

// How the forwarding stands, as the main thread last heard it.
struct TzHistorianStatus {
    bool On = false;           // a server is set
    bool Connected = false;    // connected, the table there
    qint64 RowsWaiting = -1;   // stored locally, not yet on the server; -1: not known (no file)
    quint64 RowsForwarded = 0; // committed on the server since the program started
    QString LastError;         // the last failure, kept after recovery; empty: none yet
    QDateTime LastErrorAt;
    QString Target; // the server's URL without its password
    QString Poller; // this poller's name in the rows
};

// Forwards every row of the sensor store to a central PostgreSQL table, sensor_rows:
//   poller text, pack text, unix_time bigint, time timestamptz, field1 … field8 double precision,
//   primary key (poller, pack, unix_time)
// made when missing (a hypertable on `time` when the database has the TimescaleDB extension,
// whose unique keys must hold `time`: the key is then (poller, pack, unix_time, time)).
//
// The local file stays the source of truth. For each pack table the forwarder keeps a mark,
// the highest entity_id the server has committed, in the file's forward_mark table (written
// through the store's writer thread, TzSensorDatabase::StoreMarks). It reads the rows after
// the marks through a read connection of its own (WAL: the writer is never held up), sends
// up to BatchRows of them in one server transaction (COPY into a temporary table, then
// INSERT … ON CONFLICT DO NOTHING, so a batch sent again after a lost commit answer changes
// nothing), and moves the marks only after the commit. A failure closes the connection and
// the forwarder tries again after a back-off (1 s doubling to MaxBackoffMs).
//
// All of that runs on a thread of its own; the object itself, its status and its signal
// belong to the main thread. The store (and a collector followed) must outlive this object.
class TzHistorian : public QObject {
    Q_OBJECT
public:
    static constexpr int BatchRows = 5000;
    static constexpr int MaxBackoffMs = 30000;
    // Between looks for new rows once everything is forwarded.
    static constexpr int IdleMs = 1000;
    // Marks are written at most this often while a backlog drains (and whenever it is done).
    static constexpr int MarkEveryMs = 1000;

    explicit TzHistorian(TzSensorDatabase &store, QObject *parent = nullptr);
    // Stops the thread (at once: no wait on the server is left unfinished) and stores the marks
    // of what the server has committed.
    ~TzHistorian() override;

    // The server (a libpq URL; empty: no forwarding) and this poller's name (empty: the host
    // name). Takes effect at once: the connection is made again.
    void SetTarget(const QString &url, const QString &poller);
    // The store's file whose rows are forwarded (empty: none).
    void SetFile(const QString &file);
    // From now on the file is the collector's project's database (that of its store).
    void FollowCollector(TzSensorCollector &collector);
    QString Url() const { return fUrl; }

    // Forwards what the store's file holds now and waits for it, at most `ms` (a stopping
    // program hands on its last rows). True when nothing was left waiting (or there is no
    // file yet); false at once when not connected.
    bool Flush(int ms);

    const TzHistorianStatus &Status() const { return fStatus; }
    // The one forwarder of the program (the metrics read it); nullptr when there is none.
    static TzHistorian *Instance();

    static QString DefaultPoller();

signals:
    void StatusChanged();

private:
    struct Worker;
    struct Config {
        std::string Url;
        QString Poller, File;
        quint64 Generation = 0; // of the settings above: a change makes the connection again
        quint64 FlushAsked = 0;
        bool Stop = false;
    };
    void configure(const std::function<void(Config &)> &change);
    void run();
    Config snapshot();

    TzSensorDatabase &fStore;
    QString fUrl;
    TzHistorianStatus fStatus; // main thread
    std::mutex fLock;
    Config fConfig;         // under fLock
    quint64 fFlushDone = 0; // under fLock
    std::condition_variable fFlushed;
    TzWakeFd fWake;
    std::thread fThread;
};
