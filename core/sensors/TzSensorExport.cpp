/*
 * Turns rows read from the sensor store into export text and files. CsvLine joins the time and
 * value texts into one line. MergeCsv reads the CSV already on disk, merges the new rows into it
 * by entity_id and rewrites it whole. WriteJson builds a fresh array from the given rows alone.
 * Both writers hand the finished bytes to SaveFileAtomic.
 */
#include "core/sensors/TzSensorExport.h"

#include "core/util/AtomicFile.h"

#include <QFile>
#include <QMap>

#include <nlohmann/json.hpp>

namespace TzSensorExport {

namespace {

QString valueText(const TzSensPackRec &row, int i) {
    // Two decimals in fixed form, so 3.5 gives "3.50". A NULL field gives an empty string, which
    // leaves two commas in a row in the CSV line.
    return row.FieldNull[size_t(i)] ? QString() : QString::number(double(row.Fields[size_t(i)]), 'f', 2);
}

} // namespace

QString RowTimeText(qint64 unixTime) {
    const QDateTime local = TzSensorDatabase::LocalTimeOf(unixTime);
    // The offset is in seconds. For example, -12600 gives 210 minutes and the text "-03:30".
    // std::abs keeps the hours and minutes positive, and the sign is written separately.
    const int offset = local.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss ")) + (offset < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString CsvLine(const TzSensPackRec &row) {
    QString line = RowTimeText(row.UnixTime) + u',' + QString::number(row.Entity_id);
    for (int i = 0; i < TzSensorDatabase::FieldCount; ++i)
        line += u',' + valueText(row, i);
    return line;
}

bool MergeCsv(const QString &file, const QList<TzSensPackRec> &rows, int &added, QString &error) {
    added = 0;
    QMap<quint32, QString> lines; // by entity_id
    QFile in(file);
    if (in.exists()) {
        if (!in.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("%1: %2").arg(file, in.errorString());
            return false;
        }
        for (const QByteArray &raw : in.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            bool ok = false;
            // The key is the second comma-separated field. The header's "entity_id" fails toUInt,
            // so the header is skipped. If two lines in the file share an id, the later one is
            // kept.
            const quint32 id = line.section(u',', 1, 1).toUInt(&ok);
            if (ok) lines.insert(id, line); // the header and blank lines are not rows
        }
    }
    for (const TzSensPackRec &r : rows)
        if (!lines.contains(r.Entity_id)) {
            lines.insert(r.Entity_id, CsvLine(r));
            ++added;
        }
    QByteArray text = CsvHeader.toUtf8() + '\n';
    // QMap iterates in key order, so the file comes out sorted by entity_id whatever order the
    // rows arrived in.
    for (const QString &l : std::as_const(lines))
        text += l.toUtf8() + '\n';
    return SaveFileAtomic(file, text, error, true);
}

bool WriteJson(const QString &file, const QList<TzSensPackRec> &rows, QString &error) {
    // ordered_json keeps keys in insertion order, so each object reads entity_id, unix_time, time,
    // then field1 to field8.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const TzSensPackRec &r : rows) {
        nlohmann::ordered_json j;
        j["entity_id"] = r.Entity_id;
        j["unix_time"] = r.UnixTime;
        j["time"] = RowTimeText(r.UnixTime).toStdString();
        for (int i = 0; i < TzSensorDatabase::FieldCount; ++i) {
            const std::string key = "field" + std::to_string(i + 1);
            if (r.FieldNull[size_t(i)])
                j[key] = nullptr;
            else
                // The float's shortest text, so that 1.1 is written as 1.1 and not 1.100000023841858.
                j[key] = QString::number(r.Fields[size_t(i)], 'g', 7).toDouble();
        }
        list.push_back(std::move(j));
    }
    const std::string text = list.dump(2) + "\n";
    return SaveFileAtomic(file, QByteArray(text.data(), qsizetype(text.size())), error, true);
}

} // namespace TzSensorExport
