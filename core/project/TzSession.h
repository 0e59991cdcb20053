#pragma once

#include "core/config/TzFileLock.h"
#include "core/project/TzProject.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

// How starting one enabled line went.
struct TzLineStart {
    TzLine *Line = nullptr;
    bool Started = false;
    QString Why; // the port's reason when it did not start
};

// Starts every enabled line of the project and marks it working; stops them all and marks
// it configurable. The desktop program (through the editor) and the headless program share
// them.
std::vector<TzLineStart> StartProjectLines(TzProject &project);
void StopProjectLines(TzProject &project);

// The one open project of the program, the same for the desktop program and the headless
// one: opening a file (load, every device bound, the project folder and its options path
// set), starting and stopping its lines, closing it (every device unbound first). Parts
// that follow the open project (the project page, the command server, the sensor collector,
// the options) connect to ProjectOpened and ProjectClosing. Main thread only.
class TzSession : public QObject {
    Q_OBJECT
public:
    TzSession() = default;
    // Closes the open project (ProjectClosing is emitted).
    ~TzSession() override;

    // Closes the open project, then loads the file. On success the project's Path is the
    // file's folder, ProjectOptionsPath is <folder>/Options.xml and ProjectOpened has been
    // emitted; on failure nothing is open and LastError() says why. A project another copy
    // of the program has open (its lock file, ProjectLockFile) is refused: both would
    // rewrite the file on every change.
    bool OpenProject(const QString &aFilename);
    // Emits ProjectClosing, stops the lines, unbinds every device, frees the project and
    // clears ProjectOptionsPath.
    void CloseProject();

    TzProject *Project() const { return fProject.get(); }
    // <folder>/.<file name>.lock: held while a program has the project open.
    static QString ProjectLockFile(const QString &projectFile);
    QString LastError() const { return fLastError; }

    // StartProjectLines / StopProjectLines on the open project (nothing without one).
    std::vector<TzLineStart> StartPolling();
    void StopPolling();

signals:
    void ProjectOpened(TzProject *project);
    // The project is still whole: drop every reference to its lines and devices here.
    void ProjectClosing(TzProject *project);

private:
    std::unique_ptr<TzProject> fProject;
    std::unique_ptr<TzFileLock> fLock; // of the open project's file
    QString fLastError;
};
