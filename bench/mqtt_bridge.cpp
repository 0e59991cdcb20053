// What the MQTT bridge costs the poller, with a real broker (mosquitto on 127.0.0.1).
//
// A project of N serial lines (32), each with a Q500-GW 2.00 at address 1 (logging an event
// every 2 s) and a T240-X4 at address 2, polls dorvik-sim (one pty per line, wire time of
// the baud rate emulated). In the same run, one after the other:
//   bridge off   the lines poll for S seconds: poll answers per second on the main thread;
//   bridge on    the same with the bridge connected and a subscriber on '#': poll answers per
//                second, and the broker's traffic to the subscriber (messages and bytes per
//                second: states, events, discovery).
// Also the main thread's time to publish one device's state (its get_value object, the link,
// the publish), measured over every device of the project republished at once.
// Build it optimised (the normal build is RelWithDebInfo).

#include "BenchChild.h"
#include "BenchProject.h"
#include "TestUtil.h"
#include "core/devices/BuiltinDeviceTypes.h"
#include "core/mqtt/TzMqttBridge.h"
#include "core/port/TzPortMap.h"
#include "core/project/TzSession.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>

namespace {

constexpr int FirstCom = 170;

void spinFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption linesOpt(QStringLiteral("lines"), QStringLiteral("Serial lines (32)."),
                                      QStringLiteral("N"), QStringLiteral("32"));
    const QCommandLineOption secondsOpt(QStringLiteral("seconds"), QStringLiteral("Seconds per phase (10)."),
                                        QStringLiteral("S"), QStringLiteral("10"));
    const QCommandLineOption simOpt(QStringLiteral("sim"), QStringLiteral("The simulator."),
                                    QStringLiteral("PATH"), QStringLiteral(DORVIK_SIM));
    parser.addOptions({linesOpt, secondsOpt, simOpt});
    parser.process(app);
    const int lines = std::clamp(parser.value(linesOpt).toInt(), 1, 100);
    const int seconds = std::clamp(parser.value(secondsOpt).toInt(), 1, 120);
    const QString mosquitto =
        QStandardPaths::findExecutable(QStringLiteral("mosquitto"), {QStringLiteral("/usr/sbin")});
    if (mosquitto.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("mosquitto_sub")).isEmpty()) {
        std::fputs(
            "mqtt_bridge: mosquitto and mosquitto_sub are needed (Debian mosquitto, mosquitto-clients)\n",
            stderr);
        return 1;
    }

    QTemporaryDir dir;
    qputenv("XDG_STATE_HOME", dir.filePath(QStringLiteral("state")).toUtf8());
    QStringList simArgs{QStringLiteral("--baud"), QStringLiteral("115200"),
                        QStringLiteral("--event-interval=2000"), QStringLiteral("--device=1:Q500_GW_200"),
                        QStringLiteral("--device=2:T240_X4")};
    for (int i = 0; i < lines; ++i)
        simArgs << QStringLiteral("--serial") << dir.filePath(QStringLiteral("tty%1").arg(i));
    QProcess sim;
    const int ready = StartSimulator(sim, parser.value(simOpt), simArgs, lines);
    if (ready < lines) {
        std::fprintf(stderr, "mqtt_bridge: the simulator did not come up (%d of %d ptys)\n", ready, lines);
        return 1;
    }

    const int port = testutil::FreeLoopbackPort(SOCK_STREAM);
    QFile conf(dir.filePath(QStringLiteral("mosquitto.conf")));
    if (!conf.open(QIODevice::WriteOnly)) return 1;
    conf.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\n%2")
                   .arg(port)
                   .arg(::geteuid() == 0 ? QStringLiteral("user root\n") : QString())
                   .toUtf8());
    conf.close();
    QProcess broker;
    broker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    EndWithBenchmark(broker);
    broker.start(mosquitto, {QStringLiteral("-c"), conf.fileName()});
    QProcess sub;
    EndWithBenchmark(sub);

    const QString file = WriteBenchProject(QDir(dir.path()), lines, FirstCom, 115200, true);
    if (file.isEmpty()) return 1;
    RegisterBuiltinDeviceTypes();
    // Opened as the programs open it: every device bound to its controller.
    TzSession session;
    if (!session.OpenProject(file)) {
        std::fprintf(stderr, "mqtt_bridge: %s\n", qPrintable(session.LastError()));
        return 1;
    }
    TzProject *project = session.Project();
    long long answers = 0;
    for (const TzLineStart &s : session.StartPolling())
        if (!s.Started) {
            std::fprintf(stderr, "mqtt_bridge: %s\n", qPrintable(s.Why));
            return 1;
        }
    for (const auto &l : project->Lines())
        for (const auto &d : l->DeviceList())
            for (const auto &tag : d->TagList())
                if (tag->Regular) {
                    auto before = tag->OnResponse;
                    tag->OnResponse = [&answers, before](TzTag *answered) {
                        ++answers;
                        if (before) before(answered);
                    };
                }
    spinFor(3000); // every device read once, events caught up

    // Bridge off.
    long long start = answers;
    spinFor(seconds * 1000);
    const double offRate = double(answers - start) / seconds;

    // Bridge on, with a subscriber counting what the broker sends it.
    TzMqttSettings settings;
    QString error;
    if (!TzMqttSettings::Parse(QStringLiteral("mqtt://127.0.0.1:%1/bench").arg(port), settings, error))
        return 1;
    TzMqttBridge bridge(settings, dir.filePath(QStringLiteral("outbox.sqlite")));
    bridge.SetProject(project);
    sub.setStandardOutputFile(dir.filePath(QStringLiteral("sub.txt")));
    sub.start(QStringLiteral("mosquitto_sub"),
              {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port),
               QStringLiteral("-t"), QStringLiteral("#"), QStringLiteral("-v")});
    sub.waitForStarted(5000);
    spinFor(500);
    bridge.Start();
    QElapsedTimer t;
    t.start();
    while (!bridge.IsConnected() && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!bridge.IsConnected()) {
        std::fprintf(stderr, "mqtt_bridge: no connection to the broker: %s\n",
                     qPrintable(bridge.LastError()));
        return 1;
    }
    spinFor(2000); // the first states and the discovery configs
    // The subscriber writes to a file: a pipe that this loop reads would pace it.
    auto received = [&] {
        QFile out(dir.filePath(QStringLiteral("sub.txt")));
        const QByteArray text = out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray();
        return std::pair<qsizetype, qsizetype>(text.count('\n'), text.size());
    };
    const auto before = received();
    start = answers;
    spinFor(seconds * 1000);
    const double onRate = double(answers - start) / seconds;
    const auto after = received();
    const double messagesPerSecond = double(after.first - before.first) / seconds;
    const double bytesPerSecond = double(after.second - before.second) / seconds;

    // Main-thread cost of one device's state: all of them at once, several rounds.
    const int devices = lines * 2;
    constexpr int Rounds = 20;
    QElapsedTimer cost;
    cost.start();
    int published = 0;
    for (int r = 0; r < Rounds; ++r) {
        published += bridge.RepublishStates();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const double perDeviceUs = double(cost.nsecsElapsed()) / 1000.0 / std::max(published, 1);

    std::printf("%-12s %16s\n", "phase", "poll answers/s");
    std::printf("%-12s %16.0f\n", "bridge off", offRate);
    std::printf("%-12s %16.0f\n", "bridge on", onRate);
    std::printf("\nbridge on / off: %.3f\n", offRate > 0 ? onRate / offRate : 0.0);
    std::printf("broker traffic to a '#' subscriber: %.1f messages/s, %.0f bytes/s (%d lines, %d devices)\n",
                messagesPerSecond, bytesPerSecond, lines, devices);
    std::printf("state publishing on the main thread: %.1f us per device (%d states in %d rounds)\n",
                perDeviceUs, published, Rounds);
    std::printf("events waiting in the outbox at the end: %d\n", bridge.EventsWaiting());

    session.StopPolling();
    sub.kill();
    sub.waitForFinished(3000);
    return published == Rounds * devices ? 0 : 1;
}
