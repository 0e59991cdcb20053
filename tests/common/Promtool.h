#pragma once

// promtool (Debian package prometheus) reading a metrics text. It is started with
// posix_spawn (ChildProcess), not fork, so that it can run beside the threads of the test
// under ThreadSanitizer.

#include "TestUtil.h"

#include <QStandardPaths>
#include <QTemporaryDir>

namespace testutil {

inline bool HavePromtool() {
    return !QStandardPaths::findExecutable(QStringLiteral("promtool")).isEmpty();
}

// What `promtool check metrics` says about `text`: empty when it passes.
inline QByteArray PromtoolProblems(const QByteArray &text) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("metrics.txt"));
    writeAll(file, text);
    ChildProcess p;
    // The file comes in as $0; the last line says how promtool ended.
    if (!p.Start(QStringLiteral("sh"),
                 {QStringLiteral("-c"),
                  QStringLiteral("promtool check metrics <\"$0\" 2>&1; echo \"exit $?\""), file},
                 ChildProcess::CaptureStdout))
        return "promtool did not start";
    QByteArray said;
    for (int i = 0; i < 1000; ++i) {
        const QByteArray line = p.ReadLine(10000);
        if (line.startsWith("exit ")) return line == "exit 0" && said.isEmpty() ? QByteArray() : said + line;
        if (!p.Running() && line.isEmpty()) break;
        said += line + '\n';
    }
    return said + "(no end)";
}

} // namespace testutil
