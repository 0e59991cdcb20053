// What the port worker costs per Modbus RTU exchange on a serial line.
//
// One libmodbus RTU slave on the far end of a socat pty pair answers, in the same run:
//   bare    a termios loop that knows the answer's length: write the request, poll and read
//           until all 7 bytes are in. The floor: pty, socat and the slave.
//   serial  TzSerialPort on the calling thread, the way the worker drives it: purge, write,
//           Read with the classic read time-outs, ended as soon as the answer is complete,
//           ClearCommError.
//   worker  TzFreePort: all requests queued at once; the worker runs them one by one and hands
//           each result to the main thread's event loop, then pauses 10 ms. Per exchange: the
//           interval between consecutive results arriving on the main thread, minus the pause.
// The three are measured round by round, interleaved, against the same slave.
// A pty does not pace bytes, so the baud rate is nominal: it changes only the read time-outs
// derived from it (the total time-out, which a prompt answer never reaches).

#include "TestUtil.h"
#include "core/modbus/ModbusFrame.h"
#include "core/port/TzFreePort.h"
#include "core/port/TzPortMap.h"
#include "core/port/TzSerialPort.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <numeric>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int SlaveAddr = 17;
constexpr int Com = 250;       // mapped to the pty for this run only
constexpr int PauseUs = 10000; // the worker's pause after each request
constexpr int AnswerSize = 7;  // address, function, byte count, one register, CRC

double usSince(Clock::time_point t0, Clock::time_point t1) {
    return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

QByteArray withCrc(QByteArray f) {
    const uint16_t crc = ModbusCRC16(f);
    f.append(char(crc & 0xFF));
    f.append(char(crc >> 8));
    return f;
}

// Function 3, one holding register; the slave's holding[i] is i.
QByteArray readRequest(int reg) {
    QByteArray f;
    f.append(char(SlaveAddr)).append(char(3)).append(char(reg >> 8)).append(char(reg & 0xFF));
    f.append(char(0)).append(char(1));
    return withCrc(f);
}
QByteArray expectedAnswer(int reg) {
    QByteArray f;
    f.append(char(SlaveAddr)).append(char(3)).append(char(2)).append(char(reg >> 8)).append(char(reg & 0xFF));
    return withCrc(f);
}

struct Stats {
    int n = 0;
    double median = 0, mean = 0, p95 = 0;
};

Stats summarize(std::vector<double> v) {
    Stats s;
    s.n = int(v.size());
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    s.mean = std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
    s.p95 = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.95))];
    return s;
}

struct Failures {
    int count = 0;
    QByteArray firstGot;
    int firstReg = -1;
    void note(int reg, const QByteArray &got) {
        if (count++ == 0) {
            firstReg = reg;
            firstGot = got;
        }
    }
};

speed_t speedFor(int baud) {
    switch (baud) {
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B0;
    }
}

// The floor: raw termios, answer length known.
bool runBare(const QString &path, int baud, int requests, std::vector<double> &out, Failures &fail) {
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, speedFor(baud));
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        ::close(fd);
        return false;
    }
    for (int reg = 0; reg < requests; ++reg) {
        const QByteArray req = readRequest(reg);
        const auto t0 = Clock::now();
        if (::write(fd, req.constData(), size_t(req.size())) != req.size()) {
            fail.note(reg, "write failed");
            continue;
        }
        char buf[64];
        int got = 0;
        const auto deadline = t0 + std::chrono::seconds(1);
        while (got < AnswerSize && Clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::read(fd, buf + got, sizeof buf - size_t(got));
            if (n > 0) got += int(n);
        }
        const auto t1 = Clock::now();
        const QByteArray answer(buf, got);
        if (answer == expectedAnswer(reg))
            out.push_back(usSince(t0, t1));
        else
            fail.note(reg, answer);
    }
    ::close(fd);
    return true;
}

