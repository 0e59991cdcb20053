#include "core/historian/TzHistorian.h"

#include "core/historian/TzPgLink.h"
#include "core/sensors/TzSensorCollector.h"
#include "core/sensors/TzSensorDatabase.h"
#include "core/sensors/TzSensorPack.h"
#include "core/util/TzHandOver.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QSysInfo>

#include <charconv>
#include <chrono>
#include <limits>
#include <map>
#include <poll.h>
#include <sqlite3.h>

Q_LOGGING_CATEGORY(lcHistorian, "dorvik.historian", QtWarningMsg)

namespace {

TzHistorian *gInstance = nullptr; // main thread

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const char *const FieldList = "field1, field2, field3, field4, field5, field6, field7, field8";

// A table of the store's form: entity_id, unix_time and the eight fields.
constexpr int StoreColumns = 2 + TzSensorDatabase::FieldCount;

void appendNumber(std::string &out, double v) {
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, v);
    out.append(text, r.ptr);
}

} // namespace

// What the forwarding thread owns: the read connection to the store's file, the marks, the
// server link.
struct TzHistorian::Worker {
    explicit Worker(int wakeFd) : Link(wakeFd) {}
    ~Worker() { CloseSource(); }

    TzPgLink Link;
    bool SchemaReady = false;
    sqlite3 *Source = nullptr;
    QString SourceFile;
    struct Pack {
        sqlite3_stmt *Read = nullptr, *Count = nullptr;
        qint64 Mark = 0;        // committed on the server
        qint64 StoredMark = -1; // handed to the store last
        bool Broken = false;    // not of the store's form: said once, skipped
    };
    std::map<QString, Pack> Packs; // by table name: forwarded in name order
    qint64 Waiting = -1;
    long long LastMarksMs = 0;
    // unix_time (local wall clock counted as UTC) to the real instant: the zone's offset of
    // the half hour last asked for.
    qint64 OffsetBucket = std::numeric_limits<qint64>::min(), Offset = 0;

    void CloseSource() {
        for (auto &[name, p] : Packs) {
            sqlite3_finalize(p.Read);
            sqlite3_finalize(p.Count);
        }
        Packs.clear();
        if (Source) sqlite3_close_v2(Source);
        Source = nullptr;
        SourceFile.clear();
        Waiting = -1;
    }

    QString SqliteError(const QString &what) const {
        return QStringLiteral("%1: %2: %3").arg(SourceFile, what, QString::fromUtf8(sqlite3_errmsg(Source)));
    }

