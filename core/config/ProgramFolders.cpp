/*
 * Fills the shared folder strings from the XDG locations, each one built from the one before it,
 * and builds file paths from them. ResolveProgramFolders must run first, because the file
 * functions read DataDir and DefaultProjectPath as they are set.
 */
#include "core/config/ProgramFolders.h"

#include <QDir>
#include <QStandardPaths>

QString DataDir;
QString ProjectsDefaultDir;
QString ProjectsRootDir;
QString DefaultProjectPath;
QString ProjectOptionsPath;

bool ResolveProgramFolders(bool create) {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // cleanPath removes doubled and trailing separators, so exactly one "/" ends DataDir.
    DataDir = QDir::cleanPath(base + QStringLiteral("/Sabrel/Dorvik")) + u'/';
    ProjectsDefaultDir = DataDir + QStringLiteral("Projects/");
    ProjectsRootDir = ProjectsDefaultDir;
    DefaultProjectPath = ProjectsRootDir + DefaultProjectName;
    ProjectOptionsPath.clear();
    if (!create) return true;
    // If DataDir cannot be made, ProjectsDefaultDir is not attempted.
    return QDir().mkpath(DataDir) && QDir().mkpath(ProjectsDefaultDir);
}

QString ProgramOptionsFile() {
    return DataDir + OptionsFileName;
}

QString DefaultProjectFile() {
    return DefaultProjectPath + u'/' + DefaultProjectName + QStringLiteral(".xml");
}

QString ProgramStateDir() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored just as an empty one is.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return QDir::cleanPath(base + QStringLiteral("/dorvik")) + u'/';
}
