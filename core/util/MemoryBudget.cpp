#include "core/util/MemoryBudget.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <sys/resource.h>

#include <algorithm>

namespace {

// A "Name:   123 kB" field of /proc/meminfo or /proc/self/status, in bytes; -1 when absent.
qint64 kilobyteField(const QString &file, const QByteArray &name) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(name + ':')) {
            bool ok = false;
            const qint64 kb = line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong(&ok);
            return ok ? kb * 1024 : -1;
        }
    return -1;
}

qint64 numberIn(const QString &file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    bool ok = false;
    const qint64 n = f.readAll().trimmed().toLongLong(&ok); // "max" is no number: no limit
    return ok ? n : -1;
}

// What the limit `resource` leaves beside `used`; -1 without a limit.
qint64 limitLeft(int resource, qint64 used) {
    rlimit r{};
    if (::getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY || used < 0) return -1;
    return std::max<qint64>(0, qint64(r.rlim_cur) - used);
}

// The memory limit of this process's control group (cgroup v2) less what the group uses.
qint64 groupLeft() {
    QFile f(QStringLiteral("/proc/self/cgroup"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("0::")) {
            const QString dir = QStringLiteral("/sys/fs/cgroup") + QString::fromUtf8(line.mid(3).trimmed());
            const qint64 max = numberIn(dir + QStringLiteral("/memory.max"));
            const qint64 current = numberIn(dir + QStringLiteral("/memory.current"));
            return max < 0 || current < 0 ? -1 : std::max<qint64>(0, max - current);
        }
    return -1;
}

} // namespace

qint64 AvailableMemoryBytes() {
    const QString status = QStringLiteral("/proc/self/status");
    const QList<qint64> bounds{
        kilobyteField(QStringLiteral("/proc/meminfo"), "MemAvailable"),
        limitLeft(RLIMIT_AS, kilobyteField(status, "VmSize")),
        limitLeft(RLIMIT_DATA, kilobyteField(status, "VmData")),
        groupLeft(),
    };
    qint64 least = -1;
    for (qint64 b : bounds)
        if (b >= 0 && (least < 0 || b < least)) least = b;
    return least;
}
