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
    parser.process(app);

    // Polling, the command server and the desktop window join here as they are built;
    // until then the program only describes itself.
    std::fputs(qPrintable(parser.helpText()), stdout);
    return 0;
}
