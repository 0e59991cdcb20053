#pragma once

#include <QString>
#include <QStringList>

struct HeadlessOptions {
    QString ProjectFile;
    int SummarySeconds = 10; // period of the quality summary on stderr; 0: none
    static constexpr int MaxSummarySeconds = 86400; // a day; keeps the period in int ms
};

class UnixSignals;

// Loads the project, starts its enabled lines and runs until SIGINT/SIGTERM; then stops
// the lines and joins their workers. `unixSignals` is installed by the caller before anything
// else starts, so that a signal during start-up waits for an orderly stop. Returns the process
// exit code (2: the project could not be opened).
int RunHeadless(const HeadlessOptions &options, UnixSignals &unixSignals);
