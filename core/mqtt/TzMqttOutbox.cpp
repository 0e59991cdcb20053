/*
 * Keeps outgoing broker messages in the SQLite table outbox, one row per message with an
 * increasing id, and falls back to an in-memory vector when the file cannot be opened or a write
 * fails; fCount tracks the rows in whichever store is active. Open merges anything noted in memory
 * before it ran, both messages and configs, into the file. Callers then add each message with Add,
 * read a batch beyond the last id sent with After, and call Remove once the broker acknowledges
 * it. A second table, configs, records each retained discovery topic and whether it is gone.
 */
#include "core/mqtt/TzMqttOutbox.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>

Q_LOGGING_CATEGORY(lcMqtt, "dorvik.mqtt", QtInfoMsg)

namespace {

// A statement that finalizes itself.
class Stmt {
public:
    // When preparing fails, fStmt stays null and operator bool reports it. Finalizing a null
    // statement does nothing.
    Stmt(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &fStmt, nullptr); }
    ~Stmt() { sqlite3_finalize(fStmt); }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;
    sqlite3_stmt *get() const { return fStmt; }
    explicit operator bool() const { return fStmt != nullptr; }

private:
    sqlite3_stmt *fStmt = nullptr;
};

} // namespace

TzMqttOutbox::~TzMqttOutbox() {
    if (fDb) sqlite3_close(fDb);
}

bool TzMqttOutbox::exec(const char *sql) {
    char *msg = nullptr;
    // sqlite3_exec fills msg on most errors; when it does not, the connection's last error text is
    // used instead.
    if (sqlite3_exec(fDb, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
    fError = QString::fromUtf8(msg ? msg : sqlite3_errmsg(fDb));
    sqlite3_free(msg);
    return false;
}

bool TzMqttOutbox::Open(const QString &fileName) {
    if (fDb) {
        sqlite3_close(fDb);
        fDb = nullptr;
    }
    // SQLite creates the file but not its folder, so the folder is made first.
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(fileName.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        fError =
            fileName + QStringLiteral(": ") + QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory");
        // sqlite3_open_v2 may hand back a handle even when it fails, and that handle must still be
        // closed. A null handle means it ran out of memory.
        sqlite3_close(db);
        return false;
    }
    fDb = db;
    // Another connection holding the lock is waited on for up to 2 s instead of failing at once
    // with SQLITE_BUSY.
    sqlite3_busy_timeout(fDb, 2000);
    // Any failure here closes the file again, so the outbox carries on in memory with the reason
    // in fError.
    if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=FULL") ||
        !exec("CREATE TABLE IF NOT EXISTS outbox(id INTEGER PRIMARY KEY AUTOINCREMENT, topic TEXT NOT NULL, "
              "payload BLOB NOT NULL)") ||
        !exec("CREATE TABLE IF NOT EXISTS configs(topic TEXT PRIMARY KEY, gone INTEGER NOT NULL)")) {
        fError = fileName + QStringLiteral(": ") + fError;
        sqlite3_close(fDb);
        fDb = nullptr;
        return false;
    }
    // Configs noted before the file could be opened join those on disk.
    std::map<QString, bool> noted;
    // fConfigs is rebuilt from the rows on disk. The states noted before opening are then applied
    // over them through setConfigs, which writes them to the file, one transaction for the kept
    // topics and one for the gone ones.
    noted.swap(fConfigs);
    Stmt configs(fDb, "SELECT topic, gone FROM configs");
    while (configs && sqlite3_step(configs.get()) == SQLITE_ROW)
        fConfigs[QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(configs.get(), 0)),
                                   sqlite3_column_bytes(configs.get(), 0))] =
            sqlite3_column_int(configs.get(), 1) != 0;
    for (const bool gone : {false, true}) {
        QStringList topics;
        for (const auto &[topic, isGone] : noted)
            if (isGone == gone) topics << topic;
        setConfigs(topics, gone);
    }
    Stmt count(fDb, "SELECT COUNT(*) FROM outbox");
    // A failed count query leaves the count at 0.
    fCount = count && sqlite3_step(count.get()) == SQLITE_ROW ? sqlite3_column_int(count.get(), 0) : 0;
    // Messages kept in memory before the file could be opened go behind those on disk.
    std::vector<Message> early;
    // Each early message gets a new id from AUTOINCREMENT, above every row already in the file, so
    // it is sent after those rows. Its id from memory is discarded.
    early.swap(fMemory);
    for (const Message &m : early)
        Add(m.Topic, m.Payload);
    // A file may hold more rows than the current limit; for example, with a limit of 10000, a file
    // of 10050 rows loses its 50 oldest.
    if (fCount > fLimit) dropOldest(fCount - fLimit);
    return true;
}

