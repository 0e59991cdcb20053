// How fast the engine polls one serial line, against dorvik-sim with emulated wire time.
//
// For each baud rate one simulator serves eight Q500-GW 2.00 devices on a pty and delays
// every answer by the wire time of request and answer (10 bits per character). Against it,
// one after the other in the same run:
//   engine     a TzLine polling 1 or 8 of the devices continuously (period 0): the six
//              regular tags of each device per cycle, through the port worker; requests
//              per second of good answers on the main thread, and the process's CPU time
//              per request.
//   libmodbus  a plain master loop with the system's libmodbus doing the same six reads
//              per device; the same two figures.
// The engine's schedule limit is what its own rules allow: per request the wire time plus
// the worker's 10 ms pause after it (the simulator adds no answer delay here). The
// engine's read ends as soon as a complete answer is in; what remains between it and the
// limit is the worker, the hand-over and the poll tick.

#include "core/engine/TzLine.h"
#include "core/port/TzPortMap.h"
#include "core/util/TzClock.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <modbus.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>

namespace {

constexpr int Com = 249; // mapped to the simulator's pty for this run only
constexpr int MaxDevices = 8;
constexpr int PauseMs = 10;

// The six polled reads of a Q500-GW 2.00: function, start, quantity.
struct Read {
    int func, start, qty;
};
constexpr Read CycleReads[] = {{1, 10000, 255}, {3, 46152, 2}, {3, 46160, 1},
                               {3, 46161, 1},   {3, 46162, 1}, {3, 46165, 3}};

int answerBytes(const Read &r) {
    return 5 + (r.func == 1 ? (r.qty + 7) / 8 : 2 * r.qty);
}

double cpuSeconds() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Figures {
    int good = 0, bad = 0;
    int stalls = 0; // pauses of a second or more between two answers of the engine
    double seconds = 0, cpu = 0;
    double rps() const { return seconds > 0 ? good / seconds : 0; }
    double cpuUsPerRequest() const { return good ? cpu / good * 1e6 : 0; }
};

// The requests per second the engine's own schedule allows: wire time + pause per request.
double scheduleLimit(int baud) {
    double cycleMs = 0;
    for (const Read &r : CycleReads)
        cycleMs += (8 + answerBytes(r)) * 10.0 * 1000.0 / baud + PauseMs;
    return std::size(CycleReads) / (cycleMs / 1000.0);
}

Figures runEngine(int baud, int devices, int seconds) {
    TzLine line;
    line.SetLineType(ltModbus);
    line.SetComPort(Com);
    line.SetBaudRate(baud);
    line.SetByteSize(8);
    Figures f;
    bool measuring = false;
    QElapsedTimer sinceAnswer;
    for (int addr = 1; addr <= devices; ++addr) {
        TzDevice *d = line.AddDevice(addr);
        if (!d->LoadFromRes(QStringLiteral("Q500_GW_200"))) return f;
        d->Freq = 0;
        d->SetEnabled(true);
        for (const auto &t : d->TagList())
            if (t->Regular && t->CanRead)
                t->OnResponse = [&](TzTag *tag) {
                    if (!measuring) return;
                    ++(tag->Quality() == tqGood ? f.good : f.bad);
                    if (sinceAnswer.isValid() && sinceAnswer.elapsed() >= 1000) ++f.stalls;
                    sinceAnswer.start();
                };
    }
    line.Enabled = true;
    if (!line.LineStart()) {
        std::fprintf(stderr, "line_poll: the line did not start: %s\n",
                     qPrintable(line.FreePort()->OpenErrorText()));
        f.bad = -1;
        return f;
    }
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit); // warm-up: the first cycles
    loop.exec();
    measuring = true;
    QElapsedTimer t;
    t.start();
    const double cpu0 = cpuSeconds();
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    f.cpu = cpuSeconds() - cpu0;
    f.seconds = double(t.nsecsElapsed()) / 1e9;
    measuring = false;
    line.LineStop();
    return f;
}

