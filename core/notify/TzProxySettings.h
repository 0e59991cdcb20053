#pragma once

#include <QString>

// How outgoing requests reach the network. Without ProxyUse they go out directly whatever the
// other fields hold; BasicAuthentication sends the user name and password when the proxy asks.
struct TzProxySettings {
    bool ProxyUse = false;
    bool BasicAuthentication = false;
    QString ProxyServer;
    int ProxyPort = 0;
    QString ProxyUsername;
    QString ProxyPassword;

    bool operator==(const TzProxySettings &) const = default;
};

// The program-wide settings every send uses: filled from the open project's options, read by
// the web senders just before each send. Main thread only.
TzProxySettings &GlobalProxySettings();
