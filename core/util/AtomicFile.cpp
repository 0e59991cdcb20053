#include "core/util/AtomicFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

bool SaveFileAtomic(const QString &fileName, const QByteArray &data, QString &error, bool makeFolder,
                    QFileDevice::Permissions permissions) {
    if (makeFolder && !QDir().mkpath(QFileInfo(fileName).absolutePath())) {
        error = QStringLiteral("%1: cannot create the folder").arg(fileName);
        return false;
    }
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly) || (permissions && !f.setPermissions(permissions)) ||
        f.write(data) != data.size() || !f.commit()) {
        error = QStringLiteral("%1: %2").arg(fileName, f.errorString());
        return false;
    }
    return true;
}
