/*
 * Runs one libmosquitto connection from the Qt event loop. Start records the settings and calls
 * connectNow, which looks the host up through QHostInfo unless it is a literal address, builds a
 * fresh library object, and attaches read and write socket notifiers and a one-second housekeeping
 * timer. The library's callbacks only append Happened records. settle runs after each library
 * call, drains those records and turns them into signals. Every failure goes through drop, which
 * releases the socket and the object and can schedule a retry. Stop publishes one last retained
 * message and runs the loop in place until the broker acknowledges it or the wait runs out.
 */
#include "core/mqtt/TzMqttClient.h"

#include "core/mqtt/TzMqttOutbox.h" // lcMqtt

#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QSocketNotifier>

#include <mosquitto.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace {

// The library's global init runs once per process, however many clients are constructed.
void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// The library's error in words; a failed TLS handshake names what is usually wrong, since
// the library says no more than that it failed.
QString errorText(int rc, const TzMqttSettings &settings) {
    // MOSQ_ERR_ERRNO means the cause is in errno, so the system's message is more useful than the
    // library's generic text.
    if (rc == MOSQ_ERR_ERRNO) return QString::fromLocal8Bit(strerror(errno));
    QString text = QString::fromUtf8(mosquitto_strerror(rc));
    if (rc == MOSQ_ERR_TLS) {
        // The period is removed so that the hint joins the library's text as one sentence ending
        // in a question.
        if (text.endsWith(u'.')) text.chop(1);
        text += QStringLiteral(": is the broker's certificate made out to %1 and signed by %2?")
                    .arg(settings.Host,
                         settings.CaFile.isEmpty() ? QStringLiteral("an authority this computer trusts")
                                                   : QStringLiteral("the authority in ") + settings.CaFile);
    }
    return text;
}

} // namespace

TzMqttClient::TzMqttClient(QObject *parent) : QObject(parent) {
    initLibrary();
    fRetry.setSingleShot(true);
    fConnackTimeout.setSingleShot(true);
    // A retry re-enters connectNow, which returns at once if the client was stopped, a library
    // object exists, or a lookup is pending.
    connect(&fRetry, &QTimer::timeout, this, &TzMqttClient::connectNow);
    // Fires when the TCP connection was made but no CONNACK came within MaxBackoffMs; the attempt
    // is dropped and retried.
    connect(&fConnackTimeout, &QTimer::timeout, this,
            [this] { drop(QStringLiteral("the broker did not answer the connect"), true); });
    // Housekeeping drives keep-alive pings; its result goes through settle, so a failure it finds
    // becomes a drop.
    connect(&fMisc, &QTimer::timeout, this, [this] {
        if (fMosq) settle(mosquitto_loop_misc(fMosq));
    });
}

TzMqttClient::~TzMqttClient() {
    // Cleared first so that nothing reached from here schedules another attempt; release emits
    // nothing, so no slot runs during destruction.
    fStarted = false;
    release();
}

void TzMqttClient::Start(const TzMqttSettings &settings, const QString &willTopic, const QByteArray &will) {
    fSettings = settings;
    fWillTopic = willTopic;
    fWill = will;
    fStarted = true;
    // A fresh start resets the backoff, so the first failure waits 1 s.
    fBackoffMs = 0;
    // A lookup from an earlier Start is aborted, so its late result cannot start a second attempt,
    // and its id is reset, so connectNow below is not blocked by it.
    if (fLookupId != -1) QHostInfo::abortHostLookup(std::exchange(fLookupId, -1));
    fNameResolved = false;
    connectNow();
}

