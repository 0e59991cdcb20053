#pragma once

// The command server as a client outside the program sees it: requests POSTed through curl.

#include <QByteArray>
#include <QJsonDocument>
#include <QProcess>
#include <QString>

// The server's answer to a POSTed request on 127.0.0.1:`port`; a null document when curl
// got none within its time.
inline QJsonDocument PostCommand(int port, const QByteArray &body) {
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("5"),
                QStringLiteral("--data-binary"), QString::fromUtf8(body),
                QStringLiteral("http://127.0.0.1:%1/").arg(port)});
    if (!curl.waitForFinished(8000)) return {};
    return QJsonDocument::fromJson(curl.readAllStandardOutput());
}
