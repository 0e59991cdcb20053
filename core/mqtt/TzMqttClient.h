#pragma once

#include "core/mqtt/TzMqttSettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

struct mosquitto;
class QHostInfo;
class QSocketNotifier;

// One MQTT connection (libmosquitto) driven by the main thread's event loop: the socket
// under QSocketNotifier (write interest only while the library has bytes to send), the
// library's housekeeping (keep-alive) on a timer, connects that never wait for the broker.
// A broker given by name is looked up off the main thread before each attempt (QHostInfo):
// a name that does not resolve, or a name server that does not answer, never reaches the
// library's own lookup, which would wait on the main thread. The library then gets the name
// (it tries each of its addresses, and checks a TLS certificate against it).
// A lost or refused connection is tried again after 1, 2, 4, 8 and then every 10 s.
//
// Each connection is a fresh library object with a clean session: nothing the library kept
// from an earlier connection is sent again behind the owner's back, so the owner decides
// what is (re)published after Connected. Library callbacks only record what happened; the
// signals are emitted after the library call returned, so slots may publish, stop or
// delete freely. Main thread only.
class TzMqttClient : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxBackoffMs = 10000;
    static constexpr int KeepAliveSeconds = 30;

    explicit TzMqttClient(QObject *parent = nullptr);
    // Drops the connection without a goodbye (the broker publishes the will).
    ~TzMqttClient() override;

    // Connects, and keeps connecting, with `will` (retained, QoS 1) as the last will.
    void Start(const TzMqttSettings &settings, const QString &willTopic, const QByteArray &will);
    // An orderly stop: publishes the message (retained, QoS 1), waits up to `waitMs` for the
    // broker to take it, disconnects. No reconnect after it.
    void Stop(const QString &topic, const QByteArray &payload, int waitMs = 1000);

    bool IsConnected() const { return fConnected; }
    // Why the last connection attempt failed or the connection ended ("" while connected).
    QString LastError() const { return fLastError; }

    // The message id (> 0), or 0 when not connected or the library refused it.
    int Publish(const QString &topic, const QByteArray &payload, int qos, bool retain);
    bool Subscribe(const QString &pattern, int qos);

signals:
    void Connected();
    void Disconnected();
    // The broker acknowledged the QoS 1 message with this id (PUBACK).
    void Acknowledged(int mid);
    // `retained`: the broker kept it from before this connection.
    void MessageArrived(const QString &topic, const QByteArray &payload, bool retained);

private:
    struct Happened {
        enum Kind { Connack, Gone, Puback, Message } What;
        int Code = 0;
        QString Topic;
        QByteArray Payload;
        bool Retained = false;
    };
    static void onConnect(mosquitto *, void *self, int rc);
    static void onDisconnect(mosquitto *, void *self, int rc);
    static void onPublish(mosquitto *, void *self, int mid);
    static void onMessage(mosquitto *, void *self, const struct mosquitto_message *msg);

    void connectNow();
    void resolved(const QHostInfo &info);
    void drop(const QString &why, bool retry);
    // The socket and the library object go; nothing is emitted.
    void release();
    void scheduleRetry();
    // After each library call: act on what its callbacks recorded, then follow its write
    // interest.
    void settle(int rc);
    void watchWrite();

    TzMqttSettings fSettings;
    QString fWillTopic;
    QByteArray fWill;
    mosquitto *fMosq = nullptr;
    std::unique_ptr<QSocketNotifier> fRead, fWrite;
    QTimer fMisc;           // library housekeeping while a socket is open
    QTimer fRetry;          // the next attempt
    QTimer fConnackTimeout; // a broker that accepts TCP but never answers CONNECT
    int fBackoffMs = 0;
    bool fNameResolved = false; // the broker's name resolved just now, for the next attempt
    int fLookupId = -1;         // a lookup of the broker's name is under way
    bool fConnected = false;
    bool fStarted = false;
    bool fSettling = false;
    int fWaitMid = 0; // Stop waits for the acknowledgement of this message
    QString fLastError;
    std::vector<Happened> fHappened;
};
