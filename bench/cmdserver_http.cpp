// What the command server costs per request, measured with wrk on 127.0.0.1.
//
// A project of N serial lines (32), each with a Q500-GW 2.00 at address 1 and a T240-X4 at
// address 2, is polled from dorvik-sim (one simulator, one pty per line, wire time of the
// baud rate emulated). In the same run, one after the other, wrk loads:
//   get_lines    the command server: GET ?json={"method":"get_lines","params":"devices,registers"}
//                — every request handed to the main thread, which also polls the N lines;
//   trivial      a plain server of the same HTTP library in the same process that answers a
//                fixed text from its connection thread: the floor of the library and of wrk.
// For each: requests per second, the 99th percentile latency, the reply size, wrong replies,
// and how many poll answers per second the main thread handled during the load (idle figure
// beside it), so that the cost to polling shows. Also the main-thread time of one get_lines
// without HTTP: the command server's ceiling is about its inverse.
// Build it optimised (the normal build is RelWithDebInfo); figures of an unoptimised build
// say little.

#include "BenchChild.h"
#include "BenchProject.h"
#include "core/cmdserver/CmdMethods.h"
#include "core/cmdserver/TzCmdWebServer.h"
#include "core/devices/BuiltinDeviceTypes.h"
#include "core/port/TzPortMap.h"
#include "core/project/TzProject.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <httplib.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr int FirstCom = 150;

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

void spin(const std::function<bool()> &done, int timeoutMs) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start(5);
    if (!done()) loop.exec();
}

// One GET over a fresh connection from a helper thread while the event loop runs; the body.
QByteArray fetch(int port, const QByteArray &target) {
    QByteArray body;
    bool done = false;
    std::thread t([&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QByteArray reply;
        if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            const QByteArray req =
                "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
            if (::send(fd, req.constData(), size_t(req.size()), MSG_NOSIGNAL) == req.size()) {
                char buf[65536];
                for (;;) {
                    pollfd p{fd, POLLIN, 0};
                    if (::poll(&p, 1, 10000) <= 0) break;
                    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                    if (n <= 0) break;
                    reply.append(buf, n);
                }
            }
        }
        ::close(fd);
        const qsizetype at = reply.indexOf("\r\n\r\n");
        body = at < 0 ? QByteArray() : reply.mid(at + 4);
        done = true;
    });
    spin([&] { return done; }, 15000);
    t.join();
    return body;
}

struct Load {
    double rps = 0;
    double p99ms = 0;
    long long non2xx = 0;
    long long errors = 0;
    bool ok = false;
};

double toMs(const QString &value, const QString &unit) {
    const double v = value.toDouble();
    if (unit == u"us") return v / 1000;
    if (unit == u"s") return v * 1000;
    if (unit == u"m") return v * 60000;
    return v;
}

