#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Text of a file another program wrote: UTF-8 (with or without a byte-order mark) when it is
// valid UTF-8, else Windows-1251, the code page such files come in.
QString DecodeUtf8OrCp1251(const QByteArray &bytes);
// The lines of such a file, line ends of any kind (CR LF, LF, CR) removed. False when the
// file cannot be read.
bool ReadTextLines(const QString &fileName, QStringList &lines);