int64_t TzMqttOutbox::Add(const QString &topic, const QByteArray &payload) {
    int64_t id = 0;
    if (fDb) {
        Stmt ins(fDb, "INSERT INTO outbox(topic, payload) VALUES(?, ?)");
        const QByteArray t = topic.toUtf8();
        if (ins) {
            // SQLITE_TRANSIENT makes SQLite copy both buffers, since t and payload do not outlive
            // the statement.
            sqlite3_bind_text(ins.get(), 1, t.constData(), int(t.size()), SQLITE_TRANSIENT);
            sqlite3_bind_blob(ins.get(), 2, payload.constData(), int(payload.size()), SQLITE_TRANSIENT);
        }
        if (ins && sqlite3_step(ins.get()) == SQLITE_DONE) {
            // With AUTOINCREMENT, ids are never reused after deletes, so they keep rising across
            // runs.
            id = sqlite3_last_insert_rowid(fDb);
            ++fCount;
        } else {
            // The disk refuses (full, read-only): the message is not lost for this run.
            qCWarning(lcMqtt) << "outbox: cannot store a message:" << sqlite3_errmsg(fDb)
                              << "- keeping the outbox in memory from now on";
            // Every row still in the file is moved into memory with its id, so a caller's After
            // cursor stays valid. fNextId continues above the highest id, and the retry takes the
            // memory branch because fDb is now null.
            std::vector<Message> rest = After(0, fCount);
            sqlite3_close(fDb);
            fDb = nullptr;
            fMemory = std::move(rest);
            fNextId = fMemory.empty() ? 1 : fMemory.back().Id + 1;
            fCount = int(fMemory.size());
            return Add(topic, payload);
        }
    } else {
        id = fNextId++;
        fMemory.push_back({id, topic, payload});
        ++fCount;
    }
    if (fCount > fLimit) dropOldest(fCount - fLimit);
    return id;
}

// Deletes the n lowest ids, the oldest messages, and adjusts the count by the number actually
// removed.
void TzMqttOutbox::dropOldest(int n) {
    if (n <= 0) return;
    if (fDb) {
        Stmt del(fDb, "DELETE FROM outbox WHERE id IN (SELECT id FROM outbox ORDER BY id LIMIT ?)");
        if (!del) return;
        sqlite3_bind_int(del.get(), 1, n);
        if (sqlite3_step(del.get()) != SQLITE_DONE) return;
        // The rows really deleted replace n, so fCount and fDropped stay exact even if fewer rows
        // existed. When the step fails, nothing is counted.
        n = sqlite3_changes(fDb);
    } else {
        n = std::min(n, int(fMemory.size()));
        fMemory.erase(fMemory.begin(), fMemory.begin() + n);
    }
    fCount -= n;
    fDropped += uint64_t(n);
    qCWarning(lcMqtt).noquote() << QStringLiteral(
                                       "outbox full (%1 messages): the oldest %2 dropped, %3 in all")
                                       .arg(fLimit)
                                       .arg(n)
                                       .arg(fDropped);
}