// wrk against `url` while the event loop runs (the command server needs it).
Load runWrk(const QString &wrk, const QString &url, int threads, int connections, int seconds) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    EndWithBenchmark(p);
    p.start(wrk, {QStringLiteral("-t%1").arg(threads), QStringLiteral("-c%1").arg(connections),
                  QStringLiteral("-d%1s").arg(seconds), QStringLiteral("--latency"), url});
    Load l;
    if (!p.waitForStarted(5000)) return l;
    spin([&] { return p.state() == QProcess::NotRunning; }, (seconds + 30) * 1000);
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(2000);
        return l;
    }
    const QString out = QString::fromUtf8(p.readAll());
    const auto rps = QRegularExpression(QStringLiteral("Requests/sec:\\s+([0-9.]+)")).match(out);
    const auto p99 = QRegularExpression(QStringLiteral("\\n\\s+99%\\s+([0-9.]+)(us|ms|s|m)\\b")).match(out);
    const auto non2xx = QRegularExpression(QStringLiteral("Non-2xx or 3xx responses:\\s+(\\d+)")).match(out);
    const auto errs =
        QRegularExpression(
            QStringLiteral("Socket errors: connect (\\d+), read (\\d+), write (\\d+), timeout (\\d+)"))
            .match(out);
    if (!rps.hasMatch() || !p99.hasMatch()) {
        std::fprintf(stderr, "cmdserver_http: unexpected wrk output:\n%s\n", qPrintable(out));
        return l;
    }
    l.rps = rps.captured(1).toDouble();
    l.p99ms = toMs(p99.captured(1), p99.captured(2));
    l.non2xx = non2xx.hasMatch() ? non2xx.captured(1).toLongLong() : 0;
    if (errs.hasMatch())
        for (int i = 1; i <= 4; ++i)
            l.errors += errs.captured(i).toLongLong();
    l.ok = true;
    return l;
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Command server under wrk beside a trivial endpoint."));
    parser.addHelpOption();
    const QCommandLineOption linesOpt(QStringLiteral("lines"), QStringLiteral("Serial lines (32)."),
                                      QStringLiteral("N"), QStringLiteral("32"));
    const QCommandLineOption secondsOpt(QStringLiteral("seconds"),
                                        QStringLiteral("wrk duration per endpoint (5)."), QStringLiteral("S"),
                                        QStringLiteral("5"));
    const QCommandLineOption connOpt(QStringLiteral("connections"), QStringLiteral("wrk connections (32)."),
                                     QStringLiteral("N"), QStringLiteral("32"));
    const QCommandLineOption threadsOpt(QStringLiteral("threads"), QStringLiteral("wrk threads (2)."),
                                        QStringLiteral("N"), QStringLiteral("2"));
    const QCommandLineOption baudOpt(QStringLiteral("baud"), QStringLiteral("Emulated wire speed (115200)."),
                                     QStringLiteral("N"), QStringLiteral("115200"));
    const QCommandLineOption simOpt(QStringLiteral("sim"), QStringLiteral("The simulator."),
                                    QStringLiteral("PATH"), QStringLiteral(DORVIK_SIM));
    parser.addOptions({linesOpt, secondsOpt, connOpt, threadsOpt, baudOpt, simOpt});
    parser.process(app);
    const int lines = std::clamp(parser.value(linesOpt).toInt(), 1, 100);
    const int seconds = std::clamp(parser.value(secondsOpt).toInt(), 1, 120);
    const int connections = std::clamp(parser.value(connOpt).toInt(), 1, 1000);
    const int threads = std::clamp(parser.value(threadsOpt).toInt(), 1, 64);
    const QString wrk = QStandardPaths::findExecutable(QStringLiteral("wrk"));
    if (wrk.isEmpty()) {
        std::fputs("cmdserver_http: wrk is not installed (Debian package wrk)\n", stderr);
        return 1;
    }

    // The simulator: one pty per line, the same two devices on each.
    QTemporaryDir dir;
    QStringList simArgs{QStringLiteral("--baud"), parser.value(baudOpt), QStringLiteral("--event-interval=0"),
                        QStringLiteral("--device=1:Q500_GW_200"), QStringLiteral("--device=2:T240_X4")};
    for (int i = 0; i < lines; ++i)
        simArgs << QStringLiteral("--serial") << dir.filePath(QStringLiteral("tty%1").arg(i));
    QProcess sim;
    const int ready = StartSimulator(sim, parser.value(simOpt), simArgs, lines);
    if (ready < lines) {
        std::fprintf(stderr, "cmdserver_http: the simulator did not come up (%d of %d ptys)\n", ready, lines);
        return 1;
    }

    // The project, written as a file and loaded the way the program loads it.
    const QString file =
        WriteBenchProject(QDir(dir.path()), lines, FirstCom, parser.value(baudOpt).toInt(), false);
    if (file.isEmpty()) return 1;
    RegisterBuiltinDeviceTypes();
    auto project = std::make_unique<TzProject>();
    if (!project->LoadFromXML(file)) {
        std::fprintf(stderr, "cmdserver_http: %s\n", qPrintable(project->LastError()));
        return 1;
    }
    long long answers = 0;
    int regular = 0;
    for (const auto &l : project->Lines()) {
        if (!l->LineStart()) {
            std::fprintf(stderr, "cmdserver_http: %s\n", qPrintable(l->FreePort()->OpenErrorText()));
            return 1;
        }
        for (const auto &d : l->DeviceList())
            for (const auto &tag : d->TagList())
                if (tag->Regular) {
                    ++regular;
                    tag->OnResponse = [&answers](TzTag *) { ++answers; };
                }
    }
    auto allGood = [&] {
        for (const auto &l : project->Lines())
            for (const auto &d : l->DeviceList())
                for (const auto &tag : d->TagList())
                    if (tag->Regular && tag->Quality() != tqGood) return false;
        return true;
    };
    spin(allGood, 30000);
    if (!allGood()) {
        std::fputs("cmdserver_http: not every polled tag got a good answer in 30 s\n", stderr);
        return 1;
    }

    TzCmdWebServer server;
    server.SetPort(0);
    server.SetListenAddress("127.0.0.1");
    // Every wrk connection comes from 127.0.0.1 and keeps a request in flight: room for all.
    TzCmdServerLimits limits;
    limits.MaxConnections = std::max(limits.MaxConnections, connections);
    limits.MaxConnectionsPerPeer = std::max(limits.MaxConnectionsPerPeer, connections);
    limits.MaxQueuedRequests = std::max(limits.MaxQueuedRequests, connections);
    server.SetLimits(limits);
    RegisterCmdMethods(server);
    SetCmdProject(project.get());
    if (!server.Start()) return 1;

    const std::string trivialReply = R"({"result": "success", "id": ""})";
    httplib::Server trivial;
    // Configured as the command server's HTTP side: no Nagle delay, as many connection threads.
    trivial.set_tcp_nodelay(true);
    const int poolThreads = server.Limits().ConnectionThreads;
    trivial.new_task_queue = [poolThreads] { return new httplib::ThreadPool(size_t(poolThreads)); };
    trivial.Get("/", [&](const httplib::Request &, httplib::Response &res) {
        res.set_header("Cache-Control", "no-cache");
        res.set_content(trivialReply, "text/plain; charset=utf-8");
    });
    const int trivialPort = trivial.bind_to_any_port("127.0.0.1");
    std::thread trivialThread([&] { trivial.listen_after_bind(); });

    const QByteArray query =
        "/?json=" +
        QUrl::toPercentEncoding(QStringLiteral(R"({"method":"get_lines","params":"devices,registers"})"));
    const QByteArray reply = fetch(server.BoundPort(), query);
    const bool replyOk =
        reply.startsWith("{\"result\": [{\"line\":\"COM") && reply.endsWith("], \"id\": \"\"}");
    const bool trivialOk = fetch(trivialPort, "/") == QByteArray::fromStdString(trivialReply);

    // Main-thread time of one get_lines, without HTTP: elapsed, and the thread's own CPU time,
    // which other processes on a busy machine inflate less. 20 batches of 10 calls: the median
    // batch, and the best one, which is what the code costs when nothing else interferes.
    std::vector<double> elapsedMs, cpuMs;
    for (int batch = 0; batch < 20; ++batch) {
        QElapsedTimer pt;
        const double cpu0 = threadCpuMs();
        pt.start();
        for (int i = 0; i < 10; ++i)
            (void)server.ProcessRequest(R"({"method":"get_lines","params":"devices,registers"})");
        elapsedMs.push_back(double(pt.nsecsElapsed()) / 10 / 1e6);
        cpuMs.push_back((threadCpuMs() - cpu0) / 10);
    }
    std::sort(elapsedMs.begin(), elapsedMs.end());
    std::sort(cpuMs.begin(), cpuMs.end());
    // Poll answers per second with no load, over the same time.
    long long before = answers;
    QElapsedTimer idle;
    idle.start();
    spin([] { return false; }, seconds * 1000);
    const double idleRate = double(answers - before) * 1000.0 / double(idle.elapsed());

    struct Row {
        const char *name;
        QString url;
        qsizetype bytes;
        Load load;
        double pollRate = 0;
    };
    Row rows[] = {
        {"get_lines",
         QStringLiteral("http://127.0.0.1:%1").arg(server.BoundPort()) + QString::fromLatin1(query),
         reply.size(),
         {}},
        {"trivial",
         QStringLiteral("http://127.0.0.1:%1/").arg(trivialPort),
         qsizetype(trivialReply.size()),
         {}},
    };
    for (Row &r : rows) {
        before = answers;
        QElapsedTimer during;
        during.start();
        r.load = runWrk(wrk, r.url, threads, connections, seconds);
        r.pollRate = double(answers - before) * 1000.0 / double(during.elapsed());
    }

    trivial.stop();
    trivialThread.join();
    server.Stop();
    SetCmdProject(nullptr);
    project.reset();
    sim.terminate();
    sim.waitForFinished(3000);

    std::printf(
        "command server under wrk: %d serial lines, %d polled tags, %d s per endpoint, %d connections, "
        "%d wrk threads\n\n",
        lines, regular, seconds, connections, threads);
    std::printf("%-10s %12s %10s %12s %8s %14s\n", "endpoint", "requests/s", "p99 ms", "reply bytes", "wrong",
                "poll answers/s");
    for (const Row &r : rows)
        std::printf("%-10s %12.0f %10.2f %12lld %8lld %14.0f\n", r.name, r.load.rps, r.load.p99ms,
                    static_cast<long long>(r.bytes), r.load.non2xx + r.load.errors, r.pollRate);
    std::printf("\nidle poll answers/s: %.0f; get_lines / trivial requests per second: %.3f\n", idleRate,
                rows[1].load.rps > 0 ? rows[0].load.rps / rows[1].load.rps : 0.0);
    std::printf(
        "main-thread time of one get_lines (ProcessRequest alone): median %.3f ms elapsed, %.3f ms CPU; "
        "best %.3f ms elapsed, %.3f ms CPU\n",
        elapsedMs[elapsedMs.size() / 2], cpuMs[cpuMs.size() / 2], elapsedMs.front(), cpuMs.front());
    const bool ok = replyOk && trivialOk && rows[0].load.ok && rows[1].load.ok && rows[0].load.non2xx == 0 &&
                    rows[1].load.non2xx == 0;
    if (!ok)
        std::fprintf(stderr, "cmdserver_http: the measurement went wrong (reply %d, trivial %d, wrk %d/%d)\n",
                     replyOk, trivialOk, rows[0].load.ok, rows[1].load.ok);
    return ok ? 0 : 1;
}