// TzSerialPort driven on this thread exactly as the worker drives it.
bool runSerial(const QString &path, int baud, int requests, std::vector<double> &out, Failures &fail) {
    TzDCB dcb;
    dcb.BaudRate = baud;
    TzTimeouts timeouts;
    if (!TimeoutsForMode(wmClassic, baud, TzTimeouts(), timeouts)) return false;
    TzSerialPort port;
    if (port.OpenPath(path, dcb, timeouts) != 0) return false;
    for (int reg = 0; reg < requests; ++reg) {
        const QByteArray req = readRequest(reg);
        const auto t0 = Clock::now();
        port.Purge();
        port.Write(reinterpret_cast<const uint8_t *>(req.constData()), int(req.size()));
        uint8_t buf[256];
        const int n =
            port.Read(buf, 255, [&req](QByteArrayView got) { return IsCompleteModbusAnswer(req, got); });
        const bool healthy = port.ClearCommError();
        const auto t1 = Clock::now();
        const QByteArray answer(reinterpret_cast<const char *>(buf), std::max(n, 0));
        if (healthy && answer == expectedAnswer(reg))
            out.push_back(usSince(t0, t1));
        else
            fail.note(reg, answer);
    }
    port.CloseInterface();
    return true;
}

// The port worker: results arrive on this (the main) thread through the event loop.
bool runWorker(int baud, int requests, std::vector<double> &out, Failures &fail) {
    TzFreePort port(Com);
    port.LocDCB().BaudRate = baud;
    std::vector<Clock::time_point> arrivals;
    arrivals.reserve(size_t(requests));
    QEventLoop loop;
    port.SetOnAsyncAnswerProc([&](const TzAnswerRec &r) {
        arrivals.push_back(Clock::now());
        const int reg = int(r.UID) - 1; // UIDs count from 1 in queue order
        if (r.ErrCode != prOK || r.Answer.ToByteArray() != expectedAnswer(reg))
            fail.note(reg, r.Answer.ToByteArray());
        if (int(arrivals.size()) == requests) loop.quit();
    });
    if (!port.Start()) {
        std::fprintf(stderr, "port_exchange: worker start failed: %s\n", qPrintable(port.OpenErrorText()));
        return false;
    }
    for (int reg = 0; reg < requests; ++reg)
        port.SendCmd(TStringBytes(readRequest(reg)), SlaveAddr);
    QTimer::singleShot(std::chrono::seconds(10 + requests / 5), &loop, &QEventLoop::quit);
    loop.exec();
    if (int(arrivals.size()) != requests) {
        std::fprintf(stderr, "port_exchange: worker delivered %zu of %d results\n", arrivals.size(),
                     requests);
        return false;
    }
    for (size_t i = 1; i < arrivals.size(); ++i)
        out.push_back(usSince(arrivals[i - 1], arrivals[i]) - PauseUs);
    return true;
}

// How late a 10 ms condition-variable wait (the worker's pause) wakes, on its own.
std::vector<double> pauseOvershoot(int samples) {
    std::vector<double> out;
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    for (int i = 0; i < samples; ++i) {
        const auto t0 = Clock::now();
        const auto until = t0 + std::chrono::microseconds(PauseUs);
        while (cv.wait_until(lock, until) != std::cv_status::timeout) {
        }
        out.push_back(usSince(t0, Clock::now()) - PauseUs);
    }
    return out;
}

class Slave {
public:
    bool Start(const QString &program, const QString &device, int baud) {
        if (!fProc.Start(program,
                         {QStringLiteral("--device"), device, QStringLiteral("--addr"),
                          QString::number(SlaveAddr), QStringLiteral("--baud"), QString::number(baud)},
                         testutil::ChildProcess::CaptureStdout | testutil::ChildProcess::ForwardStderr))
            return false;
        return fProc.ReadLine(5000).trimmed() == "ready";
    }

private:
    testutil::ChildProcess fProc;
};

