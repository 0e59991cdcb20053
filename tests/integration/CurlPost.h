#pragma once

// The command server's answer to a POSTed request, through curl (a real HTTP client).

#include <QJsonDocument>
#include <QProcess>

inline QJsonDocument CurlPost(int port, const QByteArray &body) {
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("5"),
                QStringLiteral("--data-binary"), QString::fromUtf8(body),
                QStringLiteral("http://127.0.0.1:%1/").arg(port)});
    if (!curl.waitForFinished(8000)) return {};
    return QJsonDocument::fromJson(curl.readAllStandardOutput());
}
