/*
 * Keeps a desktop-session autostart entry for a program: one function finds the entry file, one
 * tells whether it is there and runs the given program, and one writes or deletes it. Checking and
 * writing both build the Exec line with execLine. An entry written by SetAutostart for a program
 * path is therefore matched by AutostartEnabled for that same path.
 */
#include "core/options/XdgAutostart.h"

#include "core/util/AtomicFile.h"

#include <QDir>
#include <QFile>

namespace {

// The Exec line's program, quoted as the desktop entry format wants it.
QString execLine(const QString &program) {
    QString quoted = program;
    // Backslashes are escaped first, so the backslashes added for quotes, backticks and dollars
    // are not doubled; a"b becomes a\"b.
    quoted.replace(u'\\', QStringLiteral("\\\\"))
        .replace(u'"', QStringLiteral("\\\""))
        .replace(u'`', QStringLiteral("\\`"))
        .replace(u'$', QStringLiteral("\\$"));
    return QStringLiteral("Exec=\"%1\" --autorun").arg(quoted);
}

} // namespace

QString AutostartEntryPath() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored like an unset one.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/dorvik.desktop");
}

bool AutostartEnabled(const QString &program) {
    QFile f(AutostartEntryPath());
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    // Lines are compared whole, so an Exec line with other arguments or another program path
    // counts as disabled.
    return lines.contains(execLine(program)) && !lines.contains(QStringLiteral("Hidden=true"));
}

bool SetAutostart(const QString &program, bool enabled) {
    const QString path = AutostartEntryPath();
    // Disabling succeeds when there is no file to remove.
    if (!enabled) return !QFile::exists(path) || QFile::remove(path);
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Dorvik\n") +
                          execLine(program) +
                          QStringLiteral("\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    QString error;
    return SaveFileAtomic(path, entry.toUtf8(), error, true);
}
