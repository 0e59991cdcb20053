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
