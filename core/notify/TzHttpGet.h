#pragma once

#include "core/notify/TzProxySettings.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

class QSslSocket;

// One HTTP GET, sent exactly once: each request (and each redirect it follows) goes out on a
// connection of its own that closes after the answer, and a connection that fails or closes
// before the whole answer has come ends the request with an error; nothing is ever sent again
// behind the caller's back (a server may have acted on a request it did not answer). http://
// and https:// (TLS through the system's OpenSSL, verified against the system's CA store),
// directly or through an HTTP proxy (absolute-form requests for http://, a CONNECT tunnel for
// https://) with basic authentication when asked. Redirects are followed up to MaxRedirects,
// never from https:// to http://. Ends with an error when there is no connection within the
// connect time-out or no byte for the transfer time-out. Main thread (or any one thread).
class TzHttpGet : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxRedirects = 5;
    // The most of an answer's body that is kept; a longer one ends the request with an error.
    static constexpr qint64 MaxBody = qint64(8) << 20;

    TzHttpGet(const QUrl &url, const TzProxySettings &proxy, int connectTimeoutMs, int transferTimeoutMs,
              QObject *parent = nullptr);
    ~TzHttpGet() override;

    // Starts the request; Finished follows once, later (never from within Start).
    void Start();

    bool Ok() const { return fDone && fError.isEmpty(); }
    QString ErrorText() const { return fError; }
    const QByteArray &Body() const { return fBody; }

signals:
    void Finished();

private:
    void connectTo(const QUrl &url);
    void onConnected();
    void onReadyRead();
    void onClosed();
    void fail(const QString &text);
    void finish();
    // Parses what has arrived; true when the answer is complete (or failed).
    bool parse(bool closed);
    bool answerComplete();

    QUrl fUrl;
    const TzProxySettings fProxy;
    const int fConnectTimeoutMs;
    const int fTransferTimeoutMs;
    QPointer<QSslSocket> fSocket;
    QTimer fConnectTimer;
    QTimer fTransferTimer;
    int fRedirects = 0;
    bool fDone = false;
    bool fSent = false;
    QString fError; // empty: no failure

    // The answer being read.
    QByteArray fIn;
    bool fHeadRead = false;
    int fStatus = 0;
    QString fReason;
    QByteArray fLocation;
    qint64 fLength = -1; // Content-Length, -1: none
    bool fChunked = false;
    QByteArray fBody;
};
