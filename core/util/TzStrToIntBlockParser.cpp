#include "core/util/TzStrToIntBlockParser.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

constexpr int RangeMax = 10000;

bool toInt(const QString &s, int &out) {
    bool ok = false;
    out = s.trimmed().toInt(&ok, 10);
    return ok;
}

// Where an item's range separator stands (".." first, else "-"), or -1 for a single number.
// Any item holding "-" is a range, so "-5" is a range without a first number: no item
// reads as a negative number.
qsizetype rangeSeparator(const QString &item, qsizetype &length) {
    length = 2;
    const qsizetype dots = item.indexOf(QStringLiteral(".."));
    if (dots >= 0) return dots;
    length = 1;
    return item.indexOf(u'-');
}

bool readRange(const QString &item, qsizetype sep, qsizetype sepLen, int &a, int &b) {
    return toInt(item.left(sep), a) && toInt(item.mid(sep + sepLen), b) && a > 0 && a <= b && b <= RangeMax;
}

} // namespace

QList<int> TzStrToIntBlockParser::Parse(const QString &text, int *unreadable) {
    // The items as runs first, then the runs in order, each value written once: a text of a
    // few ranges of ten thousand values costs their length, not a sort of all of them.
    std::vector<std::pair<int, int>> runs;
    int skipped = 0;
    for (const QString &rawItem : text.split(u',')) {
        const QString item = rawItem.trimmed();
        if (item.isEmpty()) {
            ++skipped;
            continue;
        }
        qsizetype sepLen = 0;
        const qsizetype sep = rangeSeparator(item, sepLen);
        int a = 0, b = 0;
        if (sep > 0 && readRange(item, sep, sepLen, a, b)) {
            runs.emplace_back(a, b);
        } else if (sep < 0 && toInt(item, a)) {
            runs.emplace_back(a, a);
        } else {
            ++skipped;
        }
    }
    std::sort(runs.begin(), runs.end());
    QList<int> values;
    int64_t next = INT64_MIN; // every value below this one is written
    for (const auto &[a, b] : runs) {
        for (int64_t v = std::max<int64_t>(a, next); v <= b; ++v)
            values.append(int(v));
        next = std::max<int64_t>(next, int64_t(b) + 1);
    }
    if (unreadable) *unreadable = skipped;
    return values;
}

QString IntListToBlocks(const QList<int> &list) {
    if (list.size() <= 2) {
        QStringList parts;
        for (int v : list)
            parts << QString::number(v);
        return parts.join(QStringLiteral(", "));
    }
    // A run is written as a range only where a range may stand (1..10000); numbers outside
    // that are written one by one, so that the text reads back as the same list.
    const auto rangeable = [](int v) { return v > 0 && v <= RangeMax; };
    QStringList parts;
    for (qsizetype i = 0; i < list.size();) {
        qsizetype j = i;
        while (j + 1 < list.size() && list[j + 1] == list[j] + 1 && rangeable(list[j]) &&
               rangeable(list[j + 1]))
            ++j;
        parts << (j > i ? QStringLiteral("%1..%2").arg(list[i]).arg(list[j]) : QString::number(list[i]));
        i = j + 1;
    }
    return parts.join(QStringLiteral(", "));
}

bool ValueInBlocks(int value, const QString &text) {
    for (const QString &rawItem : text.split(u',')) {
        const QString item = rawItem.trimmed();
        qsizetype sepLen = 0;
        const qsizetype sep = rangeSeparator(item, sepLen);
        int a = 0, b = 0;
        if (sep > 0 ? readRange(item, sep, sepLen, a, b) && value >= a && value <= b
                    : sep < 0 && toInt(item, a) && a == value && !item.isEmpty())
            return true;
    }
    return false;
}

bool CheckIntBlocksSyntax(const QString &text, bool dotRanges) {
    if (text.isEmpty()) return true;
    if (text.contains(u",,") || text.contains(u"--") || text.contains(u"...") || text.endsWith(u','))
        return false;
    for (QChar c : text)
        if (!c.isDigit() && c != u',' && c != u'-' && c != u' ' && c != u'\r' && c != u'\n' &&
            !(dotRanges && c == u'.'))
            return false;
    QString flat = text;
    flat.replace(u'\r', u' ').replace(u'\n', u' ');
    static const QRegularExpression spaces(QStringLiteral(" +"));
    static const QRegularExpression digitSpaceDigit(QStringLiteral("\\d \\d"));
    for (const QString &raw : flat.split(u',')) {
        const QString item = raw.trimmed();
        if (item.isEmpty() || item.count(u'.') == 1 || item.startsWith(u'-') || item.endsWith(u'-') ||
            item.startsWith(u'.') || item.endsWith(u'.') || raw.contains(u" -") || raw.contains(u"- ") ||
            raw.contains(u" .") || raw.contains(u". ") || raw.count(u'-') >= 2)
            return false;
        QString squeezed = raw;
        squeezed.replace(spaces, QStringLiteral(" "));
        if (squeezed.contains(digitSpaceDigit)) return false;
    }
    return true;
}
