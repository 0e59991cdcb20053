#pragma once

// Helpers shared by the test suites: hex frames, pseudo-terminal pairs, loopback ports.

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testutil {

// "01 03 00 6B" -> bytes.
inline QByteArray hex(const char *h) {
    return QByteArray::fromHex(QByteArray(h).replace(' ', ""));
}

// A connected pair of pseudo-terminals made by socat, with links "a" and "b" in a
// temporary folder. Ready() is false when socat is missing or did not come up in time.
class PtyPair {
public:
    PtyPair() {
        if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty()) return;
        fA = fDir.filePath(QStringLiteral("a"));
        fB = fDir.filePath(QStringLiteral("b"));
        fSocat.start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + fA,
                                               QStringLiteral("pty,raw,echo=0,link=") + fB});
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 5000 && !(QFileInfo::exists(fA) && QFileInfo::exists(fB)))
            QThread::msleep(10);
        fReady = QFileInfo::exists(fA) && QFileInfo::exists(fB);
    }
    ~PtyPair() {
        fSocat.terminate();
        if (!fSocat.waitForFinished(2000)) fSocat.kill();
        fSocat.waitForFinished(2000);
    }
    bool Ready() const { return fReady; }
    QString A() const { return fA; }
    QString B() const { return fB; }

private:
    QTemporaryDir fDir;
    QProcess fSocat;
    QString fA, fB;
    bool fReady = false;
};

// A UDP port that is free on loopback right now.
inline int FreeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

} // namespace testutil
