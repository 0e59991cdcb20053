#pragma once

#include "core/project/TzProject.h"

#include <QString>

#include <functional>
#include <memory>

// Owns the one open project of the program. The project manager opens and closes projects
// through it; the project editor page observes it (fills its tree when a project opens,
// lets go of lines and devices before one closes). Main thread only.
class TzProjectHolder {
public:
    TzProjectHolder() = default;
    ~TzProjectHolder();
    TzProjectHolder(const TzProjectHolder &) = delete;
    TzProjectHolder &operator=(const TzProjectHolder &) = delete;

    // Closes the open project, then loads the file. On success the project's Path is the
    // file's folder, ProjectOptionsPath is <folder>/Options.xml and OnProjectOpened has
    // run; on failure nothing is open and LastError() says why.
    bool OpenProject(const QString &aFilename);
    // Runs OnProjectClosing, then stops and frees the project and clears ProjectOptionsPath.
    void CloseProject();

    TzProject *Project() const { return fProject.get(); }
    QString LastError() const { return fLastError; }

    std::function<void(TzProject *)> OnProjectOpened;
    // The project is still alive: drop every reference to its lines and devices here.
    std::function<void(TzProject *)> OnProjectClosing;

private:
    std::unique_ptr<TzProject> fProject;
    QString fLastError;
};
