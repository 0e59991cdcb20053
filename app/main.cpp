/*
 * Entry point of both the desktop and the headless program. It picks the application type from the
 * raw arguments and the display, then parses the command line. It then sets up the run in a fixed
 * order: COM port overrides, device types, signal handling, the desktop lock, folders, the HTTP
 * token, the history server, MQTT and the command server. Then it hands over to RunHeadless or
 * RunDesktop. A value that fails a check here ends the run with 2 before the command server
 * starts, and a second desktop copy ends it with 1.
 */
#include "Headless.h"
#include "UnixSignals.h"
#include "core/cmdserver/CmdMethods.h"
#include "core/cmdserver/TzMetrics.h"
#include "core/config/CArdanFilePath.h"
#include "core/config/ProgramFolders.h"
#include "core/config/TzFileLock.h"
#include "core/devices/BuiltinDeviceTypes.h"
#include "core/historian/TzHistorianSettings.h"
#include "core/mqtt/TzMqttBridge.h"
#include "core/options/TzHttpToken.h"
#include "core/port/TzPortMap.h"
#include "core/util/LogSinks.h"
#include "gui/shell/DesktopMain.h"
#include "version/DorvikVersion.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace {

// Scans argv by hand because the application object, which the parser needs, has to be chosen
// first; only an argument exactly equal to --headless counts, wherever it stands.
bool wantsHeadless(int argc, char *argv[]) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--headless") == 0) return true;
    return false;
}

} // namespace

