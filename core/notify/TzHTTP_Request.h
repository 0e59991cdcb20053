#pragma once

#include "core/notify/TzProxySettings.h"

#include <QHash>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>

class TzHttpGet;

Q_DECLARE_LOGGING_CATEGORY(lcNotify)

// What an answer handler receives: the request's address and tag text, and the answer body.
struct TzCallbackInfo {
    QString Msg;
    QString URL;
    QString Code;
    QString Answer;
    QString Status;
};
using TzHttpCallback = std::function<void(const TzCallbackInfo &)>;

// How the notifications sent to one target ended, since the program started. The target is
// named without secrets: "telegram" for the Bot API (its address holds the bot's token), the
// scheme, host and port for an HTTP-GET target.
struct TzNotifyOutcomes {
    uint64_t Ok = 0;
    uint64_t Errors = 0;  // finished with an error (no connection, time-out, HTTP error status)
    uint64_t Dropped = 0; // never sent: the target's queue was full
};

// The program's outgoing GET requests (Telegram and HTTP-GET targets) on one event loop, each
// sent exactly once (TzHttpGet): a request never blocks the caller, follows redirects to
// addresses no less safe, goes through the proxy given (with basic authentication when asked),
// speaks TLS through the system's OpenSSL, and ends with an error after 5 s without a
// connection or TransferTimeout() ms without data. Requests of one target (the queue key) run at most
// MaxInFlight at a time; the rest wait in order, and beyond MaxQueued the oldest waiting one is dropped and
// logged. Failures are logged and reported (Failure) once a target until it succeeds again; no box is ever
// shown. Program-wide, main thread only.
class TzHTTP_Request : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultTransferTimeoutMs = 30000;
    static constexpr int ConnectTimeoutMs = 5000;
    static constexpr int MaxInFlight = 2;
    static constexpr int MaxQueued = 32;
    // The codes of the requests that carry notifications, counted in NotificationOutcomes.
    static inline const QString TelegramCode = QStringLiteral("telegram");
    static inline const QString HttpGetCode = QStringLiteral("http-get");
    // Reported (once) when https:// cannot be sent: Qt found no TLS backend, which on Linux
    // means the system's OpenSSL library (libssl) is missing.
    static inline const QString NoTlsText =
        QStringLiteral("Не найдена библиотека OpenSSL системы (libssl): отправка по https невозможна");

    static TzHTTP_Request &Instance();
    ~TzHTTP_Request() override;

    // The proxy the next requests use; each request keeps the values it was started with.
    void ReInitProxy(const TzProxySettings &aProxySettings);
    const TzProxySettings &Proxy() const { return fProxy; }

    // Starts (or queues) a GET of `aRequest` for the target `queueKey` (the address itself when
    // empty). `aCallback`, when given, gets the answer of a successful request, unless `owner`
    // was given and is gone by then. False, with nothing started, for a blank address, one
    // that is not http:// or https://, or https:// without a TLS backend.
    bool SendGetRequest(const QString &aRequest, const QString &aCode, const QString &queueKey = {},
                        TzHttpCallback aCallback = {}, QObject *owner = nullptr);

    int TransferTimeout() const { return fTransferTimeoutMs; }
    void SetTransferTimeout(int ms) { fTransferTimeoutMs = ms; }
    // Requests started and not yet finished, of every target.
    int InFlight() const;
    // The notifications (requests of the codes "telegram" and "http-get") by target name.
    const std::map<QString, TzNotifyOutcomes> &NotificationOutcomes() const { return fOutcomes; }

signals:
    // A target's first failure after a success (or at all), for the status line.
    void Failure(const QString &text);
    // Every request's end: ok, or the reason it failed.
    void Finished(const QString &code, const QString &url, bool ok, const QString &error);

private:
    struct Pending {
        QString Url;
        QString Code;
        TzProxySettings Proxy;
        TzHttpCallback Callback;
        QPointer<QObject> Owner;
        bool HasOwner = false;
    };
    struct Target {
        int InFlight = 0;
        std::deque<Pending> Waiting;
        int Dropped = 0;
    };

    TzHTTP_Request();
    void start(const QString &key, Pending p);
    void finished(const QString &key, TzHttpGet *get, const Pending &p);
    void report(const QString &key, const QString &text);
    // The outcome record of a notification's target; nullptr for a request that is none.
    TzNotifyOutcomes *outcomesOf(const Pending &p);

    TzProxySettings fProxy;
    int fTransferTimeoutMs = DefaultTransferTimeoutMs;
    std::map<QString, Target> fTargets;
    QSet<QString> fFailing; // targets whose failure has been reported
    std::map<QString, TzNotifyOutcomes> fOutcomes;
    bool fTlsReported = false;
};
