#pragma once

// The command server's answer to a POSTed request, through curl (a real HTTP client).

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

// An empty document when no answer came within `seconds`.
inline QJsonDocument CurlPost(int port, const QByteArray &body, int seconds = 5) {
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-s"), QStringLiteral("--max-time"), QString::number(seconds),
                QStringLiteral("--data-binary"), QString::fromUtf8(body),
                QStringLiteral("http://127.0.0.1:%1/").arg(port)});
    if (!curl.waitForFinished(seconds * 1000 + 3000)) return {};
    return QJsonDocument::fromJson(curl.readAllStandardOutput());
}

// The texts of an array member of a reply's object ("dout_list", ...).
inline QStringList JsonTexts(const QJsonObject &object, const char *key) {
    QStringList out;
    for (const QJsonValue &v : object.value(QLatin1String(key)).toArray())
        out << v.toString();
    return out;
}

// The device with `addr` in a "get_value" or "get_lines" reply (empty when there is none).
inline QJsonObject DeviceOfReply(const QJsonObject &reply, int addr) {
    for (const QJsonValue &l : reply.value(QStringLiteral("result")).toArray())
        for (const QJsonValue &d : l.toObject().value(QStringLiteral("device_list")).toArray())
            if (d.toObject().value(QStringLiteral("addr")).toString() == QString::number(addr))
                return d.toObject();
    return {};
}