std::vector<TzMqttOutbox::Message> TzMqttOutbox::After(int64_t after, int max) const {
    std::vector<Message> out;
    if (max <= 0) return out;
    // fMemory is in id order, because ids only grow as messages are pushed, so this scan yields
    // the oldest messages first.
    if (!fDb) {
        for (const Message &m : fMemory) {
            if (m.Id <= after) continue;
            out.push_back(m);
            if (int(out.size()) == max) break;
        }
        return out;
    }
    Stmt sel(fDb, "SELECT id, topic, payload FROM outbox WHERE id > ? ORDER BY id LIMIT ?");
    if (!sel) return out;
    sqlite3_bind_int64(sel.get(), 1, after);
    sqlite3_bind_int(sel.get(), 2, max);
    while (sqlite3_step(sel.get()) == SQLITE_ROW) {
        Message m;
        m.Id = sqlite3_column_int64(sel.get(), 0);
        // The text is fetched before its byte count, which is the order SQLite asks for.
        m.Topic = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(sel.get(), 1)),
                                    sqlite3_column_bytes(sel.get(), 1));
        m.Payload = QByteArray(static_cast<const char *>(sqlite3_column_blob(sel.get(), 2)),
                               sqlite3_column_bytes(sel.get(), 2));
        out.push_back(std::move(m));
    }
    return out;
}

// An unknown id changes nothing. On disk the count falls only when a row was actually deleted, so
// removing an id twice leaves it unchanged.
void TzMqttOutbox::Remove(int64_t id) {
    if (!fDb) {
        const auto it =
            std::find_if(fMemory.begin(), fMemory.end(), [id](const Message &m) { return m.Id == id; });
        if (it == fMemory.end()) return;
        fMemory.erase(it);
        --fCount;
        return;
    }
    Stmt del(fDb, "DELETE FROM outbox WHERE id = ?");
    if (!del) return;
    sqlite3_bind_int64(del.get(), 1, id);
    if (sqlite3_step(del.get()) == SQLITE_DONE && sqlite3_changes(fDb) > 0) --fCount;
}

void TzMqttOutbox::setConfigs(const QStringList &topics, bool gone) {
    QStringList changed;
    // Only topics whose state actually changes are collected; for example, KeepConfigs on a topic
    // that is already kept writes nothing.
    for (const QString &t : topics) {
        const auto it = fConfigs.find(t);
        if (it != fConfigs.end() && it->second == gone) continue;
        fConfigs[t] = gone;
        changed << t;
    }
    // Without a file, only the map records the states.
    if (!fDb || changed.isEmpty()) return;
    // One transaction: a device's configs are hundreds for a converter, one sync for all.
    exec("BEGIN");
    Stmt up(fDb, "INSERT OR REPLACE INTO configs(topic, gone) VALUES(?, ?)");
    bool ok = bool(up);
    for (const QString &t : std::as_const(changed)) {
        if (!ok) break;
        const QByteArray text = t.toUtf8();
        // The statement is reset before it is rebound for each topic. INSERT OR REPLACE overwrites
        // any earlier row for the same topic.
        sqlite3_reset(up.get());
        sqlite3_bind_text(up.get(), 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(up.get(), 2, gone ? 1 : 0);
        ok = sqlite3_step(up.get()) == SQLITE_DONE;
    }
    if (!ok) qCWarning(lcMqtt) << "outbox: cannot note the discovery configs:" << sqlite3_errmsg(fDb);
    // After a failed step the loop stops, and the COMMIT still keeps the rows written before it.
    exec("COMMIT");
}

void TzMqttOutbox::KeepConfigs(const QStringList &topics) {
    setConfigs(topics, false);
}

void TzMqttOutbox::ConfigsGone(const QStringList &topics) {
    setConfigs(topics, true);
}

void TzMqttOutbox::ConfigCleared(const QString &topic) {
    const auto it = fConfigs.find(topic);
    // Only a gone entry is forgotten; an unknown topic, or one that has been kept again, stays as
    // it is. The delete on disk carries the same gone = 1 condition.
    if (it == fConfigs.end() || !it->second) return;
    fConfigs.erase(it);
    if (!fDb) return;
    Stmt del(fDb, "DELETE FROM configs WHERE topic = ? AND gone = 1");
    const QByteArray t = topic.toUtf8();
    if (!del) return;
    sqlite3_bind_text(del.get(), 1, t.constData(), int(t.size()), SQLITE_TRANSIENT);
    sqlite3_step(del.get());
}
