#pragma once

#include <QString>

// The program's own folders, set up at start by ResolveProgramFolders() and shared by the
// project manager, the project editor and the options page. Main thread only. Folders end
// with "/".

// <XDG data home>/Sabrel/Dorvik/ (<XDG config home>/Sabrel/Dorvik/ when the system gives no
// data folder). Holds the program-wide options file with the list of projects.
extern QString DataDir;
// DataDir + "Projects/": where new projects go unless the operator picks another folder.
extern QString ProjectsDefaultDir;
// The folder new projects are created in: starts as ProjectsDefaultDir, may be changed
// while the program runs, and is not stored.
extern QString ProjectsRootDir;
// The folder of the default project: ProjectsRootDir + DefaultProjectName (no trailing "/").
extern QString DefaultProjectPath;
// The options file of the open project; set when a project opens, empty while none is.
extern QString ProjectOptionsPath;

inline const QString DefaultProjectName = QStringLiteral("default");
inline const QString OptionsFileName = QStringLiteral("Options.xml");

// Resolves the folders above from the XDG variables as they are now (ProjectOptionsPath
// is cleared) and, with `create`, creates DataDir and ProjectsDefaultDir with their
// parents. False when a folder could not be created.
bool ResolveProgramFolders(bool create = true);

// The program-wide options file: DataDir + OptionsFileName.
QString ProgramOptionsFile();
// The default project's file: DefaultProjectPath/default.xml.
QString DefaultProjectFile();

// Where the program keeps state it must find again after a restart but that is neither
// configuration nor data the user handles (the MQTT outbox): $XDG_STATE_HOME/dorvik/, by
// default ~/.local/state/dorvik/. Read from the environment at each call; not created.
QString ProgramStateDir();