void printRow(const char *name, const Stats &s, double bareMedian) {
    std::printf("  %-44s %5d %10.1f %10.1f %10.1f %9.1fx\n", name, s.n, s.median, s.mean, s.p95,
                bareMedian > 0 ? s.median / bareMedian : 0.0);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser cli;
    cli.setApplicationDescription(
        QStringLiteral("Port worker overhead per exchange against a bare termios loop."));
    cli.addHelpOption();
    cli.addOption({QStringLiteral("requests"), QStringLiteral("Reads per path and round (200)."),
                   QStringLiteral("n"), QStringLiteral("200")});
    cli.addOption({QStringLiteral("rounds"), QStringLiteral("Interleaved rounds (1)."), QStringLiteral("n"),
                   QStringLiteral("1")});
    cli.addOption({QStringLiteral("baud"), QStringLiteral("Comma-separated baud rates (9600,115200)."),
                   QStringLiteral("list"), QStringLiteral("9600,115200")});
    cli.addOption({QStringLiteral("slave"), QStringLiteral("The libmodbus RTU slave program."),
                   QStringLiteral("path"), QStringLiteral(DORVIK_MODBUS_SLAVE)});
    cli.process(app);
    const int requests = std::max(2, cli.value(QStringLiteral("requests")).toInt());
    const int rounds = std::max(1, cli.value(QStringLiteral("rounds")).toInt());
    QList<int> bauds;
    for (const QString &b : cli.value(QStringLiteral("baud")).split(u',', Qt::SkipEmptyParts)) {
        if (speedFor(b.toInt()) == B0) {
            std::fprintf(stderr, "port_exchange: unsupported baud rate %s\n", qPrintable(b));
            return 2;
        }
        bauds << b.toInt();
    }

    QTemporaryDir mapDir; // the run's own port map: never the user's serialports.ini
    TzPortMap::Instance().SetFileName(mapDir.filePath(QStringLiteral("serialports.ini")));

    std::printf(
        "port_exchange: %d reads of one holding register (function 3) per path and round, %d round(s),\n"
        "libmodbus RTU slave on a socat pty pair. Times in microseconds per exchange.\n"
        "The baud rate is nominal (a pty does not pace bytes).\n",
        requests, rounds);

    const Stats pause = summarize(pauseOvershoot(100));
    bool ok = true;
    for (int baud : bauds) {
        testutil::PtyPair pty;
        if (!pty.Ready()) {
            std::fprintf(stderr, "port_exchange: socat did not make a pty pair\n");
            return 1;
        }
        Slave slave;
        if (!slave.Start(cli.value(QStringLiteral("slave")), pty.B(), baud)) {
            std::fprintf(stderr, "port_exchange: the slave did not start\n");
            return 1;
        }
        TzPortMap::Instance().ClearOverrides();
        TzPortMap::Instance().AddOverride(QStringLiteral("COM%1=%2").arg(Com).arg(pty.A()));

        std::vector<double> bare, serial, worker;
        Failures bareFail, serialFail, workerFail;
        for (int r = 0; r < rounds && ok; ++r) {
            ok = runBare(pty.A(), baud, requests, bare, bareFail) &&
                 runSerial(pty.A(), baud, requests, serial, serialFail) &&
                 runWorker(baud, requests, worker, workerFail);
        }
        if (!ok) {
            std::fprintf(stderr, "port_exchange: a path could not run at %d baud\n", baud);
            break;
        }

        TzTimeouts t;
        TimeoutsForMode(wmClassic, baud, TzTimeouts(), t);
        const Stats b = summarize(bare), s = summarize(serial), w = summarize(worker);
        std::printf("\nbaud %d (classic read time-outs: interval %d ms, total %d x bytes + %d ms)\n", baud,
                    t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant);
        std::printf("  %-44s %5s %10s %10s %10s %10s\n", "path", "n", "median", "mean", "p95", "/ bare");
        printRow("bare termios, known length, poll", b, b.median);
        printRow("TzSerialPort on the calling thread", s, b.median);
        printRow("TzFreePort worker, minus the 10 ms pause", w, b.median);
        std::printf("  worker overhead per exchange (median): %.1fx bare, +%.1f us;\n"
                    "    of that, the serial port and its end-of-answer check (serial - bare): %.1f us,\n"
                    "    queue, thread, hand-over and pause overshoot (worker - serial): %.1f us\n",
                    b.median > 0 ? w.median / b.median : 0.0, w.median - b.median, s.median - b.median,
                    w.median - s.median);
        for (const auto &[name, f] : {std::pair{"bare", &bareFail}, std::pair{"serial", &serialFail},
                                      std::pair{"worker", &workerFail}}) {
            if (f->count == 0) continue;
            std::printf("  %s: %d wrong or missing answers (first: register %d, got %s)\n", name, f->count,
                        f->firstReg, f->firstGot.toHex(' ').constData());
            ok = false;
        }
    }
    std::printf(
        "\nthe worker's 10 ms pause alone (condition-variable wait, %d samples): overshoot median %.1f us, "
        "p95 %.1f us\n",
        pause.n, pause.median, pause.p95);
    return ok ? 0 : 1;
}
