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
//   engine p0  the same line with pause 0: after each request only the silence that ends a
//              Modbus RTU frame (3.5 characters, 1.75 ms above 19200 baud); its peers are
//              the libmodbus loop back to back and the same loop keeping that silence.
// The engine's schedule limit is what its own rules allow: per request the wire time plus
// the worker's pause after it (the simulator adds no answer delay here). The engine's read
// ends as soon as a complete answer is in; what remains between it and the limit is the
// worker, the hand-over and the poll tick.

#include "BenchChild.h"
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

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <thread>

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

// CPU time of the process, or with `who` RUSAGE_THREAD of the calling (main) thread.
double cpuSeconds(int who = RUSAGE_SELF) {
    rusage ru{};
    ::getrusage(who, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Figures {
    int good = 0, bad = 0;
    int stalls = 0; // pauses of a second or more between two answers of the engine
    double seconds = 0, cpu = 0, mainCpu = 0;
    Figures &operator+=(const Figures &o) {
        good += o.good;
        bad += o.bad;
        stalls += o.stalls;
        seconds += o.seconds;
        cpu += o.cpu;
        mainCpu += o.mainCpu;
        return *this;
    }
    double rps() const { return seconds > 0 ? good / seconds : 0; }
    double cpuUsPerRequest() const { return good ? cpu / good * 1e6 : 0; }
    double mainCpuUsPerRequest() const { return good ? mainCpu / good * 1e6 : 0; }
};

// The requests per second the engine's own schedule allows: wire time + pause per request
// (pause 0: the frame-ending silence).
double scheduleLimit(int baud, int pauseMs) {
    const double pause = pauseMs > 0 ? pauseMs : double(InterFrameSilence(baud, 8, 0, 0).count()) / 1000.0;
    double cycleMs = 0;
    for (const Read &r : CycleReads)
        cycleMs += (8 + answerBytes(r)) * 10.0 * 1000.0 / baud + pause;
    return std::size(CycleReads) / (cycleMs / 1000.0);
}

Figures runEngine(int baud, int devices, int seconds, int pauseMs) {
    TzLine line;
    line.SetLineType(ltModbus);
    line.SetComPort(Com);
    line.SetBaudRate(baud);
    line.SetByteSize(8);
    line.SetPauseMs(pauseMs);
    Figures f;
    bool measuring = false;
    QElapsedTimer sinceAnswer;
    for (int addr = 1; addr <= devices; ++addr) {
        TzDevice *d = line.AddDevice(addr);
        if (!d->LoadFromRes(QStringLiteral("Q500_GW_200"))) return f;
        d->Freq = 0;
        d->SetEnabled(true);
        for (const auto &t : d->TagList())
            if (t->Regular && t->CanRead())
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
    const double mainCpu0 = cpuSeconds(RUSAGE_THREAD);
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    f.cpu = cpuSeconds() - cpu0;
    f.mainCpu = cpuSeconds(RUSAGE_THREAD) - mainCpu0;
    f.seconds = double(t.nsecsElapsed()) / 1e9;
    measuring = false;
    line.LineStop();
    return f;
}

// The loop pauses `pause` after every request, counted from the end of the exchange as the
// engine's worker counts it: zero (back to back), the 3.5-character silence, or PauseMs.
Figures runLibmodbus(const QString &link, int baud, int devices, int seconds, std::chrono::microseconds pause) {
    Figures f;
    modbus_t *ctx = modbus_new_rtu(link.toLocal8Bit().constData(), baud, 'N', 8, 1);
    if (!ctx || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "line_poll: libmodbus cannot open %s\n", qPrintable(link));
        if (ctx) modbus_free(ctx);
        f.bad = -1;
        return f;
    }
    modbus_set_response_timeout(ctx, 1, 0);
    // What the engine's last exchange left on the line is not this loop's answer.
    modbus_set_error_recovery(ctx, MODBUS_ERROR_RECOVERY_PROTOCOL);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    modbus_flush(ctx);
    // The same timer slack as the engine's worker, so that a pause of 1.75 ms is not 1.8 ms.
    const int slack = ::prctl(PR_GET_TIMERSLACK);
    ::prctl(PR_SET_TIMERSLACK, 1000UL);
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
                if (pause.count() > 0) std::this_thread::sleep_until(std::chrono::steady_clock::now() + pause);
            }
        }
    }
    f.seconds = double(t.nsecsElapsed()) / 1e9;
    f.cpu = cpuSeconds() - cpu0;
    if (slack > 0) ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack));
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
    const QCommandLineOption roundsOpt(QStringLiteral("rounds"),
                                       QStringLiteral("Interleaved rounds per row, summed (1)."),
                                       QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption baudOpt(QStringLiteral("baud"), QStringLiteral("Baud rates (19200,115200)."),
                                     QStringLiteral("LIST"), QStringLiteral("19200,115200"));
    const QCommandLineOption devicesOpt(QStringLiteral("devices"),
                                        QStringLiteral("Devices polled, 1..8 (1,8)."), QStringLiteral("LIST"),
                                        QStringLiteral("1,8"));
    parser.addOptions({secondsOpt, roundsOpt, simOpt, baudOpt, devicesOpt});
    parser.process(app);
    bool ok = false;
    const int seconds = parser.value(secondsOpt).toInt(&ok);
    if (!ok || seconds < 1) {
        std::fputs("line_poll: --seconds needs a whole number of seconds, 1 or more\n", stderr);
        return 2;
    }
    const int rounds = parser.value(roundsOpt).toInt(&ok);
    if (!ok || rounds < 1) {
        std::fputs("line_poll: --rounds needs a whole number, 1 or more\n", stderr);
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

    const char *head = "%-6s %-4s | %-7s %-6s %-6s %-6s %-6s %-5s | %-7s %-6s %-6s %-6s %-5s | %-7s %-6s | %-7s %-6s "
                       "| %-7s %-6s | %-6s %-6s | %-6s %-6s\n";
    std::printf(head, "", "", "engine", "", "sched", "", "CPU", "main", "eng p0", "sched0", "", "CPU", "main", "libmb",
                "CPU", "silent", "CPU", "paced", "CPU", "p0 CPU", "p0 CPU", "CPU x", "CPU x");
    std::printf(head, "baud", "devs", "req/s", "stalls", "req/s", "ratio", "us/req", "us", "req/s", "req/s", "ratio",
                "us/req", "us", "req/s", "us/req", "req/s", "us/req", "req/s", "us/req", "x lmb", "x sil", "libmb",
                "paced");
    int status = 0;
    for (int baud : bauds) {
        QStringList args{QStringLiteral("--serial"), link, QStringLiteral("--baud"), QString::number(baud),
                         QStringLiteral("--event-interval=0")};
        for (int addr = 1; addr <= MaxDevices; ++addr)
            args << QStringLiteral("--device=%1:Q500_GW_200").arg(addr);
        QProcess sim;
        EndWithBenchmark(sim);
        sim.start(parser.value(simOpt), args);
        if (!sim.waitForReadyRead(5000) || !sim.readAllStandardOutput().contains("ready")) {
            std::fprintf(stderr, "line_poll: the simulator did not start: %s\n",
                         sim.readAllStandardError().constData());
            return 1;
        }
        for (int devices : deviceCounts) {
            // Round after round, each of the five for `seconds`: a drift in the machine's load
            // meets all five alike.
            Figures e, z, m, q, p;
            const auto silence = InterFrameSilence(baud, 8, 0, 0);
            bool broken = false; // a run that could not start counts as failed requests
            for (int r = 0; r < rounds && !broken; ++r) {
                const Figures runs[] = {runEngine(baud, devices, seconds, PauseMs),
                                        runEngine(baud, devices, seconds, 0),
                                        runLibmodbus(link, baud, devices, seconds, {}),
                                        runLibmodbus(link, baud, devices, seconds, silence),
                                        runLibmodbus(link, baud, devices, seconds, std::chrono::milliseconds(PauseMs))};
                e += runs[0];
                z += runs[1];
                m += runs[2];
                q += runs[3];
                p += runs[4];
                broken = std::any_of(std::begin(runs), std::end(runs), [](const Figures &f) { return f.bad < 0; });
            }
            const double limit = scheduleLimit(baud, PauseMs);
            const double limit0 = scheduleLimit(baud, 0);
            auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
            std::printf("%-6d %-4d | %-7.1f %-6d %-6.1f %-6.2f %-6.0f %-5.0f | %-7.1f %-6.1f %-6.2f %-6.0f %-5.0f | "
                        "%-7.1f %-6.0f | %-7.1f %-6.0f | %-7.1f %-6.0f | %-6.1f %-6.1f | %-6.1f %-6.1f\n",
                        baud, devices, e.rps(), e.stalls, limit, e.rps() / limit, e.cpuUsPerRequest(),
                        e.mainCpuUsPerRequest(), z.rps(), limit0, z.rps() / limit0, z.cpuUsPerRequest(),
                        z.mainCpuUsPerRequest(), m.rps(), m.cpuUsPerRequest(), q.rps(), q.cpuUsPerRequest(), p.rps(),
                        p.cpuUsPerRequest(), ratio(z.cpuUsPerRequest(), m.cpuUsPerRequest()),
                        ratio(z.cpuUsPerRequest(), q.cpuUsPerRequest()), ratio(e.cpuUsPerRequest(), m.cpuUsPerRequest()),
                        ratio(e.cpuUsPerRequest(), p.cpuUsPerRequest()));
            std::fflush(stdout);
            const Figures all[] = {e, z, m, q, p};
            const bool failed = std::any_of(std::begin(all), std::end(all),
                                            [](const Figures &f) { return f.bad != 0 || f.good == 0; });
            if (broken || failed) {
                std::fprintf(stderr,
                             "line_poll: failed requests: engine %d, engine p0 %d, libmodbus %d, silent %d, paced %d\n",
                             e.bad, z.bad, m.bad, q.bad, p.bad);
                status = 1;
            }
        }
        ::kill(pid_t(sim.processId()), SIGTERM);
        if (!sim.waitForFinished(5000)) sim.kill();
    }
    std::printf(
        "\nengine: the line engine; sched: the requests per second its own schedule allows (per request\n"
        "the wire time of request and answer, 10 bits per character, plus the worker's %d ms pause) and\n"
        "the engine's share of it; stalls: pauses of a second or more between two of its answers; CPU:\n"
        "the process's CPU time per good answer, main: the part of it spent on the main thread (the rest\n"
        "is the port worker's).\n"
        "eng p0: the same line with pause 0 (only the 3.5-character silence that ends a frame, 1.75 ms\n"
        "above 19200 baud); sched0 its schedule and the share of it.\n"
        "libmb: a plain libmodbus master loop doing the same reads back to back; silent: the same loop\n"
        "keeping that silence after each request, as the engine at pause 0 does; paced: the same loop\n"
        "pausing %d ms after each request, as the engine's worker does by default.\n"
        "p0 CPU x lmb, x sil: the engine's CPU per request at pause 0 over that of libmb and of silent.\n"
        "CPU x: the engine's CPU per request (pause %d ms) over that of libmb and of paced.\n",
        PauseMs, PauseMs, PauseMs);
    return status;
}
