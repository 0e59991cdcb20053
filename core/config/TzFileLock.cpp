/*
 * Wraps a QLockFile that never expires by age, and after each failed TryLock records whether
 * another process holds the lock and which process it is.
 */
#include "core/config/TzFileLock.h"

#include <QLockFile>

TzFileLock::TzFileLock(const QString &lockFile)
    : fFileName(lockFile), fLock(std::make_unique<QLockFile>(lockFile)) {
    fLock->setStaleLockTime(0);
}

TzFileLock::~TzFileLock() = default;

bool TzFileLock::TryLock() {
    // Reset first, so a successful call leaves no owner or holder flag from an earlier failure.
    fOwnerPid = 0;
    fHeldByOther = false;
    if (fLock->tryLock(0)) return true;
    fHeldByOther = fLock->error() == QLockFile::LockFailedError;
    QString host, app;
    if (fHeldByOther) fLock->getLockInfo(&fOwnerPid, &host, &app);
    return false;
}
