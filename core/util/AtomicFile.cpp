/*
 * Saves a file through a randomly named temporary in the same folder, synced to disk and then
 * renamed over the target. It also deletes temporaries left by killed saves. Leftover names carry
 * the saving process id, and RemoveSaveLeftovers checks that id before deleting, so saves still
 * running elsewhere keep their temporaries.
 */
#include "core/util/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

QString leftoverPrefix(const QFileInfo &target) {
    return u'.' + target.fileName() + QStringLiteral(".saving.");
}

bool processRuns(qint64 pid) {
    // Signal 0 only tests existence; EPERM means the process exists under another user. Ids above
    // INT_MAX cannot be a pid_t.
    return pid > 0 && pid <= INT_MAX && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

} // namespace

void RemoveSaveLeftovers(const QString &fileName) {
    const QFileInfo target(fileName);
    const QDir dir = target.absoluteDir();
    const QString prefix = leftoverPrefix(target);
    // Only "<pid>.<8 lower-case hex digits>" after the prefix matches, the form SaveFileAtomic
    // writes; other files with the prefix stay.
    static const QRegularExpression tail(QStringLiteral("^(\\d+)\\.[0-9a-f]{8}$"));
    const QStringList candidates =
        dir.entryList({prefix + u'*'}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : candidates) {
        const QRegularExpressionMatch m = tail.match(QStringView(name).mid(prefix.size()));
        if (!m.hasMatch()) continue;
        const qint64 pid = m.captured(1).toLongLong();
        // A save of this process, or of another one that still runs, may be under way.
        if (pid == ::getpid() || processRuns(pid)) continue;
        QFile::remove(dir.filePath(name));
    }
}

bool SaveFileAtomic(const QString &fileName, const QByteArray &data, QString &error, bool makeFolder,
                    QFileDevice::Permissions permissions) {
    const QFileInfo target(fileName);
    if (makeFolder && !QDir().mkpath(target.absolutePath())) {
        error = QStringLiteral("%1: cannot create the folder").arg(fileName);
        return false;
    }
    RemoveSaveLeftovers(fileName);
    if (!permissions && target.exists()) permissions = QFile::permissions(fileName);
    const QString stem =
        target.absoluteDir().filePath(leftoverPrefix(target)) + QString::number(::getpid()) + u'.';
    QFile f;
    // NewOnly refuses an existing name; an OpenError tries another random suffix, up to eight
    // times, and any other error stops at once.
    for (int attempt = 0; attempt < 8 && !f.isOpen(); ++attempt) {
        f.setFileName(
            stem + QStringLiteral("%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly) && f.error() != QFileDevice::OpenError) break;
    }
    const bool created = f.isOpen();
    auto failed = [&](const QString &why) {
        error = QStringLiteral("%1: %2").arg(fileName, why);
        f.close();
        // The temporary is removed only if this call created it.
        if (created) QFile::remove(f.fileName());
        return false;
    };
    if (!created) return failed(f.errorString());
    // Permissions are set before any data is written.
    if (permissions && !f.setPermissions(permissions)) return failed(f.errorString());
    if (f.write(data) != data.size() || !f.flush()) return failed(f.errorString());
    // The data reaches the disk before the rename makes it visible under the target name.
    if (::fdatasync(f.handle()) != 0) return failed(QString::fromLocal8Bit(std::strerror(errno)));
    f.close();
    if (f.error() != QFileDevice::NoError) return failed(f.errorString());
    if (::rename(QFile::encodeName(f.fileName()).constData(), QFile::encodeName(fileName).constData()) != 0)
        return failed(QString::fromLocal8Bit(std::strerror(errno)));
    return true;
}
