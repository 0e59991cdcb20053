/*
 * Defines the logging categories with warnings on by default, sends both sinks to debug traces,
 * and installs a handler that cuts each message before the previous handler writes it.
 */
#include "core/util/LogSinks.h"

Q_LOGGING_CATEGORY(lcPort, "dorvik.port", QtWarningMsg)
Q_LOGGING_CATEGORY(lcEthernet, "dorvik.ethernet", QtWarningMsg)
Q_LOGGING_CATEGORY(lcFinder, "dorvik.finder", QtWarningMsg)
Q_LOGGING_CATEGORY(lcEngine, "dorvik.engine", QtWarningMsg)

void TLogFile::WriteToLog(const QString &text) {
    qCDebug(lcEthernet).noquote() << text;
}

void AddToTempLog(const QString &text, quint32 argb) {
    qCDebug(lcFinder).noquote() << text << QStringLiteral("(#%1)").arg(argb, 8, 16, QLatin1Char('0'));
}

QString LogLine(const QString &text) {
    if (text.size() <= MaxLogLine) return text;
    // e.g. 450 characters become the first 400 plus "… (50 more characters)".
    return text.left(MaxLogLine) + QStringLiteral("… (%1 more characters)").arg(text.size() - MaxLogLine);
}

namespace {

QtMessageHandler previousHandler = nullptr;

void cutMessage(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    previousHandler(type, context, LogLine(message));
}

} // namespace

void InstallLogLineLimit() {
    // A second call returns early, so the handler is never installed over itself.
    if (previousHandler) return;
    previousHandler = qInstallMessageHandler(cutMessage);
}
