#include "core/util/NumberText.h"

#include <algorithm>

bool ReadIntClamped(const QString &text, int &value, int min, int max) {
    const QString t = text.trimmed();
    bool ok = false;
    qlonglong v = t.toLongLong(&ok);
    if (!ok) {
        // Longer than a 64-bit number: still a number, so clamp it by its sign.
        static const auto allDigits = [](QStringView s) {
            return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c.isDigit(); });
        };
        const QStringView digits = t.startsWith(u'-') || t.startsWith(u'+') ? QStringView(t).mid(1) : t;
        if (!allDigits(digits)) return false;
        v = t.startsWith(u'-') ? min : max;
    }
    value = int(std::clamp<qlonglong>(v, min, max));
    return true;
}