    // Opens `file` for reading (when it is not open yet) and finds its pack tables and marks.
    bool OpenSource(const QString &file, QString &error) {
        if (Source && SourceFile == file) return true;
        CloseSource();
        if (!QFileInfo::exists(file)) {
            error = QStringLiteral("%1: no rows stored yet").arg(file);
            return false;
        }
        // Read and write, so that a file in WAL mode opens whether or not its -shm is there;
        // query_only keeps this connection from ever writing.
        if (sqlite3_open_v2(QFile::encodeName(file).constData(), &Source, SQLITE_OPEN_READWRITE, nullptr) !=
            SQLITE_OK) {
            SourceFile = file;
            error = SqliteError(QStringLiteral("open"));
            CloseSource();
            return false;
        }
        SourceFile = file;
        sqlite3_busy_timeout(Source, TzSensorDatabase::BusyTimeoutMs);
        sqlite3_exec(Source, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
        return true;
    }

    // Tables made since the last look join the list; the marks come from the file.
    bool FindPacks(QString &error) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(Source, "SELECT name FROM sqlite_master WHERE type='table'", -1, &s,
                               nullptr) != SQLITE_OK) {
            error = SqliteError(QStringLiteral("read"));
            return false;
        }
        QStringList added;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            const QString name = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
            if (TzSensorPack::IsValidApiKey(name) && !Packs.count(name)) {
                Packs[name];
                added << name;
            }
        }
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE) {
            error = SqliteError(QStringLiteral("read"));
            return false;
        }
        if (added.isEmpty()) return true;
        // The marks of the file (none before the first forwarding); never moved back.
        if (sqlite3_prepare_v2(Source, "SELECT pack, entity_id FROM forward_mark", -1, &s, nullptr) ==
            SQLITE_OK) {
            while (sqlite3_step(s) == SQLITE_ROW) {
                const QString name =
                    QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
                const auto it = Packs.find(name);
                if (it == Packs.end()) continue;
                it->second.Mark = std::max(it->second.Mark, qint64(sqlite3_column_int64(s, 1)));
                it->second.StoredMark = std::max(it->second.StoredMark, it->second.Mark);
            }
        }
        sqlite3_finalize(s);
        for (const QString &name : std::as_const(added)) {
            Pack &p = Packs[name];
            const QByteArray read =
                QStringLiteral("SELECT entity_id, unix_time, %1 FROM [%2] WHERE entity_id > ?1 "
                               "ORDER BY entity_id LIMIT ?2")
                    .arg(QLatin1StringView(FieldList), name)
                    .toUtf8();
            const QByteArray count =
                QStringLiteral("SELECT count(*) FROM [%1] WHERE entity_id > ?1").arg(name).toUtf8();
            if (sqlite3_prepare_v2(Source, read.constData(), -1, &p.Read, nullptr) != SQLITE_OK ||
                sqlite3_prepare_v2(Source, count.constData(), -1, &p.Count, nullptr) != SQLITE_OK) {
                qCWarning(lcHistorian).noquote()
                    << SqliteError(QStringLiteral("table %1 is not forwarded").arg(name));
                p.Broken = true;
            }
        }
        return true;
    }

    // Rows stored after the marks, in every pack table.
    bool CountWaiting(QString &error) {
        qint64 total = 0;
        for (auto &[name, p] : Packs) {
            if (p.Broken) continue;
            sqlite3_bind_int64(p.Count, 1, p.Mark);
            const int rc = sqlite3_step(p.Count);
            if (rc == SQLITE_ROW) total += sqlite3_column_int64(p.Count, 0);
            sqlite3_reset(p.Count);
            if (rc != SQLITE_ROW) {
                error = SqliteError(QStringLiteral("read"));
                return false;
            }
        }
        Waiting = total;
        return true;
    }

    qint64 RealTime(qint64 unixTime) {
        const qint64 bucket = unixTime / 1800;
        if (bucket != OffsetBucket) {
            OffsetBucket = bucket;
            const qint64 at = bucket * 1800;
            Offset = at - TzSensorDatabase::LocalTimeOf(at).toSecsSinceEpoch();
        }
        return unixTime - Offset;
    }

    // Up to BatchRows rows after the marks in the COPY text form (pack, unix_time, epoch
    // seconds, fields); `upTo` gets each pack's last entity_id read. Rows without a time
    // cannot be keyed on the server and are passed over.
    bool ReadBatch(std::string &copy, int &rows, std::map<QString, qint64> &upTo, QString &error) {
        rows = 0;
        for (auto &[name, p] : Packs) {
            if (p.Broken || rows >= BatchRows) continue;
            const std::string pack = name.toStdString();
            sqlite3_bind_int64(p.Read, 1, p.Mark);
            sqlite3_bind_int64(p.Read, 2, BatchRows - rows);
            int rc;
            while ((rc = sqlite3_step(p.Read)) == SQLITE_ROW) {
                upTo[name] = sqlite3_column_int64(p.Read, 0);
                if (sqlite3_column_type(p.Read, 1) == SQLITE_NULL) continue;
                const qint64 unixTime = sqlite3_column_int64(p.Read, 1);
                copy.append(pack).append("\t").append(std::to_string(unixTime)).append("\t");
                copy.append(std::to_string(RealTime(unixTime)));
                for (int i = 2; i < StoreColumns; ++i) {
                    copy += '\t';
                    if (sqlite3_column_type(p.Read, i) == SQLITE_NULL)
                        copy += "\\N";
                    else
                        appendNumber(copy, sqlite3_column_double(p.Read, i));
                }
                copy += '\n';
                ++rows;
            }
            sqlite3_reset(p.Read);
            if (rc != SQLITE_DONE) {
                error = SqliteError(QStringLiteral("read"));
                return false;
            }
        }
        return true;
    }

    // The table (and the temporary table batches go through), made when missing.
    bool EnsureSchema(QString &error) {
        if (SchemaReady) return true;
        std::vector<std::vector<std::string>> rows;
        if (!Link.Exec("SELECT 1 FROM pg_extension WHERE extname = 'timescaledb'", error, {}, &rows))
            return false;
        const bool timescale = !rows.empty();
        QString columns = QStringLiteral(
            "poller text NOT NULL, pack text NOT NULL, unix_time bigint NOT NULL, time timestamptz NOT NULL");
        for (int i = 1; i <= TzSensorDatabase::FieldCount; ++i)
            columns += QStringLiteral(", field%1 double precision").arg(i);
        columns += timescale ? QStringLiteral(", PRIMARY KEY (poller, pack, unix_time, time)")
                             : QStringLiteral(", PRIMARY KEY (poller, pack, unix_time)");
        // Pollers starting together would race in CREATE … IF NOT EXISTS: one at a time.
        const QByteArray create =
            QStringLiteral("CREATE TABLE IF NOT EXISTS sensor_rows (%1)").arg(columns).toUtf8();
        if (!Link.Exec("BEGIN", error) || !Link.Exec("SELECT pg_advisory_xact_lock(3847561029)", error) ||
            !Link.Exec(create.constData(), error) ||
            (!timescale &&
             !Link.Exec("CREATE INDEX IF NOT EXISTS sensor_rows_time ON sensor_rows (time)", error)) ||
            !Link.Exec("COMMIT", error))
            return false;
        if (timescale) {
            QString why;
            if (!Link.Exec("SELECT create_hypertable('sensor_rows', 'time', if_not_exists => TRUE)", why))
                qCWarning(lcHistorian).noquote()
                    << QStringLiteral("sensor_rows stays a plain table: %1").arg(why);
        }
        QString incoming = QStringLiteral(
            "CREATE TEMP TABLE IF NOT EXISTS incoming_rows (pack text, unix_time bigint, epoch bigint");
        for (int i = 1; i <= TzSensorDatabase::FieldCount; ++i)
            incoming += QStringLiteral(", field%1 double precision").arg(i);
        incoming += QStringLiteral(") ON COMMIT DELETE ROWS");
        if (!Link.Exec(incoming.toUtf8().constData(), error)) return false;
        SchemaReady = true;
        return true;
    }

    // One server transaction; false leaves the connection to be closed.
    bool Send(const std::string &copy, const std::string &poller, long long &inserted, QString &error) {
        static const QByteArray insert =
            QStringLiteral(
                "INSERT INTO sensor_rows (poller, pack, unix_time, time, %1) SELECT $1, pack, unix_time, "
                "to_timestamp(epoch), %1 FROM incoming_rows ON CONFLICT DO NOTHING")
                .arg(QLatin1StringView(FieldList))
                .toUtf8();
        return Link.Exec("BEGIN", error) && Link.Copy("COPY incoming_rows FROM STDIN", copy, error) &&
               Link.Exec(insert.constData(), error, {poller.c_str()}, nullptr, &inserted) &&
               Link.Exec("COMMIT", error);
    }

    // Marks committed on the server and not yet handed to the store.
    std::vector<std::pair<QString, qint64>> TakeMarks() {
        std::vector<std::pair<QString, qint64>> marks;
        for (auto &[name, p] : Packs)
            if (p.Mark > p.StoredMark) {
                marks.emplace_back(name, p.Mark);
                p.StoredMark = p.Mark;
            }
        return marks;
    }
};