Figures runLibmodbus(const QString &link, int baud, int devices, int seconds) {
    Figures f;
    modbus_t *ctx = modbus_new_rtu(link.toLocal8Bit().constData(), baud, 'N', 8, 1);
    if (!ctx || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "line_poll: libmodbus cannot open %s\n", qPrintable(link));
        if (ctx) modbus_free(ctx);
        f.bad = -1;
        return f;
    }
    modbus_set_response_timeout(ctx, 1, 0);
    uint8_t bits[256];
    uint16_t regs[8];
    const double cpu0 = cpuSeconds();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < seconds * 1000LL) {
        for (int addr = 1; addr <= devices; ++addr) {
            modbus_set_slave(ctx, addr);
            for (const Read &r : CycleReads) {
                const int n = r.func == 1 ? modbus_read_bits(ctx, r.start, r.qty, bits)
                                          : modbus_read_registers(ctx, r.start, r.qty, regs);
                ++(n == r.qty ? f.good : f.bad);
            }
        }
    }
    f.seconds = double(t.nsecsElapsed()) / 1e9;
    f.cpu = cpuSeconds() - cpu0;
    modbus_close(ctx);
    modbus_free(ctx);
    return f;
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Polling rate of one serial line against dorvik-sim."));
    parser.addHelpOption();
    const QCommandLineOption secondsOpt(QStringLiteral("seconds"),
                                        QStringLiteral("Measuring time per row (5)."), QStringLiteral("N"),
                                        QStringLiteral("5"));
    const QCommandLineOption simOpt(QStringLiteral("sim"), QStringLiteral("The simulator (the built one)."),
                                    QStringLiteral("PATH"), QStringLiteral(DORVIK_SIM));
    const QCommandLineOption baudOpt(QStringLiteral("baud"), QStringLiteral("Baud rates (19200,115200)."),
                                     QStringLiteral("LIST"), QStringLiteral("19200,115200"));
    const QCommandLineOption devicesOpt(QStringLiteral("devices"),
                                        QStringLiteral("Devices polled, 1..8 (1,8)."), QStringLiteral("LIST"),
                                        QStringLiteral("1,8"));
    parser.addOptions({secondsOpt, simOpt, baudOpt, devicesOpt});
    parser.process(app);
    bool ok = false;
    const int seconds = parser.value(secondsOpt).toInt(&ok);
    if (!ok || seconds < 1) {
        std::fputs("line_poll: --seconds needs a whole number of seconds, 1 or more\n", stderr);
        return 2;
    }

    QList<int> bauds, deviceCounts;
    for (const QString &b : parser.value(baudOpt).split(u','))
        if (const int v = b.toInt(); v > 0) bauds << v;
    for (const QString &d : parser.value(devicesOpt).split(u','))
        if (const int v = d.toInt(); v >= 1 && v <= MaxDevices) deviceCounts << v;
    if (bauds.isEmpty() || deviceCounts.isEmpty()) {
        std::fputs("line_poll: --baud and --devices need lists of numbers (devices 1..8)\n", stderr);
        return 2;
    }

    QTemporaryDir dir;
    TzPortMap::Instance().SetFileName(dir.filePath(QStringLiteral("serialports.ini")));
    const QString link = dir.filePath(QStringLiteral("tty"));
    if (!TzPortMap::Instance().AddOverride(QStringLiteral("COM%1=%2").arg(Com).arg(link))) return 1;

    std::printf("%-7s %-8s %-13s %-7s %-15s %-13s %-16s %-18s %-18s\n", "baud", "devices", "engine req/s",
                "stalls", "schedule req/s", "engine/sched", "libmodbus req/s", "engine CPU us/req",
                "libmodbus CPU us/req");
    int status = 0;
    for (int baud : bauds) {
        QStringList args{QStringLiteral("--serial"), link, QStringLiteral("--baud"), QString::number(baud),
                         QStringLiteral("--event-interval=0")};
        for (int addr = 1; addr <= MaxDevices; ++addr)
            args << QStringLiteral("--device=%1:Q500_GW_200").arg(addr);
        QProcess sim;
        sim.start(parser.value(simOpt), args);
        if (!sim.waitForReadyRead(5000) || !sim.readAllStandardOutput().contains("ready")) {
            std::fprintf(stderr, "line_poll: the simulator did not start: %s\n",
                         sim.readAllStandardError().constData());
            return 1;
        }
        for (int devices : deviceCounts) {
            const Figures e = runEngine(baud, devices, seconds);
            const Figures m = runLibmodbus(link, baud, devices, seconds);
            const double limit = scheduleLimit(baud);
            std::printf("%-7d %-8d %-13.1f %-7d %-15.1f %-13.2f %-16.1f %-18.0f %-18.0f\n", baud, devices,
                        e.rps(), e.stalls, limit, e.rps() / limit, m.rps(), e.cpuUsPerRequest(),
                        m.cpuUsPerRequest());
            std::fflush(stdout);
            if (e.bad != 0 || m.bad != 0 || e.good == 0 || m.good == 0) {
                std::fprintf(stderr, "line_poll: failed requests: engine %d, libmodbus %d\n", e.bad, m.bad);
                status = 1;
            }
        }
        ::kill(pid_t(sim.processId()), SIGTERM);
        if (!sim.waitForFinished(5000)) sim.kill();
    }
    std::printf(
        "\nschedule: per request the wire time of request and answer (10 bits per character) plus the\n"
        "worker's %d ms pause.\n"
        "stalls: pauses of a second or more between two answers while the engine polled.\n",
        PauseMs);
    return status;
}
