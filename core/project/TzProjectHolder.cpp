/*
 * Opens and closes the one project held in a unique_ptr, keeping the command server's current
 * project and ProjectOptionsPath in step with it. OpenProject closes the old project first, so a
 * failed load leaves nothing open.
 */
#include "core/project/TzProjectHolder.h"

#include "core/cmdserver/CmdMethods.h"
#include "core/config/ProgramFolders.h"

#include <QFileInfo>

// No OnProjectClosing here: whoever set it may be gone already.
TzProjectHolder::~TzProjectHolder() {
    if (!fProject) return;
    // The command server is cleared only while it still points at this project, so a project
    // registered by other code is left alone.
    if (CmdProject() == fProject.get()) SetCmdProject(nullptr);
    fProject.reset();
    ProjectOptionsPath.clear();
}

bool TzProjectHolder::OpenProject(const QString &aFilename) {
    CloseProject();
    fLastError.clear();
    const QFileInfo fi(aFilename);
    auto project = std::make_unique<TzProject>();
    // The project is loaded into a local first and moved into fProject only on success, so
    // fProject stays empty when the file does not load.
    if (!project->LoadFromXML(fi.absoluteFilePath())) {
        fLastError = project->LastError();
        return false;
    }
    project->Path = fi.absolutePath();
    ProjectOptionsPath = project->Path + u'/' + OptionsFileName;
    fProject = std::move(project);
    SetCmdProject(fProject.get()); // the command server answers for the open project
    if (OnProjectOpened) OnProjectOpened(fProject.get());
    return true;
}

void TzProjectHolder::CloseProject() {
    if (!fProject) return;
    if (OnProjectClosing) OnProjectClosing(fProject.get());
    if (CmdProject() == fProject.get()) SetCmdProject(nullptr);
    fProject.reset();
    ProjectOptionsPath.clear();
}
