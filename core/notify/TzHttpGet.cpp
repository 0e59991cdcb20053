/*
 * Runs one HTTP/1.1 GET over a raw QSslSocket and parses the answer by hand. Start defers
 * connectTo to the event loop. connectTo resets the per-answer state and opens a socket: directly,
 * to the proxy itself, or through Qt's HTTP proxy for TLS. onConnected writes the request, and
 * onReadyRead and onClosed feed parse, which reads the head, then a chunked, sized or
 * close-delimited body, and hands a whole answer to answerComplete. A redirect starts over in
 * connectTo on a new socket; every other end goes through fail or finish, which set fDone once and
 * emit Finished on a later event-loop turn.
 */
#include "core/notify/TzHttpGet.h"

#include <QNetworkProxy>
#include <QSslSocket>

namespace {

bool isHttps(const QUrl &url) {
    return url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0;
}

// The port given in the address, or the scheme's default: 443 for https, 80 for anything else.
int portOf(const QUrl &url) {
    return url.port(isHttps(url) ? 443 : 80);
}

// The Host header's value: the host (bracketed when it is an IPv6 address) and the port when
// it is not the scheme's own.
QByteArray hostHeader(const QUrl &url) {
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    if (host.contains(':')) host = '[' + host + ']';
    const int port = portOf(url);
    return port == (isHttps(url) ? 443 : 80) ? host : host + ':' + QByteArray::number(port);
}

// The value of the first header line whose name matches case-insensitively, trimmed, which also
// drops the '\r' left by splitting on '\n'. It is empty when the header is absent, so an empty
// header and a missing one look the same.
QByteArray headerValue(const QList<QByteArray> &lines, const QByteArray &name) {
    for (const QByteArray &l : lines) {
        const qsizetype colon = l.indexOf(':');
        if (colon > 0 && l.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return l.mid(colon + 1).trimmed();
    }
    return {};
}

} // namespace

TzHttpGet::TzHttpGet(const QUrl &url, const TzProxySettings &proxy, int connectTimeoutMs,
                     int transferTimeoutMs, QObject *parent)
    : QObject(parent), fUrl(url), fProxy(proxy), fConnectTimeoutMs(connectTimeoutMs),
      fTransferTimeoutMs(transferTimeoutMs) {
    // Both timers are one-shot and restarted by hand. The connect timer runs from each connectTo
    // until onConnected, and the transfer timer is restarted by every write and every read.
    fConnectTimer.setSingleShot(true);
    fTransferTimer.setSingleShot(true);
    connect(&fConnectTimer, &QTimer::timeout, this,
            [this] { fail(QStringLiteral("нет соединения за %1 с").arg(fConnectTimeoutMs / 1000)); });
    connect(&fTransferTimer, &QTimer::timeout, this,
            [this] { fail(QStringLiteral("нет ответа за %1 мс").arg(fTransferTimeoutMs)); });
}

TzHttpGet::~TzHttpGet() {
    if (fSocket) fSocket->abort();
}

void TzHttpGet::Start() {
    // Deferred so that Finished, even for an immediate failure, is never emitted before the caller
    // has returned from Start.
    QTimer::singleShot(0, this, [this] { connectTo(fUrl); });
}

void TzHttpGet::connectTo(const QUrl &url) {
    // A redirect's deferred call may arrive after the request has already ended.
    if (fDone) return;
    fUrl = url;
    if (fSocket) {
        // The old socket is cut off from this object first, so its closing cannot reach onClosed
        // or the error handler and end the new attempt.
        fSocket->disconnect(this);
        fSocket->abort();
        fSocket->deleteLater();
    }
    fIn.clear();
    fHeadRead = false;
    fStatus = 0;
    fLength = -1;
    fChunked = false;
    fBody.clear();
    fLocation.clear();
    fSent = false;

    fSocket = new QSslSocket(this);
    QSslSocket *s = fSocket;
    const bool tls = isHttps(url);
    const bool viaProxy = fProxy.ProxyUse && !fProxy.ProxyServer.isEmpty();
    // Only https uses Qt's proxy support (a CONNECT tunnel). Plain http connects to the proxy
    // itself below and sends an absolute-form request from onConnected.
    if (viaProxy && tls) {
        QNetworkProxy p(QNetworkProxy::HttpProxy, fProxy.ProxyServer, quint16(fProxy.ProxyPort));
        if (fProxy.BasicAuthentication) {
            p.setUser(fProxy.ProxyUsername);
            p.setPassword(fProxy.ProxyPassword);
        }
        s->setProxy(p);
    } else {
        s->setProxy(QNetworkProxy::NoProxy);
    }
    connect(s, &QSslSocket::readyRead, this, &TzHttpGet::onReadyRead);
    connect(s, &QSslSocket::disconnected, this, &TzHttpGet::onClosed);
    connect(s, &QSslSocket::bytesWritten, this, [this] { fTransferTimer.start(fTransferTimeoutMs); });
    // A closed connection is not an error in itself: with "Connection: close" it is how an answer
    // without length ends, so onClosed decides.
    connect(s, &QSslSocket::errorOccurred, this, [this, s](QAbstractSocket::SocketError e) {
        if (e == QAbstractSocket::RemoteHostClosedError)
            onClosed();
        else
            fail(s->errorString());
    });
    // Any certificate problem ends the request. Errors are never ignored, and only the first one
    // is named.
    connect(s, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
        fail(QStringLiteral("TLS: %1").arg(errors.value(0).errorString()));
    });
    // Started before connecting, so for https the time-out also covers the TLS handshake, which
    // ends with encrypted rather than connected.
    fConnectTimer.start(fConnectTimeoutMs);
    if (tls) {
        connect(s, &QSslSocket::encrypted, this, &TzHttpGet::onConnected);
        s->connectToHostEncrypted(url.host(), quint16(portOf(url)));
    } else {
        connect(s, &QSslSocket::connected, this, &TzHttpGet::onConnected);
        if (viaProxy)
            s->connectToHost(fProxy.ProxyServer, quint16(fProxy.ProxyPort));
        else
            s->connectToHost(url.host(), quint16(portOf(url)));
    }
}

