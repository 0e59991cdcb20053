#include "Headless.h"
#include "devices/TzFrameRegistry.h"
#include "port/TzPortMap.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Dorvik"));
    QCoreApplication::setApplicationVersion(QStringLiteral(DORVIK_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Control panel for RS-485 field devices that speak Modbus RTU."));
    parser.addHelpOption();
    parser.addVersionOption();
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
    parser.addOptions({headless, project, port, summary});
    parser.process(app);

    for (const QString &spec : parser.values(port)) {
        if (!TzPortMap::Instance().AddOverride(spec)) {
            std::fprintf(stderr, "dorvik: --port %s: expected COMn=PATH with n from 1 to 255\n",
                         qPrintable(spec));
            return 2;
        }
    }
    RegisterBuiltinDevFrames();

    if (parser.isSet(headless)) {
        HeadlessOptions options;
        options.ProjectFile = parser.value(project);
        bool ok = false;
        options.SummarySeconds = parser.value(summary).toInt(&ok);
        if (options.ProjectFile.isEmpty() || !ok || options.SummarySeconds < 0) {
            std::fputs("dorvik: --headless needs --project FILE (and --summary a number of seconds)\n",
                       stderr);
            return 2;
        }
        return RunHeadless(options);
    }

    // The desktop window joins here when it is built; until then only --headless runs.
    std::fputs(qPrintable(parser.helpText()), stdout);
    return 0;
}
