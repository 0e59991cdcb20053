/*
 * Maps COM numbers to Linux serial device paths, stored in the [Ports] section of an INI file and
 * extended by scanning device globs. Enumerate reloads the file, gives each newly found character
 * device the lowest free number, saves only when something was added, and returns the COM names.
 * PathFor resolves one number: overrides first, then the file. All state is guarded by one mutex,
 * and the *Locked helpers expect it to be held. Loading keeps the lines before and after [Ports]
 * and its comments, so a save writes them back.
 */
#include "core/port/TzPortMap.h"

#include "core/util/AtomicFile.h"
#include "core/util/LogSinks.h"

#include <QFile>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTextStream>

#include <algorithm>

#include <glob.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

constexpr int MaxComNumber = 255;
constexpr QLatin1String PortsSection("Ports");

// "COM12" → 12; 0 for anything else, including numbers outside 1..255.
int comNumberOf(QStringView key) {
    // \d{1,3} also accepts COM0 or COM999, and the range check below turns those into 0; the match
    // ignores case, so "com7" gives 7.
    static const QRegularExpression re(QStringLiteral("^COM(\\d{1,3})$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(key.toString());
    if (!m.hasMatch()) return 0;
    const int n = m.capturedView(1).toInt();
    return n >= 1 && n <= MaxComNumber ? n : 0;
}

// Names with numbers in them sort by value: ttyS2 before ttyS10.
bool naturalLess(const QString &a, const QString &b) {
    int i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // Runs of digits compare as numbers: for "ttyS2" against "ttyS10", after "ttyS" x=2 and
        // y=10, so the result is true. "01" and "1" count as equal, and the scan continues past
        // them.
        if (a[i].isDigit() && b[j].isDigit()) {
            int ie = i, je = j;
            while (ie < a.size() && a[ie].isDigit())
                ++ie;
            while (je < b.size() && b[je].isDigit())
                ++je;
            const qulonglong x = a.mid(i, ie - i).toULongLong();
            const qulonglong y = b.mid(j, je - j).toULongLong();
            if (x != y) return x < y;
            i = ie;
            j = je;
            continue;
        }
        // Other characters compare by their UTF-16 code unit.
        if (a[i] != b[j]) return a[i] < b[j];
        ++i;
        ++j;
    }
    // When one name is a prefix of the other, the one with fewer characters left sorts first;
    // equal names give false, as a strict ordering needs.
    return a.size() - i < b.size() - j;
}

QStringList expandGlob(const QString &pattern) {
    QStringList out;
    glob_t g{};
    // A pattern that matches nothing, or a failing glob, leaves the list empty.
    if (::glob(QFile::encodeName(pattern).constData(), 0, nullptr, &g) == 0) {
        for (size_t k = 0; k < g.gl_pathc; ++k)
            out << QFile::decodeName(g.gl_pathv[k]);
    }
    ::globfree(&g);
    // The sort fixes the order in which new devices of one pattern get their numbers, for example
    // ttyS2 before ttyS10.
    std::sort(out.begin(), out.end(), naturalLess);
    return out;
}

// The device number behind a path (symlinks followed); false unless it is a character device.
bool charDeviceOf(const QString &path, dev_t &id) {
    struct stat st {};
    // stat follows symlinks, so a /dev/serial/by-id link yields the device number of its tty
    // target.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    id = st.st_rdev;
    return true;
}

// The 8250 driver creates device nodes for every UART slot it was told about, present or
// not; sysfs reports the absent ones with UART type 0. Drivers without that attribute
// (USB adapters, modems) only create nodes for real devices.
bool isAbsentUart(dev_t id) {
    QFile f(QStringLiteral("/sys/dev/char/%1:%2/type").arg(major(id)).arg(minor(id)));
    // If the type attribute cannot be read, the device counts as present.
    if (!f.open(QIODevice::ReadOnly)) return false;
    return f.readAll().trimmed() == "0";
}

} // namespace

TzPortMap &TzPortMap::Instance() {
    static TzPortMap map;
    return map;
}

