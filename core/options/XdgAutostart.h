#pragma once

#include <QString>

// Starting the program with the desktop session: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/dorvik.desktop, ~/.config when the variable is unset) that runs
// `program --autorun`.
QString AutostartEntryPath();
// Whether the entry is there and runs this program.
bool AutostartEnabled(const QString &program);
// Writes or removes the entry. False when the file could not be written or removed.
bool SetAutostart(const QString &program, bool enabled);