void TzHttpGet::onConnected() {
    if (fDone || !fSocket) return;
    fConnectTimer.stop();
    const bool absoluteForm = fProxy.ProxyUse && !fProxy.ProxyServer.isEmpty() && !isHttps(fUrl);
    QByteArray target;
    if (absoluteForm) {
        target = fUrl.toEncoded(QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    } else {
        target = fUrl.path(QUrl::FullyEncoded).toUtf8();
        if (target.isEmpty()) target = "/";
        if (fUrl.hasQuery()) target += '?' + fUrl.query(QUrl::FullyEncoded).toUtf8();
    }
    QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: " + hostHeader(fUrl) +
                         "\r\nAccept-Charset: utf-8\r\nUser-Agent: Dorvik\r\nConnection: close\r\n";
    // For https the proxy credentials go through QNetworkProxy, so this header is written only
    // here; "user:pass" is sent in its Base64 form.
    if (absoluteForm && fProxy.BasicAuthentication)
        request += "Proxy-Authorization: Basic " +
                   (fProxy.ProxyUsername + u':' + fProxy.ProxyPassword).toUtf8().toBase64() + "\r\n";
    request += "\r\n";
    fSocket->write(request);
    fSent = true;
    fTransferTimer.start(fTransferTimeoutMs);
}

void TzHttpGet::onReadyRead() {
    if (fDone || !fSocket) return;
    // Any received byte restarts the transfer time-out.
    fTransferTimer.start(fTransferTimeoutMs);
    fIn += fSocket->readAll();
    if (parse(false)) finish();
}

void TzHttpGet::onClosed() {
    if (fDone || !fSocket) return;
    // Bytes still buffered when the connection closed may complete a close-delimited answer.
    if (fSocket->bytesAvailable() > 0) fIn += fSocket->readAll();
    if (parse(true)) {
        finish();
        return;
    }
    fail(fSent ? QStringLiteral("соединение закрыто без ответа")
               : QStringLiteral("соединение закрыто до запроса"));
}

bool TzHttpGet::parse(bool closed) {
    if (!fHeadRead) {
        for (;;) {
            const qsizetype end = fIn.indexOf("\r\n\r\n");
            if (end < 0) {
                // The head is not complete yet: wait for more, unless over 64 KB have come without
                // its blank line.
                if (fIn.size() > 64 * 1024) {
                    fail(QStringLiteral("заголовок ответа длиннее 64 КБ"));
                    return true;
                }
                return false;
            }
            const QList<QByteArray> lines = fIn.left(end).split('\n');
            const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
            bool numeric = false;
            fStatus = status.value(1).toInt(&numeric);
            // The status comes from the second word: "HTTP/1.1 200 OK" gives 200 and reason "OK".
            // A first line not starting with "HTTP/1.", or without a numeric code, fails.
            if (!lines.value(0).startsWith("HTTP/1.") || !numeric) {
                fail(QStringLiteral("ответ не HTTP"));
                return true;
            }
            fIn.remove(0, end + 4);
            // A 1xx answer such as 100 Continue carries no body. Its head is dropped, and the loop
            // looks for the next head in the bytes left.
            if (fStatus >= 100 && fStatus < 200) continue; // an interim answer
            fReason = QString::fromLatin1(lines.value(0).trimmed().split(' ').mid(2).join(' '));
            fLocation = headerValue(lines, "Location");
            fChunked = headerValue(lines, "Transfer-Encoding").toLower().contains("chunked");
            bool sized = false;
            const QByteArray length = headerValue(lines, "Content-Length");
            fLength = length.isEmpty() ? -1 : length.toLongLong(&sized);
            // A Content-Length that is not a non-negative number fails. When Transfer-Encoding
            // also says chunked, the chunked branch below wins.
            if (!length.isEmpty() && (!sized || fLength < 0)) {
                fail(QStringLiteral("неверная длина ответа"));
                return true;
            }
            fHeadRead = true;
            break;
        }
    }
    if (fChunked) {
        for (;;) {
            const qsizetype lineEnd = fIn.indexOf("\r\n");
            if (lineEnd < 0) return false;
            bool ok = false;
            // The chunk size is hexadecimal, before any ';' extension. With fIn
            // "5\r\nhello\r\n0\r\n\r\n": lineEnd is 1 and size is 5, so 1+2+5+2 = 10 bytes are
            // needed. "hello" is appended and those 10 bytes removed, then size 0 completes the
            // answer.
            const qint64 size = fIn.left(lineEnd).split(';').value(0).trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                fail(QStringLiteral("неверное деление ответа на части"));
                return true;
            }
            if (size == 0) return answerComplete(); // trailers are not needed
            if (fIn.size() < lineEnd + 2 + size + 2) return false;
            fBody += fIn.mid(lineEnd + 2, size);
            fIn.remove(0, lineEnd + 2 + size + 2);
            // Leaves the loop for the MaxBody check below as soon as the body passes the limit.
            if (fBody.size() > MaxBody) break;
        }
    } else {
        // Everything after the head belongs to the body. With Content-Length 5 and "hello world"
        // received, the body is cut to "hello" and the rest is discarded.
        fBody += fIn;
        fIn.clear();
        if (fLength >= 0 && fBody.size() >= fLength) {
            fBody.truncate(fLength);
            return answerComplete();
        }
    }
    // MaxBody is 8 << 20 bytes, so the message names 8.
    if (fBody.size() > MaxBody) {
        fail(QStringLiteral("ответ длиннее %1 МБ").arg(MaxBody >> 20));
        return true;
    }
    // Without length or chunks the answer ends with the connection.
    return closed && fLength < 0 && !fChunked ? answerComplete() : false;
}