int main(int argc, char *argv[]) {
    InstallLogLineLimit();
    // The headless program creates no widget at all; without a display the desktop
    // program cannot start, so say so instead of aborting inside the platform plugin.
    const bool headlessRun = wantsHeadless(argc, argv);
    // Any one of the three variables being non-empty counts as a display, whatever platform
    // QT_QPA_PLATFORM names.
    const bool hasDisplay = !qEnvironmentVariableIsEmpty("DISPLAY") ||
                            !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
                            !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    // A run without --headless and without a display also gets a plain QCoreApplication, only so
    // that the parser can run; it is refused further down with exit code 2.
    std::unique_ptr<QCoreApplication> appHolder = headlessRun || !hasDisplay
                                                      ? std::make_unique<QCoreApplication>(argc, argv)
                                                      : CreateDesktopApplication(argc, argv);
    QCoreApplication &app = *appHolder;
    QCoreApplication::setApplicationName(QStringLiteral("Dorvik"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(DorvikVersion()));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Control panel for RS-485 field devices that speak Modbus RTU.\n\n"
        "By default the desktop and the headless program serve HTTP JSON commands, without a\n"
        "password, on every IPv4 address of this computer, TCP port 36360: whoever reaches that\n"
        "port can list lines, devices and values and switch device outputs. Use\n"
        "--http-listen 127.0.0.1 to keep them to this computer, or a firewall, and a token\n"
        "(--http-token) whenever the port is reachable from other machines. The same port\n"
        "serves GET /metrics (Prometheus text format) and GET /health (200 while the project\n"
        "polls, else 503)."));
    parser.addHelpOption();
    const QCommandLineOption headless(
        QStringLiteral("headless"),
        QStringLiteral("Run without a window: poll the project until SIGINT/SIGTERM."));
    const QCommandLineOption project(QStringLiteral("project"), QStringLiteral("The project file to open."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Map a COM number to a device for this run (repeatable)."),
                                  QStringLiteral("COMn=PATH"));
    const QCommandLineOption summary(QStringLiteral("summary"),
                                     QStringLiteral("Seconds between quality summaries on stderr (0: none)."),
                                     QStringLiteral("SECONDS"), QStringLiteral("10"));
    const QCommandLineOption start(
        QStringLiteral("start"), QStringLiteral("Desktop program: start polling once the project is open."));
    const QCommandLineOption autorun(
        QStringLiteral("autorun"),
        QStringLiteral("Desktop program started with the session: the project's autorun options apply."));
    const QCommandLineOption httpPort(
        QStringLiteral("http-port"),
        QStringLiteral("TCP port of the command server for this run (default 36360; 0: any free port)."),
        QStringLiteral("N"), QString::number(TzCmdWebServer::DefaultPort));
    const QCommandLineOption httpListen(
        QStringLiteral("http-listen"),
        QStringLiteral("Serve commands on this address only, e.g. 127.0.0.1 (default: every IPv4 address)."),
        QStringLiteral("ADDR"), QStringLiteral("0.0.0.0"));
    // No default value is given, so isSet() below can tell an absent token from a given one and
    // leave the fallbacks to Resolve.
    const QCommandLineOption httpToken(
        QStringLiteral("http-token"),
        QStringLiteral("Require \"Authorization: Bearer TOKEN\" on every request to the command server "
                       "(commands, /metrics, /health); else 401. Letters, digits and -._~+/ (then = "
                       "padding). Default: the environment variable DORVIK_HTTP_TOKEN, else the desktop "
                       "program's setting, else none."),
        QStringLiteral("TOKEN"));
    const QCommandLineOption historian(
        QStringLiteral("historian"),
        QStringLiteral("Forward every stored sensor row to this PostgreSQL server, a libpq URL such as "
                       "postgresql://user@host:5432/db?sslmode=require (default: the environment variable "
                       "DORVIK_HISTORIAN, else the desktop program's setting, else none)."),
        QStringLiteral("URL"));
    const QCommandLineOption poller(QStringLiteral("poller"),
                                    QStringLiteral("This poller's name in the forwarded rows (default: the "
                                                   "host name)."),
                                    QStringLiteral("NAME"));
    // The program's own name and version on one line, as manual-page tools and packagers read it.
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption mqtt(
        QStringLiteral("mqtt"),
        QStringLiteral("Publish states and events to an MQTT broker: "
                       "mqtt://[user[:password]@]host[:port][/root] or mqtts://... (root topic by default "
                       "dorvik/<host name>). Default: the environment variable DORVIK_MQTT, else none."),
        QStringLiteral("URL"));
    const QCommandLineOption mqttCa(
        QStringLiteral("mqtt-ca"),
        QStringLiteral("The CA bundle to trust for mqtts:// (default: the system's)."),
        QStringLiteral("FILE"));
    const QCommandLineOption mqttControl(
        QStringLiteral("mqtt-control"),
        QStringLiteral("Carry out output commands sent to <root>/<line>/<addr>/set (off by default)."));
    // The two groups are added in this order, which is the order --help lists them in.
    parser.addOptions({version, headless, project, port, summary, start, autorun, httpPort, httpListen,
                       httpToken, historian, poller});
    parser.addOptions({mqtt, mqttCa, mqttControl});
    // process() deals with --help and unknown options itself and ends the program there, before
    // any check below.
    parser.process(app);
    // Handled before any port override, lock or folder is touched, so the version prints even with
    // no project, display or data folder.
    if (parser.isSet(version)) {
        std::printf("dorvik %s\n", DorvikVersion());
        return 0;
    }

    // Each repeated --port is applied in turn; the first one AddOverride rejects ends the run with
    // 2, the ones before it already registered.
    for (const QString &assignment : parser.values(port)) {
        if (!TzPortMap::Instance().AddOverride(assignment)) {
            std::fprintf(stderr, "dorvik: --port %s: expected COMn=PATH with n from 1 to 255\n",
                         qPrintable(assignment));
            return 2;
        }
    }
    RegisterBuiltinDeviceTypes();

    bool ok = false;
    // toInt fails on text such as "abc", and the range check catches values such as 70000 or -1; 0
    // passes and lets the system pick a free port.
    const int http = parser.value(httpPort).toInt(&ok);
    if (!ok || http < 0 || http > 65535) {
        std::fputs("dorvik: --http-port needs a port number from 0 to 65535\n", stderr);
        return 2;
    }
    // Filled only in a headless run; the desktop program gets its own DesktopOptions further down.
    HeadlessOptions options;
    std::unique_ptr<UnixSignals> unixSignals; // headless: SIGINT/SIGTERM stop in order from here on
    if (parser.isSet(headless)) {
        options.ProjectFile = parser.value(project);
        // ok is reused here for --summary, the --http-port result having been checked already.
        options.SummarySeconds = parser.value(summary).toInt(&ok);
        // An empty --project, a value that is not a number, or one outside 0 to 86400, such as
        // 90000, ends the run with 2 before any signal handler is installed.
        if (options.ProjectFile.isEmpty() || !ok || options.SummarySeconds < 0 ||
            options.SummarySeconds > HeadlessOptions::MaxSummarySeconds) {
            std::fputs("dorvik: --headless needs --project FILE (and --summary seconds from 0 to 86400)\n",
                       stderr);
            return 2;
        }
        // Made only after the checks and before the lock, the folders and the command server, so a
        // SIGINT from here on waits in the socket pair for RunHeadless instead of killing the
        // process.
        unixSignals = std::make_unique<UnixSignals>();
    } else if (!hasDisplay) {
        std::fputs("dorvik: no display for the desktop program; run with --headless --project FILE\n",
                   stderr);
        return 2;
    }

    // A second desktop copy on the same data folder starts nothing, the command server
    // included.
    std::unique_ptr<TzFileLock> desktopLock;
    // Only the desktop program takes the lock, and desktopLock keeps it until main returns; a
    // failed lock ends the run with 1, before the folders, token or server are set up.
    if (!parser.isSet(headless) && !(desktopLock = LockDesktopProgram())) return 1;

    // The family-wide configuration and folders, for the whole run.
    InitArdanFilePath();
    // Its destructor runs on every return below, the option errors included; declared before
    // stopServer, it runs after the command server has been freed.
    struct Done {
        ~Done() { DoneArdanFilePath(); }
    } done;

    // The token: command line, environment, the desktop program's setting. A token asked for
    // and unusable stops the program rather than leave the server open.
    ResolveProgramFolders(false);
    QString tokenError, tokenWarning;
    TzHttpToken &token = TzHttpToken::Instance();
    // An unset option passes nullopt, leaving the environment and the settings file to Resolve; a
    // given option passes its value, even an empty one.
    if (!token.Resolve(parser.isSet(httpToken) ? std::optional<QString>(parser.value(httpToken))
                                               : std::nullopt,
                       TzHttpToken::DefaultSettingsFile(), tokenError, tokenWarning)) {
        std::fprintf(stderr, "dorvik: %s\n", qPrintable(tokenError));
        return 2;
    }
    // A warning about the stored token is printed, but the run goes on.
    if (!tokenWarning.isEmpty())
        std::fprintf(stderr, "dorvik: the command server's stored token is not used: %s\n",
                     qPrintable(tokenWarning));

    // The central history server, chosen the same way; a URL that does not parse stops the
    // program rather than store without forwarding.
    const auto given = [&parser](const QCommandLineOption &o) {
        return parser.isSet(o) ? std::optional<QString>(parser.value(o)) : std::nullopt;
    };
    // tokenError and tokenWarning are reused for the history server's messages.
    if (!TzHistorianSettings::Instance().Resolve(given(historian), given(poller),
                                                 TzHistorianSettings::DefaultSettingsFile(), tokenError,
                                                 tokenWarning)) {
        std::fprintf(stderr, "dorvik: %s\n", qPrintable(tokenError));
        return 2;
    }
    if (!tokenWarning.isEmpty())
        std::fprintf(stderr, "dorvik: the stored history server is not used: %s\n", qPrintable(tokenWarning));
    QString mqttError;
    // The URL is passed as an optional so that DORVIK_MQTT can apply when --mqtt is absent, while
    // the CA file is passed as its plain value, an empty string when not given.
    if (!TzMqttBridge::ConfigureProgram(parser.isSet(mqtt) ? std::optional<QString>(parser.value(mqtt))
                                                           : std::nullopt,
                                        parser.value(mqttCa), parser.isSet(mqttControl), mqttError)) {
        std::fprintf(stderr, "dorvik: %s\n", qPrintable(mqttError));
        return 2;
    }

    // The command server runs for the whole program, before and without a project; the
    // program tells it which project is open.
    TzCmdWebServer &server = TzCmdWebServer::Instance();
    // The methods and the metrics endpoint are registered before Start(), so they are in place
    // from the first request.
    RegisterCmdMethods(server);
    TzMetrics::Register(server);
    // With 0 the system chooses the port; BoundPort() in the message below gives the one actually
    // bound.
    server.SetPort(http);
    server.SetListenAddress(parser.value(httpListen).toStdString());
    server.SetToken(token.Token().toStdString());
    // A failed Start() prints nothing here, and the program goes on without the server.
    if (server.Start())
        std::fprintf(stderr, "dorvik: command server listening on %s port %d%s\n",
                     server.ListenAddress().c_str(), server.BoundPort(),
                     server.Guarded() ? ", token required" : "");
    // Frees the singleton on every return after this point, RunHeadless and RunDesktop included;
    // it is destroyed before done, unixSignals and the application object.
    struct StopServer {
        ~StopServer() { TzCmdWebServer::FreeInstance(); }
    } stopServer;

    // unixSignals is non-null here, since the headless branch above either created it or returned.
    if (parser.isSet(headless)) return RunHeadless(options, *unixSignals);

    // The project may be empty here; --start and --autorun are passed on as plain flags.
    DesktopOptions desktop;
    desktop.ProjectFile = parser.value(project);
    desktop.StartPolling = parser.isSet(start);
    desktop.Autorun = parser.isSet(autorun);
    return RunDesktop(desktop);
}
