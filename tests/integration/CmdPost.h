#pragma once

// A request to the program's command server on loopback, as an outside client sends it.

#include <QByteArray>
#include <QJsonDocument>
#include <QProcess>
#include <QString>

// The command server's answer to a POSTed request, through curl; an empty document when no
// answer came within `seconds`.
inline QJsonDocument PostCommand(int port, const QByteArray &body, int seconds = 5) {
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-s"), QStringLiteral("--max-time"), QString::number(seconds),
                QStringLiteral("--data-binary"), QString::fromUtf8(body),
                QStringLiteral("http://127.0.0.1:%1/").arg(port)});
    if (!curl.waitForFinished(seconds * 1000 + 3000)) return {};
    return QJsonDocument::fromJson(curl.readAllStandardOutput());
}