// The whole answer is in: the request ends, or follows a redirect on a new connection.
bool TzHttpGet::answerComplete() {
    const bool redirect =
        fStatus == 301 || fStatus == 302 || fStatus == 303 || fStatus == 307 || fStatus == 308;
    if (redirect && !fLocation.isEmpty()) {
        const QUrl next = fUrl.resolved(QUrl::fromEncoded(fLocation));
        const QString scheme = next.scheme().toLower();
        // Counted before checking, so with MaxRedirects 5 the sixth redirect fails. A redirect
        // from https must stay https, while one from http may go to either scheme.
        if (++fRedirects > MaxRedirects)
            fail(QStringLiteral("больше %1 перенаправлений").arg(MaxRedirects));
        else if ((scheme != u"http" && scheme != u"https") || (isHttps(fUrl) && scheme != u"https"))
            fail(QStringLiteral("перенаправление на менее защищённый адрес"));
        else {
            fSocket->disconnect(this); // what it still says belongs to the answer just read
            fSocket->abort();
            // The new connection is opened on a later turn, outside the socket signal handler that
            // led here.
            QTimer::singleShot(0, this, [this, next] { connectTo(next); });
        }
        // True after a failure, in which case the caller's finish is a no-op. False while
        // following a redirect, so nothing ends the request now.
        return fDone;
    }
    // A redirect status without Location also reaches this check, so it fails like any status
    // outside 200–299.
    if (fStatus < 200 || fStatus > 299)
        fail(QStringLiteral("сервер ответил %1 %2").arg(fStatus).arg(fReason));
    return true;
}

void TzHttpGet::fail(const QString &text) {
    // The first error wins; later ones from timers or socket signals are ignored.
    if (fDone) return;
    fError = text;
    finish();
}

void TzHttpGet::finish() {
    if (fDone) return;
    fDone = true;
    fConnectTimer.stop();
    fTransferTimer.stop();
    // The socket is detached before abort so its closing signals do not come back into onClosed or
    // the error handler.
    if (fSocket) {
        fSocket->disconnect(this);
        fSocket->abort();
    }
    // Emitted from the event loop rather than from inside the socket or timer handler that ended
    // the request.
    QTimer::singleShot(0, this, &TzHttpGet::Finished);
}