TzPortMap::TzPortMap()
    : fFileName(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                QStringLiteral("/Sabrel/Dorvik/serialports.ini")),
      // by-id first: those names survive re-plugging and renumbering by the kernel.
      fScanPatterns{QStringLiteral("/dev/serial/by-id/*"), QStringLiteral("/dev/ttyS*"),
                    QStringLiteral("/dev/ttyUSB*"), QStringLiteral("/dev/ttyACM*"),
                    QStringLiteral("/dev/ttyAMA*")} {}

// Drops every cached line of the old file, including the warned-line set, so the next load parses
// the new file from scratch; overrides and scan patterns are kept.
void TzPortMap::SetFileName(const QString &fileName) {
    QMutexLocker lock(&fMutex);
    fFileName = fileName;
    fSaved.clear();
    fHeadLines.clear();
    fPortsComments.clear();
    fTailLines.clear();
    fWarnedLines.clear();
}

QString TzPortMap::FileName() const {
    QMutexLocker lock(&fMutex);
    return fFileName;
}

void TzPortMap::SetScanPatterns(const QStringList &globs) {
    QMutexLocker lock(&fMutex);
    fScanPatterns = globs;
}

// " com3 = /dev/ttyUSB0" maps 3 to /dev/ttyUSB0. The call returns false when there is no '=', the
// number is bad or the path is empty; a later override of the same number replaces the earlier
// one.
bool TzPortMap::AddOverride(const QString &assignment) {
    const qsizetype eq = assignment.indexOf(QLatin1Char('='));
    if (eq < 0) return false;
    const int n = comNumberOf(QStringView(assignment).left(eq).trimmed());
    const QString path = assignment.mid(eq + 1).trimmed();
    if (n == 0 || path.isEmpty()) return false;
    QMutexLocker lock(&fMutex);
    fOverrides.insert(n, path);
    return true;
}

void TzPortMap::ClearOverrides() {
    QMutexLocker lock(&fMutex);
    fOverrides.clear();
}

// An override answers without touching the file; otherwise the file is read again on every call,
// and an unmapped number gives an empty string.
QString TzPortMap::PathFor(int comNumber) const {
    QMutexLocker lock(&fMutex);
    const auto o = fOverrides.constFind(comNumber);
    if (o != fOverrides.cend()) return o.value();
    loadLocked();
    return fSaved.value(comNumber);
}

void TzPortMap::loadLocked() const {
    RemoveSaveLeftovers(fFileName);
    QFile f(fFileName);
    // A missing file returns before the cache is replaced, so the earlier entries stay in effect.
    if (!f.exists()) return;
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCWarning(lcPort).noquote() << "cannot read the port map" << fFileName << ":" << f.errorString();
        return;
    }
    QMap<int, QString> ports;
    QStringList head, comments, tail;
    // Lines before the first [Ports] header go to the head; from the next section header on, lines
    // go to the tail.
    enum { Before, InPorts, After } where = Before;
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QString raw = in.readLine();
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            const QString section = line.mid(1, line.size() - 2).trimmed();
            if (section.compare(PortsSection, Qt::CaseInsensitive) == 0) {
                where = InPorts;
                continue;
            }
            // A header other than Ports met before [Ports] stays in the head.
            if (where == InPorts) where = After;
        }
        if (where == Before) {
            head << raw;
            continue;
        }
        if (where == After) {
            tail << raw;
            continue;
        }
        // Blank lines inside [Ports] are dropped, so they do not survive a save.
        if (line.isEmpty()) continue;
        if (line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))) {
            comments << raw;
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const int n = eq > 0 ? comNumberOf(QStringView(line).left(eq).trimmed()) : 0;
        const QString path = eq > 0 ? line.mid(eq + 1).trimmed() : QString();
        // Unparsable lines are kept as comments so a save preserves them; each distinct text is
        // warned about only once across loads.
        if (n == 0 || path.isEmpty()) {
            if (!fWarnedLines.contains(line)) {
                fWarnedLines.insert(line);
                qCWarning(lcPort).noquote() << fFileName << ": ignoring the line" << line;
            }
            comments << raw;
            continue;
        }
        // With a duplicate number the first line holds and the later one is skipped.
        if (ports.contains(n)) {
            // Dropped on the next save: kept, it could end up first and win.
            if (!fWarnedLines.contains(line)) {
                fWarnedLines.insert(line);
                qCWarning(lcPort).noquote()
                    << fFileName << ": COM" << n << "is given twice; the first one holds";
            }
            continue;
        }
        ports.insert(n, path);
    }
    // The cache is replaced only after the whole file has been parsed.
    fSaved = ports;
    fHeadLines = head;
    fPortsComments = comments;
    fTailLines = tail;
}

