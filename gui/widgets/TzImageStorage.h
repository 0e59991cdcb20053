#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

// The program's shared pictures, drawn in code (no picture files are carried): title-bar
// and menu images, tree pictures, tool-button pictures and the logo. Pictures are made on
// first use and kept. Main thread only (QPixmap).
namespace TzImageStorage {

// A square picture `size` pixels wide; a null pixmap for an unknown name.
QPixmap Picture(const QString &name, int size = 16);
QIcon Icon(const QString &name, int size = 16);
// A 16-pixel picture, or a null pixmap when there is no such picture.
inline QPixmap BmpByName16(const QString &name) {
    return Picture(name, 16);
}
// The program logo, `height` pixels high.
QPixmap Logo(int height = 64);
// The names Picture knows.
QStringList Names();

} // namespace TzImageStorage
