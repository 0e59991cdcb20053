#pragma once

// What every fuzz target shares: a quiet, once-made Qt core application, a scratch folder in
// memory with its file helpers, and a check that aborts (so that libFuzzer records the input)
// when a property fails.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace fuzzsupport {

// Parsers log what they refuse; at millions of inputs that is noise only.
inline void Quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// The application object (Qt resources, QObject use) and the quiet handler, made once.
inline void Init() {
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = [] {
        qInstallMessageHandler(Quiet);
        return new QCoreApplication(argc, argv);
    }();
    (void)app;
}

// A folder for the files a target writes: in memory when /dev/shm exists, removed at exit.
inline QString ScratchDir() {
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/dorvik-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/dorvik-fuzz-XXXXXX"));
    return dir.path();
}

// The bytes of a file; empty when it cannot be read.
inline QByteArray FileBytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A property of the code under test failed for this input.
[[noreturn]] inline void Fail(const char *what) {
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
}

// Writes a scratch file, replacing what it held.
inline void WriteFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        Fail("scratch file");
}

#define FUZZ_CHECK(cond)                                                                                     \
    do {                                                                                                     \
        if (!(cond)) fuzzsupport::Fail(#cond);                                                               \
    } while (0)

} // namespace fuzzsupport
