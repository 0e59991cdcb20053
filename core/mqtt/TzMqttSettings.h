#pragma once

#include <QString>

// How the program reaches its MQTT broker: from --mqtt URL (or DORVIK_MQTT), --mqtt-ca and
// --mqtt-control.
struct TzMqttSettings {
    static constexpr int DefaultPort = 1883;
    static constexpr int DefaultTlsPort = 8883;

    QString Host;
    int Port = DefaultPort;
    QString User;     // empty: no user name is sent
    QString Password; // only with a user; never logged
    bool Tls = false; // mqtts://
    QString CaFile;   // with Tls: the CA bundle to trust; empty: the system's store
    // Every topic starts with it: the URL's path without its slashes at either end, by
    // default "dorvik/<host name>".
    QString Root;
    bool Control = false; // commands on <root>/<line>/<addr>/set are carried out

    bool IsSet() const { return !Host.isEmpty(); }
    // "mqtt[s]://host:port/root" for logs and the status bar: no user, no password.
    QString Display() const;

    // Reads mqtt://[user[:password]@]host[:port][/root] or mqtts://… into `out` (Control
    // and CaFile stay as they are). False with the reason in `error`; `out` is then
    // unchanged.
    static bool Parse(const QString &url, TzMqttSettings &out, QString &error);
    // The root when the URL gives none: "dorvik/" + the host name, with characters that
    // are not allowed in a topic level replaced.
    static QString DefaultRoot();
};
