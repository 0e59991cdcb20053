#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcMqtt) // dorvik.mqtt: the broker connection, the outbox

struct sqlite3;

// Messages that must reach the broker (events, QoS 1) from the moment they are made until
// the broker acknowledged them: an SQLite file, one row per message, kept in the order they
// were added. A message is removed only once acknowledged, so the program may stop, crash
// or lose its broker at any point and sends what is left after its restart. Bounded: beyond
// `limit` rows the oldest go, and the number dropped is logged.
//
// SQLite rather than an appended file: rows leave from the front one by one as
// acknowledgements arrive, which a flat file can only do by rewriting itself; each insert
// and delete is its own committed transaction (WAL, synchronous=FULL), so a torn write
// never leaves a half message. Main thread only.
class TzMqttOutbox {
public:
    static constexpr int DefaultLimit = 10000;

    struct Message {
        int64_t Id = 0; // increasing in the order of Add
        QString Topic;
        QByteArray Payload;
    };

    explicit TzMqttOutbox(int limit = DefaultLimit) : fLimit(limit) {}
    ~TzMqttOutbox();
    TzMqttOutbox(const TzMqttOutbox &) = delete;
    TzMqttOutbox &operator=(const TzMqttOutbox &) = delete;

    // Opens (creating it and its folder) the file. False with the reason in Error(); the
    // outbox then keeps messages in memory only, for this run.
    bool Open(const QString &fileName);
    bool IsOnDisk() const { return fDb != nullptr; }
    QString Error() const { return fError; }

    // Appends a message, dropping the oldest beyond the limit. Its id.
    int64_t Add(const QString &topic, const QByteArray &payload);
    // Up to `max` messages with an id above `after`, oldest first.
    std::vector<Message> After(int64_t after, int max) const;
    // The message is acknowledged: it is gone for good.
    void Remove(int64_t id);

    int Count() const { return fCount; }
    // Messages dropped over the limit since the outbox was made.
    uint64_t Dropped() const { return fDropped; }

    // The retained Home Assistant configs the bridge published, kept beside the messages so
    // that configs of devices gone while the broker was away (or the program stopped) are
    // still cleared at the broker later. A config is "kept" once published and "gone" once
    // it is to be cleared, until the broker acknowledged the clearing (ConfigCleared). Each
    // call is one transaction.
    void KeepConfigs(const QStringList &topics);
    void ConfigsGone(const QStringList &topics);
    // Forgets a gone config (one kept again meanwhile stays).
    void ConfigCleared(const QString &topic);
    // Topic -> gone.
    const std::map<QString, bool> &Configs() const { return fConfigs; }

private:
    bool exec(const char *sql);
    void setConfigs(const QStringList &topics, bool gone);
    void dropOldest(int n);

    int fLimit;
    sqlite3 *fDb = nullptr;
    QString fError;
    int fCount = 0;
    uint64_t fDropped = 0;
    int64_t fNextId = 1;              // in memory when the file could not be opened
    std::vector<Message> fMemory;     // the same, without a file
    std::map<QString, bool> fConfigs; // the configs table, also without a file
};
