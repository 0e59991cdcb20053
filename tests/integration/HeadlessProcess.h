#pragma once

// `dorvik --headless` as a child process of a simulator-driven test.

#include <QProcess>
#include <QString>

// Starts the program on `project` with COM`com` mapped to the simulator's pty `link` and the
// command server on loopback port `http`; its data folder (port map, project list) is `data`.
// `extra`: further options. An environment the caller gave the process is the base (its own
// state folder, say), else the test's.
inline void StartHeadless(QProcess &dorvik, const QString &data, const QString &project, int com,
                          const QString &link, int http, const QStringList &extra = {}) {
    QProcessEnvironment env = dorvik.processEnvironment();
    if (env.isEmpty()) env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    env.remove(QStringLiteral("DORVIK_HTTP_TOKEN")); // a token the test does not give is none
    dorvik.setProcessEnvironment(env);
    dorvik.start(QStringLiteral(DORVIK_BIN),
                 QStringList{QStringLiteral("--headless"), QStringLiteral("--project"), project,
                             QStringLiteral("--port"), QStringLiteral("COM%1=%2").arg(com).arg(link),
                             QStringLiteral("--http-port"), QString::number(http),
                             QStringLiteral("--http-listen"), QStringLiteral("127.0.0.1")} +
                     extra);
}
