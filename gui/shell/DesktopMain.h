#pragma once

#include <QString>

#include <memory>

class QCoreApplication;
class TzFileLock;

// What the command line asks of the desktop program.
struct DesktopOptions {
    // A project file to open at start instead of the project manager's choice (last
    // project, else the default project, else a new "default").
    QString ProjectFile;
    // Start polling once that project is open.
    bool StartPolling = false;
    // Started with the desktop session (--autorun): the project's autorun options apply.
    bool Autorun = false;
};

// The application object of the desktop program (a QApplication). main() creates it only
// when it runs the desktop program; the headless program creates a QCoreApplication and no
// widget at all.
std::unique_ptr<QCoreApplication> CreateDesktopApplication(int &argc, char **argv);

// One desktop program per data folder: the lock on <DataDir>/dorvik.lock (the folders are
// resolved first), held as long as the returned object lives. When another copy holds it,
// says so in a message box and on stderr and returns nothing: the caller starts nothing that
// could rewrite that copy's files (the project list, the window state, the autosaved
// project). Needs the QApplication of CreateDesktopApplication.
std::unique_ptr<TzFileLock> LockDesktopProgram();
QString DesktopLockFile();

// Runs the desktop program in the QApplication made by CreateDesktopApplication: resolves
// the program's folders, applies the style, shows the main window and runs the event loop.
// Port overrides (--port) and the device types are registered before the call.
// Returns the event loop's exit code (1 without a QApplication).
int RunDesktop(const DesktopOptions &options);
