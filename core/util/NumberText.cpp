/*
 * Text helpers: range-checked integer reading, a count with its Russian noun form, and the digits
 * of a text as a number.
 */
#include "core/util/NumberText.h"

#include <climits>

bool ReadIntInRange(const QString &text, int &value, int min, int max) {
    bool ok = false;
    // Read as 64 bits first, so a value beyond int is refused by the range check rather than
    // wrapped.
    const qlonglong v = text.trimmed().toLongLong(&ok);
    if (!ok || v < min || v > max) return false;
    value = int(v);
    return true;
}

QString CountText(int n, const QString &one, const QString &few, const QString &many) {
    // 11..14 take the many form before the last digit counts: 21 gives one, 12 many, 22 few, 25
    // many.
    const int tens = n % 100, units = n % 10;
    const QString &noun = tens >= 11 && tens <= 14   ? many
                          : units == 1               ? one
                          : units >= 2 && units <= 4 ? few
                                                     : many;
    return QStringLiteral("%1 %2").arg(n).arg(noun);
}

bool DigitsToInt(const QString &aText, int &aValue) {
    long long value = 0;
    bool any = false;
    for (const QChar c : aText) {
        // Non-digits are skipped, so "1a2" gives 12.
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) continue;
        any = true;
        value = value * 10 + (c.unicode() - '0');
        if (value > INT_MAX) return false;
    }
    if (!any) return false;
    aValue = static_cast<int>(value);
    return true;
}
