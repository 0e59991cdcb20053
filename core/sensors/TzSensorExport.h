#pragma once

#include "core/sensors/TzSensorDatabase.h"

#include <QList>
#include <QString>

// Files a pack's stored rows are exported to, in the sensors folder: csv/<key>.csv and
// json/<key>.json. Both are written atomically; numbers use "." whatever the locale, and a
// NULL value is an empty CSV field or a JSON null.
namespace TzSensorExport {

inline const QString CsvHeader =
    QStringLiteral("time,entity_id,field1,field2,field3,field4,field5,field6,field7,field8");

// "2026-03-14 08:05:09 +03:00": the row's local time and the local offset from UTC then.
QString RowTimeText(qint64 unixTime);
// One CSV line of a row, without its end.
QString CsvLine(const TzSensPackRec &row);

// Adds the rows to the CSV file (made with its folder and header when missing). Rows already
// in the file (by entity_id) are not added again, so exporting a period twice, or periods
// that overlap, leaves each row once; the file stays ordered by entity_id. `added`: how many
// rows were new. False with the reason in `error`.
bool MergeCsv(const QString &file, const QList<TzSensPackRec> &rows, int &added, QString &error);
// Writes the rows as a JSON array (replacing the file): one object per row with "entity_id",
// "unix_time", "time" and "field1" to "field8".
bool WriteJson(const QString &file, const QList<TzSensPackRec> &rows, QString &error);

} // namespace TzSensorExport
