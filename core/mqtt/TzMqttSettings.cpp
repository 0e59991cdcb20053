#include "core/mqtt/TzMqttSettings.h"

#include <QSysInfo>
#include <QUrl>

namespace {

// '+' and '#' are wildcards, NUL is refused by brokers: none may stand in a topic we publish.
bool topicSafe(const QString &text) {
    return !text.contains(u'+') && !text.contains(u'#') && !text.contains(QChar(0));
}

} // namespace

QString TzMqttSettings::Display() const {
    // The user name and password are left out, so the text can go to logs.
    return QStringLiteral("%1://%2:%3/%4").arg(Tls ? u"mqtts" : u"mqtt", Host).arg(Port).arg(Root);
}

QString TzMqttSettings::DefaultRoot() {
    QString host = QSysInfo::machineHostName();
    for (QChar &c : host)
        if (c == u'/' || c == u'+' || c == u'#' || c.unicode() < 0x20) c = u'_';
    return QStringLiteral("dorvik/") + (host.isEmpty() ? QStringLiteral("localhost") : host);
}

bool TzMqttSettings::Parse(const QString &url, TzMqttSettings &out, QString &error) {
    const QUrl u(url.trimmed(), QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || (scheme != u"mqtt" && scheme != u"mqtts")) {
        error = QStringLiteral("expected mqtt://[user[:password]@]host[:port][/root] or mqtts://…");
        return false;
    }
    if (u.host().isEmpty()) {
        error = QStringLiteral("the URL names no host");
        return false;
    }
    if (u.hasQuery() || u.hasFragment()) {
        error = QStringLiteral("the URL may not have a query or a fragment");
        return false;
    }
    // The work is done on a copy, so Control and CaFile carry over and out is untouched on every
    // error path.
    TzMqttSettings s = out;
    s.Tls = scheme == u"mqtts";
    s.Host = u.host();
    s.Port = u.port(s.Tls ? DefaultTlsPort : DefaultPort);
    if (s.Port < 1) {
        error = QStringLiteral("the port must be from 1 to 65535");
        return false;
    }
    s.User = u.userName(QUrl::FullyDecoded);
    s.Password = u.password(QUrl::FullyDecoded);
    if (s.User.isEmpty() && !s.Password.isEmpty()) {
        error = QStringLiteral("a password needs a user name");
        return false;
    }
    // Slashes are trimmed only at the ends, so "/a/b/" becomes "a/b". A bare "/" leaves nothing
    // and falls back to the default root.
    QString root = u.path(QUrl::FullyDecoded);
    while (root.startsWith(u'/'))
        root.remove(0, 1);
    while (root.endsWith(u'/'))
        root.chop(1);
    if (root.isEmpty()) root = DefaultRoot();
    if (!topicSafe(root)) {
        error = QStringLiteral("the root topic may not contain '+' or '#'");
        return false;
    }
    s.Root = root;
    out = s;
    return true;
}
