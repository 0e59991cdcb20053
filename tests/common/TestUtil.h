#pragma once

// Helpers shared by the test suites: hex frames, child processes, pseudo-terminal pairs and
// their device end, loopback ports.

#include "core/modbus/ModbusFrame.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace testutil {

// The whole file, or nothing when it cannot be read.
inline QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes the whole file, making its folder; a test cannot go on when this fails.
inline void writeAll(const QString &path, const QByteArray &data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Runs openssl in `folder` (certificates for TLS peers); true when it succeeded, else its
// output goes to the test's log.
inline bool RunOpenssl(const QString &folder, const QStringList &args) {
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    const bool ok = p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok) qWarning("openssl %s: %s", qPrintable(args.join(u' ')), p.readAll().constData());
    return ok;
}

// How many times a crash test kills its child: DORVIK_CRASH_KILLS when set (the long runs of
// scripts/crash-loop.sh), else `fallback`.
inline int CrashKills(int fallback) {
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("DORVIK_CRASH_KILLS", &ok);
    return ok && n > 0 ? n : fallback;
}

// "01 03 00 6B" -> bytes.
inline QByteArray hex(const char *h) {
    return QByteArray::fromHex(QByteArray(h).replace(' ', ""));
}

// A child process started with posix_spawn: the peers the tests talk to (socat, the
// libmodbus slave). QProcess starts its children sharing the parent's memory until exec;
// ThreadSanitizer's after-fork handling then runs in the parent's memory and switches race
// detection off for the rest of the run (or kills it once a thread starts). Children started
// here keep the ThreadSanitizer pass meaningful. Standard input is /dev/null; standard output
// and error go to /dev/null unless asked for, so that a child outliving a test that died
// holds none of the test runner's pipes open.
class ChildProcess {
public:
    enum Channels {
        Quiet = 0,
        CaptureStdout = 1, // readable with ReadLine
        ForwardStderr = 2, // to the test's standard error
    };

    struct Exit {
        bool Finished = false; // it ended (on its own or by the signals of Terminate)
        bool Normal = false;   // by exit(), not by a signal
        int Code = -1;         // exit() status, or the signal number
    };

