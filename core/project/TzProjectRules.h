#pragma once

#include <QString>

// Rules for the names and folders of projects. A project lives in the folder
// <root>/<name>, in the file <name>.xml.

// A name typed for a new project: not empty after trimming, and every character a Latin
// or Russian letter (ё and Ё included), a digit, "_" or "-". No blank, dot or "/".
bool IsValidProjectName(const QString &aName);

// A root folder typed for a new project, after trimming: not empty, no control
// characters, no ".." segment. Whether it is absolute is checked separately, so that a
// relative folder gets its own message.
bool IsValidRootFolder(const QString &aFolder);

// A title that may name a file in the project's folder (imported projects and the
// projects list): not empty after trimming, no "/", no "..", no control characters.
bool IsSafeProjectTitle(const QString &aTitle);

// A folder or file path with "." and ".." segments, doubled and trailing "/" resolved
// (symbolic links are not: the folder need not exist); paths of the projects list are
// compared in this form.
QString NormalizedProjectPath(const QString &path);
