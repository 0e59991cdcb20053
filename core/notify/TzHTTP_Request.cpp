/*
 * A single shared object that sends HTTP(S) GET notifications. It runs at most MaxInFlight
 * requests per queue key and holds the rest in a per-key queue of at most MaxQueued, dropping the
 * oldest beyond that. Each completion counts its outcome (for Telegram, or per address for plain
 * GETs), emits Finished, runs the caller's callback on success, and then starts the next waiting
 * request. A key's failure is logged and emitted once, until that key succeeds again.
 */
#include "core/notify/TzHTTP_Request.h"

#include "core/notify/TzHttpGet.h"

#include <QCoreApplication>
#include <QSslSocket>
#include <QUrl>

Q_LOGGING_CATEGORY(lcNotify, "dorvik.notify", QtWarningMsg)

namespace {

// Where a request goes, for logs and the status line: scheme, host and port only, since the
// path of a Telegram request carries the bot's token and the query the message.
QString shownAddress(const QUrl &url) {
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString();
}

} // namespace

TzProxySettings &GlobalProxySettings() {
    static TzProxySettings settings;
    return settings;
}

// The object lives on the heap and is deleted by a post routine, which runs when the application
// object is destroyed.
TzHTTP_Request &TzHTTP_Request::Instance() {
    // Freed with the application object, while the network stack is still there.
    static TzHTTP_Request *instance = nullptr;
    if (!instance) {
        instance = new TzHTTP_Request;
        qAddPostRoutine([] {
            delete instance;
            instance = nullptr;
        });
    }
    return *instance;
}

TzHTTP_Request::TzHTTP_Request() = default;

TzHTTP_Request::~TzHTTP_Request() = default;

void TzHTTP_Request::ReInitProxy(const TzProxySettings &aProxySettings) {
    fProxy = aProxySettings;
}

int TzHTTP_Request::InFlight() const {
    int n = 0;
    for (const auto &[key, target] : fTargets)
        n += target.InFlight;
    return n;
}

bool TzHTTP_Request::SendGetRequest(const QString &aRequest, const QString &aCode, const QString &queueKey,
                                    TzHttpCallback aCallback, QObject *owner) {
    const QString address = aRequest.trimmed();
    // An empty address is refused without any report.
    if (address.isEmpty()) return false;
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https")) {
        report(queueKey.isEmpty() ? address : queueKey,
               QStringLiteral("Отправка невозможна: адрес не http:// и не https://"));
        return false;
    }
    if (scheme == u"https" && !QSslSocket::supportsSsl()) {
        // A missing TLS backend is logged and emitted only once per run.
        if (!fTlsReported) {
            fTlsReported = true;
            qCWarning(lcNotify) << "no TLS backend: https requests are not sent";
            emit Failure(NoTlsText);
        }
        return false;
    }
    // Requests with no queue key are grouped by their address.
    const QString key = queueKey.isEmpty() ? address : queueKey;
    Pending p{address, aCode, fProxy, std::move(aCallback), owner, owner != nullptr};
    Target &t = fTargets[key];
    if (t.InFlight < MaxInFlight) {
        start(key, std::move(p));
        return true;
    }
    t.Waiting.push_back(std::move(p));
    // An overflow drops the oldest waiting request, counted as dropped in its outcomes.
    if (int(t.Waiting.size()) > MaxQueued) {
        if (TzNotifyOutcomes *o = outcomesOf(t.Waiting.front())) ++o->Dropped;
        t.Waiting.pop_front();
        // One line for a burst: the first drop, then every hundredth.
        if (t.Dropped++ % 100 == 0)
            qCWarning(lcNotify).noquote()
                << "target" << shownAddress(QUrl(address)) << "is too slow:" << t.Dropped
                << "waiting request(s) dropped, oldest first";
    }
    return true;
}

void TzHTTP_Request::start(const QString &key, Pending p) {
    // Indexing with operator[] recreates the target if it was erased after its last request.
    ++fTargets[key].InFlight;
    auto *get = new TzHttpGet(QUrl(p.Url), p.Proxy, ConnectTimeoutMs, fTransferTimeoutMs, this);
    // The Pending value moves into the connection, so its URL, code and callback are still there
    // when the request finishes.
    connect(get, &TzHttpGet::Finished, this, [this, key, get, p = std::move(p)] { finished(key, get, p); });
    get->Start();
}

void TzHTTP_Request::finished(const QString &key, TzHttpGet *get, const Pending &p) {
    // The request is deleted later, because this runs inside its own signal.
    get->deleteLater();
    const bool ok = get->Ok();
    const QString error = get->ErrorText();
    if (TzNotifyOutcomes *o = outcomesOf(p)) ++(ok ? o->Ok : o->Errors);
    emit Finished(p.Code, p.Url, ok, error);
    if (ok) {
        // A success clears the key's failing mark, so its next failure is reported again.
        fFailing.remove(key);
        // The callback runs only when no owner was given or the owner still tests true.
        if (p.Callback && (!p.HasOwner || p.Owner)) {
            TzCallbackInfo info;
            info.URL = p.Url;
            info.Code = p.Code;
            info.Answer = QString::fromUtf8(get->Body());
            p.Callback(info);
        }
    } else {
        report(key, QStringLiteral("Отправка на %1 не удалась: %2").arg(shownAddress(QUrl(p.Url)), error));
    }
    // The callback may have sent more; the target is looked up again.
    Target &t = fTargets[key];
    --t.InFlight;
    // A waiting request takes the freed slot. A target that is left idle is erased, which also
    // resets its drop count.
    if (!t.Waiting.empty()) {
        Pending next = std::move(t.Waiting.front());
        t.Waiting.pop_front();
        start(key, std::move(next));
    } else if (t.InFlight == 0) {
        fTargets.erase(key);
    }
}

void TzHTTP_Request::report(const QString &key, const QString &text) {
    // Each key is reported once, until finished clears it on a success.
    if (fFailing.contains(key)) return;
    fFailing.insert(key);
    qCWarning(lcNotify).noquote() << text;
    emit Failure(text);
}

TzNotifyOutcomes *TzHTTP_Request::outcomesOf(const Pending &p) {
    // All Telegram requests share one outcome entry, and plain GETs are counted per shown address.
    // Any other code is not counted.
    if (p.Code == TelegramCode) return &fOutcomes[QStringLiteral("telegram")];
    if (p.Code == HttpGetCode) return &fOutcomes[shownAddress(QUrl(p.Url))];
    return nullptr;
}