    ChildProcess() = default;
    ~ChildProcess() { Terminate(); }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // `program` is looked up in PATH when it has no slash. False when it cannot be started.
    bool Start(const QString &program, const QStringList &args, int channels = Quiet) {
        const bool captureStdout = channels & CaptureStdout;
        if (fPid > 0) return false;
        std::vector<QByteArray> store{program.toLocal8Bit()};
        for (const QString &a : args)
            store.push_back(a.toLocal8Bit());
        std::vector<char *> argv;
        for (QByteArray &a : store)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        int out[2] = {-1, -1};
        if (captureStdout && ::pipe2(out, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        if (captureStdout)
            posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        else
            posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        if (!(channels & ForwardStderr)) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        const int rc = ::posix_spawnp(&fPid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (captureStdout) ::close(out[1]);
        if (rc != 0) {
            fPid = -1;
            if (captureStdout) ::close(out[0]);
            return false;
        }
        fOut = captureStdout ? out[0] : -1;
        fExit = Exit();
        return true;
    }

    bool Running() {
        reap(false);
        return fPid > 0;
    }
    // While it runs; -1 otherwise.
    pid_t Pid() const { return fPid; }

    // The next line of standard output without its end, waiting up to `ms`; empty when none
    // came in time or the output ended.
    QByteArray ReadLine(int ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const qsizetype nl = fBuffer.indexOf('\n');
            if (nl >= 0) {
                const QByteArray line = fBuffer.left(nl);
                fBuffer.remove(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (fOut < 0 || left.count() <= 0) return {};
            pollfd p{fOut, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) continue;
            char buf[256];
            const ssize_t n = ::read(fOut, buf, sizeof buf);
            if (n <= 0) {
                ::close(fOut);
                fOut = -1;
                continue;
            }
            fBuffer.append(buf, n);
        }
    }

    // SIGTERM, then SIGKILL when it has not ended within `graceMs`; how it ended.
    Exit Terminate(int graceMs = 2000) {
        if (fPid > 0) {
            ::kill(fPid, SIGTERM);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
            while (fPid > 0 && std::chrono::steady_clock::now() < deadline) {
                if (!reap(false)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return Kill();
    }

    // SIGKILL at once (the child finishes nothing); how it ended.
    Exit Kill() {
        if (fPid > 0) {
            ::kill(fPid, SIGKILL);
            reap(true);
        }
        if (fOut >= 0) {
            ::close(fOut);
            fOut = -1;
        }
        return fExit;
    }

private:
    // True when the child has ended (and is reaped now).
    bool reap(bool block) {
        if (fPid <= 0) return true;
        int status = 0;
        const pid_t r = ::waitpid(fPid, &status, block ? 0 : WNOHANG);
        if (r != fPid) return false;
        fPid = -1;
        fExit.Finished = true;
        fExit.Normal = WIFEXITED(status);
        fExit.Code = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
        return true;
    }

    pid_t fPid = -1;
    int fOut = -1;
    QByteArray fBuffer;
    Exit fExit;
};

// A connected pair of pseudo-terminals made by socat, with links "a" and "b" in a
// temporary folder. Ready() is false when socat is missing or did not come up in time.
class PtyPair {
public:
    PtyPair() {
        if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty()) return;
        fA = fDir.filePath(QStringLiteral("a"));
        fB = fDir.filePath(QStringLiteral("b"));
        if (!fSocat.Start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + fA,
                                                    QStringLiteral("pty,raw,echo=0,link=") + fB}))
            return;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 5000 && !(QFileInfo::exists(fA) && QFileInfo::exists(fB)))
            QThread::msleep(10);
        fReady = QFileInfo::exists(fA) && QFileInfo::exists(fB);
    }
    bool Ready() const { return fReady; }
    QString A() const { return fA; }
    QString B() const { return fB; }

private:
    QTemporaryDir fDir;
    ChildProcess fSocat; // ends (SIGTERM, then SIGKILL) before the folder is removed
    QString fA, fB;
    bool fReady = false;
};

// A port of the given socket type (SOCK_DGRAM, SOCK_STREAM) that is free on loopback right now.
inline int FreeLoopbackPort(int socketType) {
    const int fd = ::socket(AF_INET, socketType | SOCK_CLOEXEC, 0);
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

inline int FreeUdpPort() {
    return FreeLoopbackPort(SOCK_DGRAM);
}

// The frame with its Modbus checksum appended.
inline QByteArray withCrc(QByteArray f) {
    const uint16_t crc = ModbusCRC16(f);
    f.append(char(crc & 0xFF));
    f.append(char(crc >> 8));
    return f;
}

// A device's refusal of `request` (exception 2, with its checksum): an answer, so the device
// is there, but one that carries nothing.
inline QByteArray refusal(const QByteArray &request) {
    return withCrc(request.left(1) + char(uint8_t(request[1]) | 0x80) + char(2));
}

using Responder = std::function<QByteArray(const QByteArray &request)>;

// The device end of a pty pair: answers each request with what the responder returns
// (nothing: silence) and records the requests.
class PtyPeer {
public:
    PtyPeer(const QString &path, Responder r) : fResponder(std::move(r)) {
        fFd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        fThread = std::thread([this] { run(); });
    }
    ~PtyPeer() {
        fStop = true;
        fThread.join();
        if (fFd >= 0) ::close(fFd);
    }
    QList<QByteArray> Requests() {
        std::lock_guard l(fMutex);
        return fRequests;
    }
    int Answered() const { return fAnswered; }

private:
    void run() {
        QByteArray pending;
        while (!fStop && fFd >= 0) {
            pollfd p{fFd, POLLIN, 0};
            const int r = ::poll(&p, 1, 15);
            if (r > 0 && (p.revents & POLLIN)) {
                char buf[512];
                const ssize_t n = ::read(fFd, buf, sizeof buf);
                if (n > 0) pending.append(buf, n);
                continue;
            }
            if (r > 0 && (p.revents & (POLLHUP | POLLERR))) // the other end is closed
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (pending.isEmpty()) continue;
            { // a 15 ms gap ends a request
                std::lock_guard l(fMutex);
                fRequests << pending;
            }
            const QByteArray answer = fResponder(pending);
            pending.clear();
            if (!answer.isEmpty() && ::write(fFd, answer.constData(), size_t(answer.size())) > 0) ++fAnswered;
        }
    }

    int fFd = -1;
    Responder fResponder;
    std::atomic<bool> fStop{false};
    std::atomic<int> fAnswered{0};
    std::mutex fMutex;
    QList<QByteArray> fRequests;
    std::thread fThread;
};

} // namespace testutil
