#include "core/util/NumberText.h"

bool ReadIntInRange(const QString &text, int &value, int min, int max) {
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok);
    if (!ok || v < min || v > max) return false;
    value = int(v);
    return true;
}

QString CountText(int n, const QString &one, const QString &few, const QString &many) {
    const int tens = n % 100, units = n % 10;
    const QString &noun = tens >= 11 && tens <= 14   ? many
                          : units == 1               ? one
                          : units >= 2 && units <= 4 ? few
                                                     : many;
    return QStringLiteral("%1 %2").arg(n).arg(noun);
}
