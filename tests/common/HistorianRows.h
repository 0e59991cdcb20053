/*
 * Reads one pack's rows from the local SQLite sensor file and from the server's sensor_rows table
 * in PostgreSQL into the same Row shape. compareRows then checks them field by field and checks
 * the server's time column against TzSensorDatabase::LocalTimeOf. Both readers sort by unix_time,
 * and compareRows pairs rows by position, so that order is what matches them. localMarks reads the
 * forward_mark table separately.
 */
#pragma once

// The rows of the sensor store and those of the central server's sensor_rows table, read
// for comparison: the forwarder tests.

#include "PgCluster.h"
#include "core/sensors/TzSensorDatabase.h"

#include <QFile>
#include <QStringList>
#include <QTest>

#include <array>
#include <map>
#include <optional>
#include <sqlite3.h>
#include <vector>

namespace testutil {

struct Row {
    qint64 UnixTime = 0;
    // Each field is empty where its column is NULL, so a NULL and a stored 0 compare unequal.
    std::array<std::optional<double>, 8> Fields;
};

// A pack table's rows, in time order.
inline std::vector<Row> localRows(const QString &file, const QString &pack) {
    std::vector<Row> rows;
    sqlite3 *db = nullptr;
    // Open and prepare results go unchecked; a missing file or table leaves s null, and the
    // function returns no rows.
    sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(
        db,
        QStringLiteral("SELECT unix_time, field1, field2, field3, field4, field5, field6, field7, "
                       "field8 FROM [%1] ORDER BY unix_time")
            .arg(pack)
            .toUtf8()
            .constData(),
        -1, &s, nullptr);
    while (s && sqlite3_step(s) == SQLITE_ROW) {
        Row r;
        r.UnixTime = sqlite3_column_int64(s, 0);
        for (int f = 0; f < 8; ++f)
            if (sqlite3_column_type(s, f + 1) != SQLITE_NULL)
                r.Fields[size_t(f)] = sqlite3_column_double(s, f + 1);
        rows.push_back(r);
    }
    sqlite3_finalize(s);
    sqlite3_close_v2(db);
    return rows;
}

// The marks the file keeps, by pack.
inline std::map<QString, qint64> localMarks(const QString &file) {
    std::map<QString, qint64> marks;
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db, "SELECT pack, entity_id FROM forward_mark", -1, &s, nullptr);
    // Should a pack appear twice, its last row read wins.
    while (s && sqlite3_step(s) == SQLITE_ROW)
        marks[QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)))] =
            sqlite3_column_int64(s, 1);
    sqlite3_finalize(s);
    sqlite3_close_v2(db);
    return marks;
}

// The server's rows of a poller's pack, with the epoch seconds of `time`.
inline std::vector<std::pair<Row, qint64>> serverRows(const PgCluster &pg, const QString &poller,
                                                      const QString &pack) {
    std::vector<std::pair<Row, qint64>> rows;
    // Columns: 0 is unix_time, 1 is the epoch seconds of time, and 2..9 are field1..field8, hence
    // the f + 2 offset below; poller and pack are spliced into quoted literals.
    const PgCluster::Result r = pg.Query(
        QStringLiteral("SELECT unix_time, extract(epoch FROM time)::bigint, field1, field2, field3, field4, "
                       "field5, field6, field7, field8 FROM sensor_rows WHERE poller = '%1' AND pack = '%2' "
                       "ORDER BY unix_time")
            .arg(poller, pack)
            .toStdString());
    for (size_t i = 0; i < r.Rows.size(); ++i) {
        Row row;
        row.UnixTime = std::atoll(r.Rows[i][0].c_str());
        for (int f = 0; f < 8; ++f)
            if (!r.Nulls[i][size_t(f + 2)])
                row.Fields[size_t(f)] = std::strtod(r.Rows[i][size_t(f + 2)].c_str(), nullptr);
        rows.emplace_back(row, std::atoll(r.Rows[i][1].c_str()));
    }
    return rows;
}

inline QString describe(const Row &r) {
    QStringList f;
    for (const auto &v : r.Fields)
        f << (v ? QString::number(*v, 'g', 17) : QStringLiteral("NULL"));
    return QStringLiteral("%1: %2").arg(r.UnixTime).arg(f.join(u' '));
}

// Every local row on the server exactly once, as stored; nothing else there.
inline void compareRows(const PgCluster &pg, const QString &file, const QString &poller,
                        const QString &pack) {
    const std::vector<Row> local = localRows(file, pack);
    const auto server = serverRows(pg, poller, pack);
    // Checking the count first means a mismatch ends the test before the loop could index past the
    // server's rows.
    QCOMPARE(server.size(), local.size());
    for (size_t i = 0; i < local.size(); ++i) {
        const Row &s = server[i].first;
        // Optional doubles compare exactly, and a NULL matches only a NULL.
        QVERIFY2(s.UnixTime == local[i].UnixTime && s.Fields == local[i].Fields,
                 qPrintable(QStringLiteral("local %1\nserver %2").arg(describe(local[i]), describe(s))));
        // The server's time column must hold the local time of the row's unix_time, in epoch
        // seconds.
        QCOMPARE(server[i].second, TzSensorDatabase::LocalTimeOf(local[i].UnixTime).toSecsSinceEpoch());
    }
}

} // namespace testutil
