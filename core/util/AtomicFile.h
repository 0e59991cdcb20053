#pragma once

#include <QByteArray>
#include <QString>

// Writes the whole file so that readers see either the old or the new contents, never a
// part: a temporary beside it, then a rename. With `makeFolder` the file's folder is made
// first. False with the reason in `error` ("<file>: why").
bool SaveFileAtomic(const QString &fileName, const QByteArray &data, QString &error, bool makeFolder = false);
