#pragma once

// A real MQTT broker (Debian's mosquitto) for a test: listening on a free loopback port,
// anonymous, with its persistence in the test's folder so that a restart keeps sessions and
// retained messages. Also a subscriber (mosquitto_sub) that collects "topic payload" lines.

#include "TestUtil.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <csignal>

namespace testutil {

inline QString MosquittoProgram() {
    return QStandardPaths::findExecutable(
        QStringLiteral("mosquitto"),
        {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin"), QStringLiteral("/usr/local/sbin")});
}

inline bool MosquittoAvailable() {
    return !MosquittoProgram().isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("mosquitto_sub")).isEmpty();
}

// True once something accepts TCP connections on 127.0.0.1:port (tried for up to `ms`).
inline bool WaitForListener(int port, int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        ::close(fd);
        if (ok) return true;
        QThread::msleep(50);
    }
    return false;
}

class MosquittoBroker {
public:
    // `listenerConf`: further lines for the listener (a TLS listener's files).
    explicit MosquittoBroker(const QString &folder, const QString &listenerConf = {}) : fFolder(folder) {
        fPort = FreeLoopbackPort(SOCK_STREAM);
        QString conf = QStringLiteral("listener %1 127.0.0.1\n%3allow_anonymous true\npersistence true\n"
                                      "persistence_location %2/\nautosave_interval 1\n")
                           .arg(fPort)
                           .arg(folder, listenerConf);
        // Started as root the broker would become the "mosquitto" user and could not write
        // its persistence file into the test's folder.
        if (::geteuid() == 0) conf += QStringLiteral("user root\n");
        writeAll(folder + QStringLiteral("/mosquitto.conf"), conf.toUtf8());
    }
    ~MosquittoBroker() { Stop(); }
    MosquittoBroker(const MosquittoBroker &) = delete;
    MosquittoBroker &operator=(const MosquittoBroker &) = delete;

    // Starts (again, on the same port and persistence); true once it accepts connections.
    bool Start() {
        Stop();
        fProc.setProcessChannelMode(QProcess::MergedChannels);
        fProc.setStandardOutputFile(fFolder + QStringLiteral("/mosquitto.log"), QIODevice::Append);
        fProc.start(MosquittoProgram(), {QStringLiteral("-c"), fFolder + QStringLiteral("/mosquitto.conf")});
        return fProc.waitForStarted(5000) && WaitForListener(fPort, 5000);
    }
    // SIGTERM: the broker saves its persistence and ends.
    void Stop() {
        if (fProc.state() == QProcess::NotRunning) return;
        ::kill(pid_t(fProc.processId()), SIGTERM);
        if (!fProc.waitForFinished(5000)) {
            fProc.kill();
            fProc.waitForFinished(3000);
        }
    }
    int Port() const { return fPort; }
    QString Url(const QString &root) const {
        return QStringLiteral("mqtt://127.0.0.1:%1/%2").arg(fPort).arg(root);
    }
    QByteArray Log() const { return readAll(fFolder + QStringLiteral("/mosquitto.log")); }

private:
    QString fFolder;
    int fPort = 0;
    QProcess fProc;
};

// mosquitto_sub on `topics` with QoS 1; with `clientId` a persistent session, so that what
// is published while it is away (a broker restart) reaches it afterwards.
class MqttSubscriber {
public:
    MqttSubscriber(int port, const QStringList &topics, const QString &clientId = {}) {
        QStringList args{QStringLiteral("-h"),  QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                         QString::number(port), QStringLiteral("-v"),        QStringLiteral("-q"),
                         QStringLiteral("1")};
        if (!clientId.isEmpty()) args << QStringLiteral("-c") << QStringLiteral("-i") << clientId;
        for (const QString &t : topics)
            args << QStringLiteral("-t") << t;
        fProc.start(QStringLiteral("mosquitto_sub"), args);
        fProc.waitForStarted(5000);
    }
    ~MqttSubscriber() {
        fProc.kill();
        fProc.waitForFinished(3000);
    }
    MqttSubscriber(const MqttSubscriber &) = delete;
    MqttSubscriber &operator=(const MqttSubscriber &) = delete;

    // The messages so far: (topic, payload), in arrival order.
    const QList<QPair<QString, QByteArray>> &Messages() {
        fProc.waitForReadyRead(0);
        fBuffer += fProc.readAllStandardOutput();
        int nl;
        while ((nl = int(fBuffer.indexOf('\n'))) >= 0) {
            const QByteArray line = fBuffer.left(nl);
            fBuffer.remove(0, nl + 1);
            const int sp = int(line.indexOf(' '));
            if (sp < 0)
                fMessages.append({QString::fromUtf8(line), QByteArray()});
            else if (line.mid(sp + 1) == "(null)") // how it shows an empty message
                fMessages.append({QString::fromUtf8(line.left(sp)), QByteArray("")});
            else
                fMessages.append({QString::fromUtf8(line.left(sp)), line.mid(sp + 1)});
        }
        return fMessages;
    }
    // The payloads of `topic` so far.
    QList<QByteArray> On(const QString &topic) {
        QList<QByteArray> out;
        for (const auto &m : Messages())
            if (m.first == topic) out << m.second;
        return out;
    }
    // Waits (up to `ms`) until `done` holds for the messages.
    template <class Pred> bool WaitFor(Pred done, int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (done(Messages())) return true;
            fProc.waitForReadyRead(100);
        }
        return done(Messages());
    }

private:
    QProcess fProc;
    QByteArray fBuffer;
    QList<QPair<QString, QByteArray>> fMessages;
};

} // namespace testutil