void TzMqttClient::connectNow() {
    // At most one attempt at a time: an existing library object or a lookup in flight means one is
    // already under way.
    if (!fStarted || fMosq || fLookupId != -1) return;
    // Every attempt looks the name up again: the broker may have moved, or its name server
    // come back.
    if (!std::exchange(fNameResolved, false) && QHostAddress(fSettings.Host).isNull()) {
        // Reached for a host name when the resolved flag was not set; the exchange above has
        // cleared it either way, so the next attempt looks the name up again.
        fLookupId = QHostInfo::lookupHost(fSettings.Host, this, &TzMqttClient::resolved);
        return;
    }
    // Clean session, with `this` as the user data through which the static callbacks find the
    // client.
    fMosq = mosquitto_new(nullptr, true, this);
    if (!fMosq) {
        drop(QStringLiteral("out of memory"), true);
        return;
    }
    mosquitto_int_option(fMosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(fMosq, &TzMqttClient::onConnect);
    mosquitto_disconnect_callback_set(fMosq, &TzMqttClient::onDisconnect);
    mosquitto_publish_callback_set(fMosq, &TzMqttClient::onPublish);
    mosquitto_message_callback_set(fMosq, &TzMqttClient::onMessage);
    int rc = MOSQ_ERR_SUCCESS;
    // An empty password is passed as null, so only the user name is sent.
    if (!fSettings.User.isEmpty())
        rc = mosquitto_username_pw_set(
            fMosq, fSettings.User.toUtf8().constData(),
            fSettings.Password.isEmpty() ? nullptr : fSettings.Password.toUtf8().constData());
    if (rc == MOSQ_ERR_SUCCESS && !fWillTopic.isEmpty())
        rc = mosquitto_will_set(fMosq, fWillTopic.toUtf8().constData(), int(fWill.size()), fWill.constData(),
                                1, true);
    if (rc == MOSQ_ERR_SUCCESS && fSettings.Tls) {
        if (!fSettings.CaFile.isEmpty())
            rc = mosquitto_tls_set(fMosq, fSettings.CaFile.toUtf8().constData(), nullptr, nullptr, nullptr,
                                   nullptr);
        else
            rc = mosquitto_int_option(fMosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        // A setting the library refuses does not get better by trying again.
        fStarted = false;
        // Not retried: fStarted is already false.
        drop(QString::fromUtf8(mosquitto_strerror(rc)), false);
        return;
    }
    // Non-blocking: the socket connects in the background; the CONNECT packet waits for it.
    rc =
        mosquitto_connect_async(fMosq, fSettings.Host.toUtf8().constData(), fSettings.Port, KeepAliveSeconds);
    const int fd = mosquitto_socket(fMosq);
    // A failed connect, or no socket to watch, is retried with the backoff.
    if (rc != MOSQ_ERR_SUCCESS || fd < 0) {
        drop(errorText(rc, fSettings), true);
        return;
    }
    // Every read or write the notifiers trigger goes through settle, so callbacks are acted on
    // after the library call returns.
    fRead = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(fRead.get(), &QSocketNotifier::activated, this, [this] {
        if (fMosq) settle(mosquitto_loop_read(fMosq, 1));
    });
    fWrite = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    connect(fWrite.get(), &QSocketNotifier::activated, this, [this] {
        if (fMosq) settle(mosquitto_loop_write(fMosq, 1));
    });
    fMisc.start(1000);
    // Stopped in settle when the CONNACK arrives.
    fConnackTimeout.start(MaxBackoffMs);
    // The queued CONNECT makes the library want to write, so write interest is switched on until
    // it has been sent.
    watchWrite();
}

void TzMqttClient::resolved(const QHostInfo &info) {
    fLookupId = -1;
    // The client was stopped, or an attempt started meanwhile: the result is ignored.
    if (!fStarted || fMosq) return;
    // A failed lookup counts as a failed attempt, so the name is looked up again after the
    // backoff.
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        drop(QStringLiteral("%1: %2").arg(fSettings.Host, info.error() != QHostInfo::NoError
                                                              ? info.errorString()
                                                              : QStringLiteral("no address")),
             true);
        return;
    }
    // Lets the next connectNow skip the lookup exactly once.
    fNameResolved = true;
    connectNow();
}

void TzMqttClient::watchWrite() {
    if (fMosq && fWrite) fWrite->setEnabled(mosquitto_want_write(fMosq));
}

void TzMqttClient::settle(int rc) {
    if (fSettling) return;
    fSettling = true;
    std::vector<Happened> happened;
    // The records are taken out before any signal is emitted, so records added by library calls
    // made from slots go to an empty vector rather than the one being iterated.
    happened.swap(fHappened);
    fSettling = false;
    for (Happened &h : happened) {
        switch (h.What) {
        case Happened::Connack:
            // A CONNACK after a drop, or a second one, is ignored.
            if (!fMosq || fConnected) break;
            // A non-zero code is the broker's refusal; the remaining records are dropped with the
            // released connection.
            if (h.Code != 0) {
                drop(QString::fromUtf8(mosquitto_connack_string(h.Code)), true);
                return;
            }
            fConnackTimeout.stop();
            fConnected = true;
            // After a success, the next loss starts again at 1 s.
            fBackoffMs = 0;
            fLastError.clear();
            qCInfo(lcMqtt).noquote() << "connected to" << fSettings.Display();
            emit Connected();
            break;
        case Happened::Gone:
            if (fMosq) drop(QStringLiteral("connection lost"), true);
            return;
        case Happened::Puback:
            // Ends Stop's wait loop when its own message is acknowledged.
            if (h.Code == fWaitMid) fWaitMid = 0;
            emit Acknowledged(h.Code);
            break;
        case Happened::Message:
            emit MessageArrived(h.Topic, h.Payload, h.Retained);
            break;
        }
    }
    // A slot may have stopped or dropped the connection; then `rc` belongs to a library object
    // that no longer exists.
    if (!fMosq) return;
    if (rc != MOSQ_ERR_SUCCESS) {
        drop(errorText(rc, fSettings), true);
        return;
    }
    watchWrite();
}

void TzMqttClient::release() {
    fRead.reset(); // before the library closes the descriptor they watch
    fWrite.reset();
    fMisc.stop();
    fConnackTimeout.stop();
    if (fMosq) {
        mosquitto_destroy(fMosq);
        fMosq = nullptr;
    }
    // Records from the destroyed object must not be acted on by a later settle.
    fHappened.clear();
}

void TzMqttClient::drop(const QString &why, bool retry) {
    const bool was = fConnected;
    fConnected = false;
    release();
    // Logged only when the reason changes or a live connection ended, so a broker that stays down
    // gives one "cannot connect" line rather than one per retry.
    if (fLastError != why || was)
        qCWarning(lcMqtt).noquote() << fSettings.Display()
                                    << (was ? "- connection ended:" : "- cannot connect:") << why;
    fLastError = why;
    // Stop and the destructor clear fStarted, so neither leads to a reconnect.
    if (retry && fStarted) scheduleRetry();
    // A failed attempt emits nothing; only the end of a real connection does.
    if (was) emit Disconnected();
}

void TzMqttClient::scheduleRetry() {
    // The delays run 1000, 2000, 4000, 8000 ms, then min(16000, 10000) = 10000 ms for every later
    // attempt.
    fBackoffMs = fBackoffMs ? std::min(2 * fBackoffMs, MaxBackoffMs) : 1000;
    fRetry.start(fBackoffMs);
}

int TzMqttClient::Publish(const QString &topic, const QByteArray &payload, int qos, bool retain) {
    // Returns 0 while disconnected, so the caller keeps the message for later.
    if (!fConnected || !fMosq) return 0;
    int mid = 0;
    const int rc = mosquitto_publish(fMosq, &mid, topic.toUtf8().constData(), int(payload.size()),
                                     payload.constData(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        // The socket may have failed under the write; find out from the loop, not from here,
        // so that the caller is not told of a disconnect in the middle of its own call.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (fMosq) settle(mosquitto_loop_misc(fMosq));
            },
            Qt::QueuedConnection);
        return 0;
    }
    // The new packet needs write interest until it has been sent.
    watchWrite();
    return mid;
}

