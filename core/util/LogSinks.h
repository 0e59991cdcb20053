#pragma once

#include <QLoggingCategory>
#include <QString>

// Diagnostic categories, written to stderr. Warnings print by default and are kept for
// failures that nothing else reports to the user (a caller that reports a failure itself
// leaves the category a trace); debug traces print only when enabled, e.g.
// QT_LOGGING_RULES="dorvik.*.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcPort)     // dorvik.port: serial ports, port map, port worker
Q_DECLARE_LOGGING_CATEGORY(lcEthernet) // dorvik.ethernet: the UDP converter transport
Q_DECLARE_LOGGING_CATEGORY(lcFinder)   // dorvik.finder: the device finder
Q_DECLARE_LOGGING_CATEGORY(lcEngine)   // dorvik.engine: line polling

// The trace sink of the converter transport; any thread.
class TLogFile {
public:
    static void WriteToLog(const QString &text);
};

// The device finder's sink for port and task errors; main thread. The colour is an
// ARGB value the desktop program may use to show the line.
void AddToTempLog(const QString &text, quint32 argb);
