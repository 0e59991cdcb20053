#pragma once

#include "core/project/TzProjectItem.h"

#include <QString>

#include <vector>

// The projects list inside a program-wide options file:
//
//   <options>
//     <projects last="title" lastpath="folder">
//       <project title="..." timestamp="..." path="..." [file="..."]/>
//
// "file" is written only for a project whose file is not <path>/<title>.xml (an imported
// one): the bare file name when it lies in <path>, else its absolute path. "lastpath"
// tells apart projects of the same title in different folders.
//
// An entry that lacks "title", "timestamp" or "path", has an empty or unusable title
// (IsSafeProjectTitle), a path that is not absolute, or a broken
// "file" is damaged: it is skipped when reading, never matched when removing, and kept
// in the file as it is. The other sections of the file are kept as they are; a file whose
// root element is not "options" is never written. Every write replaces the file
// atomically. Main thread only.
class TzProjectListFile {
public:
    struct Contents {
        std::vector<TzProjectItem> Items; // good entries, in file order
        QString Last;                     // "last": the title of the project opened last
        QString LastPath;                 // "lastpath"; empty in files written without it
        int Damaged = 0;                  // entries skipped
    };

    explicit TzProjectListFile(const QString &optionsFile) : fFileName(optionsFile) {}

    QString FileName() const { return fFileName; }
    bool Exists() const;

    // Reads the list. A missing file gives an empty list and true. False when the file
    // cannot be read or is not an options file (out stays empty), and when damaged
    // entries were skipped (out holds the good ones).
    bool Load(Contents &out) const;
    // Appends an entry, creating the file (and its folder) when missing.
    bool Add(const TzProjectItem &item);
    // Stores the item as the last opened project; nothing when the file or its "projects"
    // element is missing.
    bool SetLast(const TzProjectItem &item);
    // Removes the first good entry that is the same project (SameProjectItem); false when
    // there is none or the file cannot be written.
    bool Remove(const TzProjectItem &item);

    QString LastError() const { return fLastError; }

private:
    bool fail(const QString &why) const;

    QString fFileName;
    mutable QString fLastError;
};