bool TzMqttClient::Subscribe(const QString &pattern, int qos) {
    if (!fConnected || !fMosq) return false;
    // No message id is requested: the SUBACK is not tracked.
    const bool ok =
        mosquitto_subscribe(fMosq, nullptr, pattern.toUtf8().constData(), qos) == MOSQ_ERR_SUCCESS;
    watchWrite();
    return ok;
}

void TzMqttClient::Stop(const QString &topic, const QByteArray &payload, int waitMs) {
    fStarted = false;
    // Cancels a pending attempt so none starts after the stop.
    fRetry.stop();
    if (fConnected && fMosq) {
        // 0 when the library refused the message, which skips the wait loop below.
        fWaitMid = Publish(topic, payload, 1, true);
        QElapsedTimer t;
        t.start();
        // The program is stopping: waiting here holds up nothing but the exit.
        while (fMosq && fConnected && fWaitMid != 0 && t.elapsed() < waitMs)
            settle(mosquitto_loop(fMosq, 50, 1));
        if (fMosq) {
            mosquitto_disconnect(fMosq);
            // At most ten non-blocking write passes to flush the DISCONNECT before the object is
            // destroyed.
            for (int i = 0; i < 10 && fMosq && mosquitto_want_write(fMosq); ++i)
                mosquitto_loop_write(fMosq, 1);
        }
    }
    fWaitMid = 0;
    const bool was = fConnected;
    fConnected = false; // an orderly end: no warning
    release();
    // Emitted for an orderly stop too, but only if a connection existed.
    if (was) emit Disconnected();
}

void TzMqttClient::onConnect(mosquitto *, void *self, int rc) {
    static_cast<TzMqttClient *>(self)->fHappened.push_back({Happened::Connack, rc, {}, {}, false});
}

void TzMqttClient::onDisconnect(mosquitto *, void *self, int rc) {
    static_cast<TzMqttClient *>(self)->fHappened.push_back({Happened::Gone, rc, {}, {}, false});
}

void TzMqttClient::onPublish(mosquitto *, void *self, int mid) {
    static_cast<TzMqttClient *>(self)->fHappened.push_back({Happened::Puback, mid, {}, {}, false});
}

// Topic and payload are copied into Qt types, so the record does not point into the library's
// message.
void TzMqttClient::onMessage(mosquitto *, void *self, const mosquitto_message *msg) {
    static_cast<TzMqttClient *>(self)->fHappened.push_back(
        {Happened::Message, 0, QString::fromUtf8(msg->topic),
         QByteArray(static_cast<const char *>(msg->payload), msg->payloadlen), msg->retain});
}
