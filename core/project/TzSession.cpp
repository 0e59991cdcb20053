/*
 * Owns the open project together with its lock file. OpenProject closes the current project, takes
 * the lock and loads the file, then loads the project options, and only then stores project and
 * lock and emits ProjectOpened. CloseProject emits ProjectClosing while the project is whole,
 * stops the lines, unbinds the devices, then frees the project before the lock. The free functions
 * start and stop the lines of any project.
 */
#include "core/project/TzSession.h"

#include "core/config/ProgramFolders.h"
#include "core/devices/TzDeviceBinder.h"
#include "core/options/TzOptions.h"

#include <QFileInfo>

std::vector<TzLineStart> StartProjectLines(TzProject &project) {
    std::vector<TzLineStart> started;
    for (const auto &l : project.Lines()) {
        if (!l->Enabled) continue;
        TzLineStart s;
        s.Line = l.get();
        s.Started = l->LineStart();
        // A line that did not start carries its port's error text.
        if (!s.Started) s.Why = l->FreePort()->OpenErrorText();
        started.push_back(s);
    }
    // Set working even when no line started.
    project.SetStatus(psWorking);
    return started;
}

void StopProjectLines(TzProject &project) {
    for (const auto &l : project.Lines())
        l->LineStop();
    project.SetStatus(psConfig);
}

TzSession::~TzSession() {
    CloseProject();
}

bool TzSession::OpenProject(const QString &aFilename) {
    CloseProject();
    fLastError.clear();
    const QFileInfo fi(aFilename);
    auto lock = std::make_unique<TzFileLock>(ProjectLockFile(fi.absoluteFilePath()));
    // A folder without write access gives no lock; such a project opens (it cannot be
    // saved either).
    if (!lock->TryLock() && lock->HeldByOther()) {
        fLastError = QStringLiteral("%1 is open in another copy of the program (process %2)")
                         .arg(fi.absoluteFilePath())
                         .arg(lock->OwnerPid());
        return false;
    }
    auto project = std::make_unique<TzProject>();
    // On failure the local project and lock are freed and the session stays closed, since
    // CloseProject already ran.
    if (!project->LoadFromXML(fi.absoluteFilePath())) {
        fLastError = project->LastError();
        return false;
    }
    project->Path = fi.absolutePath();
    ProjectOptionsPath = project->Path + u'/' + OptionsFileName;
    // A project without an options file starts from the defaults, not from the last project's.
    TzOptions::Instance().LoadProject(ProjectOptionsPath);
    fProject = std::move(project);
    fLock = std::move(lock);
    emit ProjectOpened(fProject.get());
    return true;
}

void TzSession::CloseProject() {
    if (!fProject) return;
    emit ProjectClosing(fProject.get());
    for (const auto &l : fProject->Lines())
        l->LineStop();
    // Every line stops before any device is unbound.
    for (const auto &l : fProject->Lines())
        for (const auto &d : l->DeviceList())
            TzDeviceBinder::Unbind(d.get());
    // The project is freed before the lock is let go, so another copy cannot take the lock while
    // this one still holds the project.
    fProject.reset();
    fLock.reset();
    ProjectOptionsPath.clear();
}

QString TzSession::ProjectLockFile(const QString &projectFile) {
    const QFileInfo fi(projectFile);
    // "/p/Pump/Pump.xml" gives "/p/Pump/.Pump.xml.lock".
    return fi.absolutePath() + QStringLiteral("/.") + fi.fileName() + QStringLiteral(".lock");
}

std::vector<TzLineStart> TzSession::StartPolling() {
    return fProject ? StartProjectLines(*fProject) : std::vector<TzLineStart>{};
}

void TzSession::StopPolling() {
    if (fProject) StopProjectLines(*fProject);
}
