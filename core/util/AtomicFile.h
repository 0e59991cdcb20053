#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

// Writes the whole file so that readers see either the old or the new contents, never a
// part: a temporary beside it, then a rename. With `makeFolder` the file's folder is made
// first. Given `permissions`, the file has them from its first byte on (a file with a secret in
// it is never readable by others, not even for a moment). False with the reason in `error`
// ("<file>: why").
bool SaveFileAtomic(const QString &fileName, const QByteArray &data, QString &error, bool makeFolder = false,
                    QFileDevice::Permissions permissions = {});