TzHistorian::TzHistorian(TzSensorDatabase &store, QObject *parent) : QObject(parent), fStore(store) {
    gInstance = this;
    fStatus.Poller = DefaultPoller();
}

TzHistorian::~TzHistorian() {
    if (gInstance == this) gInstance = nullptr;
    configure([](Config &c) { c.Stop = true; });
    if (fThread.joinable()) fThread.join();
}

TzHistorian *TzHistorian::Instance() {
    return gInstance;
}

QString TzHistorian::DefaultPoller() {
    const QString host = QSysInfo::machineHostName();
    return host.isEmpty() ? QStringLiteral("dorvik") : host;
}

void TzHistorian::SetTarget(const QString &url, const QString &poller) {
    fUrl = url;
    fStatus = TzHistorianStatus();
    fStatus.On = !url.isEmpty();
    fStatus.Target = url.isEmpty() ? QString() : TzPgLink::SafeText(url);
    fStatus.Poller = poller.isEmpty() ? DefaultPoller() : poller;
    configure([&](Config &c) {
        c.Url = url.toStdString();
        c.Poller = fStatus.Poller;
    });
    if (!fThread.joinable() && !url.isEmpty()) fThread = std::thread([this] { run(); });
    emit StatusChanged();
}

void TzHistorian::FollowCollector(TzSensorCollector &collector) {
    const auto follow = [this, &collector] {
        SetFile(collector.Project() ? collector.SensorsFolder() + u'/' + TzSensorCollector::DatabaseFileName
                                    : QString());
    };
    follow();
    connect(&collector, &TzSensorCollector::PacksChanged, this, follow);
}

void TzHistorian::SetFile(const QString &file) {
    {
        std::lock_guard g(fLock);
        if (fConfig.File == file) return;
    }
    configure([&](Config &c) { c.File = file; });
}

void TzHistorian::configure(const std::function<void(Config &)> &change) {
    {
        std::lock_guard g(fLock);
        change(fConfig);
        ++fConfig.Generation;
    }
    fWake.Signal();
}

bool TzHistorian::Flush(int ms) {
    if (!fStatus.Connected) return false;
    std::unique_lock g(fLock);
    if (fConfig.Url.empty() || fConfig.File.isEmpty() || !fThread.joinable()) return false;
    const quint64 asked = ++fConfig.FlushAsked;
    g.unlock();
    fWake.Signal();
    g.lock();
    return fFlushed.wait_for(g, std::chrono::milliseconds(ms), [&] { return fFlushDone >= asked; });
}

