#pragma once

#include <QString>

#include <memory>

class QLockFile;

// A lock file held for as long as the object holds it (QLockFile): one desktop program per
// data folder, one program per project file. A lock left by a process that is gone is taken
// over; a lock never goes stale by age, since the holder may run for months. Main thread
// only.
class TzFileLock {
public:
    explicit TzFileLock(const QString &lockFile);
    ~TzFileLock();
    TzFileLock(const TzFileLock &) = delete;
    TzFileLock &operator=(const TzFileLock &) = delete;

    // Takes the lock without waiting. False when another live process (or another lock
    // object of this one) holds it, or the file cannot be made; HeldByOther() says which.
    bool TryLock();
    // The holder's process id after a failed TryLock; 0 when unknown.
    qint64 OwnerPid() const { return fOwnerPid; }
    // False when the lock file could not be made at all (a folder without write access),
    // as opposed to being held by another process.
    bool HeldByOther() const { return fHeldByOther; }
    QString FileName() const { return fFileName; }

private:
    QString fFileName;
    std::unique_ptr<QLockFile> fLock;
    qint64 fOwnerPid = 0;
    bool fHeldByOther = false;
};
