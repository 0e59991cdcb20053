#pragma once

// The benchmarks' project of N serial lines, each with a Q500-GW 2.00 at address 1 and a
// T240-X4 at address 2 (both polled every second), the lines' COM ports mapped to the
// simulator's pseudo-terminals tty0.. in `dir`.

#include "core/port/TzPortMap.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

inline const char *const BenchQ500Guid = "BAB3EE7B-41AA-4C48-A780-500E3DFDA7A2";
inline const char *const BenchT240Guid = "501AA97A-6C8E-496B-A7CA-8B068DBDE92F";

// Writes the project into `dir` and maps COM firstCom.. to dir/tty0..; the file's path, or
// empty when it cannot be written. `converterEvents`: the converters' event logs are read.
inline QString WriteBenchProject(const QDir &dir, int lines, int firstCom, int baud, bool converterEvents) {
    QByteArray xml = "<?xml version=\"1.0\"?>\n<project><title>bench</title><lines>\n";
    for (int i = 0; i < lines; ++i) {
        const int com = firstCom + i;
        TzPortMap::Instance().AddOverride(
            QStringLiteral("COM%1=%2").arg(com).arg(dir.filePath(QStringLiteral("tty%1").arg(i))));
        xml += "<line enabled=\"1\" type=\"3\" com=\"" + QByteArray::number(com) + "\" baudrate=\"" +
               QByteArray::number(baud) + "\" format=\"8N1\">" +
               "<device enabled=\"1\" name=\"x\" addr=\"1\" freq=\"1000\" events=\"" +
               (converterEvents ? "1" : "0") + "\" guid=\"" + BenchQ500Guid + "\"/>" +
               "<device enabled=\"1\" name=\"x\" addr=\"2\" freq=\"1000\" events=\"0\" guid=\"" +
               BenchT240Guid + "\"/></line>\n";
    }
    xml += "</lines></project>\n";
    const QString file = dir.filePath(QStringLiteral("bench.xml"));
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(xml) != xml.size()) return {};
    return file;
}
