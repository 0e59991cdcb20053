#pragma once

#include <QString>

// One known project, as the projects list keeps it.
struct TzProjectItem {
    QString Title;        // project name, shown in the list
    QString Timestamp;    // creation time as text
    QString Path;         // project folder
    QString ProjFilename; // project file (usually Path/Title.xml; an imported file keeps its name)
};

// The same entry: equal titles, and the same folder and file once both are normalised
// ("." and ".." segments, doubled and trailing "/" resolved).
bool SameProjectItem(const TzProjectItem &a, const TzProjectItem &b);
