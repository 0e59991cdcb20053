#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

// Writes the whole file so that readers see either the old or the new contents, never a
// part: a temporary beside it (".<name>.saving.<process id>.<random>"), then a rename. With
// `makeFolder` the file's folder is made first. Given `permissions`, the file has them from its
// first byte on (a file with a secret in it is never readable by others, not even for a
// moment); else a file that exists keeps its permissions. False with the reason in `error`
// ("<file>: why"). Removes the leftovers of saves that were killed first.
bool SaveFileAtomic(const QString &fileName, const QByteArray &data, QString &error, bool makeFolder = false,
                    QFileDevice::Permissions permissions = {});

// Removes the temporaries that saves of `fileName` left behind when their process was killed
// (our naming, and a process id that no longer runs). Loaders call it when they open a file.
void RemoveSaveLeftovers(const QString &fileName);