// Writes the head (or a default header when there is none), the [Ports] header, the kept comments,
// the entries in ascending COM order, and then the tail after a blank line.
bool TzPortMap::saveLocked() const {
    QByteArray text;
    QTextStream out(&text);
    QStringList head = fHeadLines;
    if (head.isEmpty())
        head << QStringLiteral("; Serial devices by COM number (COMn=device path). Numbers stay as they are;")
             << QStringLiteral("; a device found for the first time gets the next free number.");
    for (const QString &l : std::as_const(head))
        out << l << '\n';
    out << '[' << PortsSection << "]\n";
    for (const QString &l : std::as_const(fPortsComments))
        out << l << '\n';
    for (auto it = fSaved.cbegin(); it != fSaved.cend(); ++it)
        out << "COM" << it.key() << '=' << it.value() << '\n';
    if (!fTailLines.isEmpty()) {
        out << '\n';
        for (const QString &l : std::as_const(fTailLines))
            out << l << '\n';
    }
    out.flush();
    QString why;
    // On failure the new entries stay only in memory; Enumerate ignores the result.
    if (!SaveFileAtomic(fFileName, text, why, true)) {
        qCWarning(lcPort).noquote() << "cannot write the port map:" << why;
        return false;
    }
    // The default header is stored only once a write succeeds.
    fHeadLines = head;
    return true;
}

QStringList TzPortMap::Enumerate() {
    QMutexLocker lock(&fMutex);
    loadLocked();

    // A device counts as mapped when any mapped path leads to it, so that a by-id name and
    // its /dev/ttyUSBn target, or a device given as an override, get no second number.
    QSet<QString> knownPaths;
    QSet<dev_t> knownDevices;
    auto remember = [&](const QString &path) {
        knownPaths.insert(path);
        dev_t id;
        if (charDeviceOf(path, id)) knownDevices.insert(id);
    };
    for (const QString &p : std::as_const(fSaved))
        remember(p);
    for (const QString &p : std::as_const(fOverrides))
        remember(p);

    // Returns the lowest number used neither by saved entries nor by overrides, or 0 when all 255
    // are taken: saved {1,2,4} with override {3} gives 5.
    auto nextFree = [&]() {
        for (int n = 1; n <= MaxComNumber; ++n)
            if (!fSaved.contains(n) && !fOverrides.contains(n)) return n;
        return 0;
    };

    bool changed = false;
    for (const QString &pattern : std::as_const(fScanPatterns)) {
        for (const QString &path : expandGlob(pattern)) {
            dev_t id;
            // Skips a path already known, anything that is not a character device, and a device
            // already reached through another path. For example, a by-id link scanned first gets a
            // number, and its /dev/ttyUSB0 target is then skipped.
            if (knownPaths.contains(path) || !charDeviceOf(path, id) || knownDevices.contains(id)) continue;
            if (isAbsentUart(id)) continue;
            const int n = nextFree();
            if (n == 0) {
                qCWarning(lcPort).noquote() << "no free COM number left for" << path;
                continue;
            }
            qCDebug(lcPort).noquote() << "new serial device" << path << "is COM" << n;
            fSaved.insert(n, path);
            knownPaths.insert(path);
            knownDevices.insert(id);
            changed = true;
        }
    }
    // The file is written only when a new device was added.
    if (changed) saveLocked();

    // Numbers used only by overrides are listed too: saved {1,5} with override {3} gives COM1,
    // COM3, COM5.
    QList<int> numbers = fSaved.keys();
    for (auto it = fOverrides.cbegin(); it != fOverrides.cend(); ++it)
        if (!fSaved.contains(it.key())) numbers << it.key();
    std::sort(numbers.begin(), numbers.end());
    QStringList names;
    for (int n : std::as_const(numbers))
        names << QStringLiteral("COM%1").arg(n);
    return names;
}

// Appends to the list without clearing it; a null list is ignored.
void EnumComPorts(QStringList *aList) {
    if (!aList) return;
    aList->append(TzPortMap::Instance().Enumerate());
}
