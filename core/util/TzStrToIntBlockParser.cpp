#include "core/util/TzStrToIntBlockParser.h"

#include <algorithm>

namespace {

constexpr int RangeMax = 10000;

bool toInt(const QString &s, int &out) {
    bool ok = false;
    out = s.trimmed().toInt(&ok, 10);
    return ok;
}

} // namespace

QList<int> TzStrToIntBlockParser::Parse(const QString &text, int *unreadable) {
    QList<int> values;
    int skipped = 0;
    for (const QString &rawItem : text.split(u',')) {
        const QString item = rawItem.trimmed();
        if (item.isEmpty()) {
            ++skipped;
            continue;
        }
        qsizetype sep = item.indexOf(QStringLiteral(".."));
        qsizetype sepLen = 2;
        if (sep < 0) {
            sep = item.indexOf(u'-', 1); // a leading "-" is the sign of a single number
            sepLen = 1;
        }
        int a = 0, b = 0;
        if (sep > 0 && toInt(item.left(sep), a) && toInt(item.mid(sep + sepLen), b)) {
            if (a > 0 && a <= b && b <= RangeMax) {
                for (int v = a; v <= b; ++v)
                    values.append(v);
            } else {
                ++skipped;
            }
        } else if (sep < 0 && toInt(item, a)) {
            values.append(a);
        } else {
            ++skipped;
        }
    }
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    if (unreadable) *unreadable = skipped;
    return values;
}
