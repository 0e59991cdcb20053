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

// Log lines are cut to this many characters: a file can hand the program texts of any length
// (a project title, a tag name), and one of them must not become a line of megabytes.
constexpr int MaxLogLine = 400;
// `text` as one log line: cut to MaxLogLine characters, saying how many were left out.
QString LogLine(const QString &text);
// Cuts every message of the program's log (Qt's categories, qWarning …) to a log line before
// the handler in place writes it. Once, at start-up.
void InstallLogLineLimit();