TzHistorian::Config TzHistorian::snapshot() {
    std::lock_guard g(fLock);
    return fConfig;
}

void TzHistorian::run() {
    Worker w(fWake.Fd());
    quint64 generation = 0;
    int backoffMs = 0;
    quint64 forwarded = 0;
    TzHistorianStatus st;
    QString file;
    long long lastPostMs = 0;
    // The status to the main thread: at once when connection or error change, else at most
    // a few times a second.
    const auto publish = [&](bool now) {
        const long long t = nowMs();
        if (!now && t - lastPostMs < 250) return;
        lastPostMs = t;
        st.RowsWaiting = w.Waiting;
        st.RowsForwarded = forwarded;
        PostCall(this, [this, st] {
            const QString target = fStatus.Target;
            fStatus = st;
            fStatus.Target = target;
            emit StatusChanged();
        });
    };
    // Sleeps until woken (a change, the stop) or `ms` pass (-1: until woken).
    const auto sleep = [&](int ms) {
        pollfd p{fWake.Fd(), POLLIN, 0};
        ::poll(&p, 1, ms);
    };
    // A failure of the server or the connection: it is closed (a transaction left open is
    // rolled back by the server), said when new, and tried again after the back-off; a wake-up
    // (a change, the stop) is no failure.
    const auto giveUp = [&](const QString &why) {
        w.Link.Close();
        w.SchemaReady = false;
        if (fWake.IsSignalled()) return;
        if (st.Connected || why != st.LastError) qCWarning(lcHistorian).noquote() << why;
        st.Connected = false;
        st.LastError = why;
        st.LastErrorAt = QDateTime::currentDateTime();
        publish(true);
        backoffMs = std::min(MaxBackoffMs, backoffMs ? backoffMs * 2 : 1000);
        sleep(backoffMs);
    };
    // Everything the file holds is on the server (or there is no file): flushes asked are done.
    const auto flushed = [&](const Config &c) {
        {
            std::lock_guard g(fLock);
            fFlushDone = c.FlushAsked;
        }
        fFlushed.notify_all();
    };
    const auto storeMarks = [&](bool force) {
        if (!force && nowMs() - w.LastMarksMs < MarkEveryMs) return;
        w.LastMarksMs = nowMs();
        if (!w.SourceFile.isEmpty()) fStore.StoreMarks(w.SourceFile, w.TakeMarks());
    };
    for (;;) {
        fWake.Clear();
        const Config c = snapshot();
        if (c.Stop) break;
        if (c.Generation != generation) {
            generation = c.Generation;
            storeMarks(true);
            if (c.File != file) {
                w.CloseSource();
                file = c.File;
            }
            w.Link.Close();
            w.SchemaReady = false;
            backoffMs = 0;
            st = TzHistorianStatus();
            st.On = !c.Url.empty();
            st.Poller = c.Poller;
            publish(true);
        }
        if (c.Url.empty() || c.File.isEmpty()) {
            sleep(-1);
            continue;
        }
        QString error;
        if (!w.OpenSource(c.File, error) || !w.FindPacks(error) || !w.CountWaiting(error)) {
            if (!w.Source) flushed(c);
            publish(false);
            sleep(IdleMs);
            continue;
        }
        if (!w.Link.Connected()) {
            publish(true); // the rows waiting, before a connection that may take a while
            if (!w.Link.Connect(QString::fromStdString(c.Url), error) || !w.EnsureSchema(error)) {
                giveUp(error);
                continue;
            }
            st.Connected = true;
            qCInfo(lcHistorian).noquote()
                << QStringLiteral("connected to %1").arg(TzPgLink::SafeText(QString::fromStdString(c.Url)));
            publish(true);
        }
        std::string copy;
        int rows = 0;
        std::map<QString, qint64> upTo;
        if (!w.ReadBatch(copy, rows, upTo, error)) {
            qCWarning(lcHistorian).noquote() << error;
            sleep(IdleMs);
            continue;
        }
        long long inserted = 0;
        if (rows && !w.Send(copy, c.Poller.toStdString(), inserted, error)) {
            giveUp(error);
            continue;
        }
        backoffMs = 0;
        // Committed: the marks move.
        for (const auto &[name, id] : upTo)
            w.Packs[name].Mark = id;
        forwarded += quint64(rows);
        if (rows > inserted) qCInfo(lcHistorian) << rows - inserted << "rows were on the server already";
        if (upTo.empty()) {
            storeMarks(true);
            flushed(c);
            publish(false);
            sleep(IdleMs);
        } else {
            w.CountWaiting(error);
            storeMarks(false);
            publish(false);
        }
    }
    storeMarks(true);
}
