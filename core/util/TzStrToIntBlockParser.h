#pragma once

#include <QList>
#include <QString>

// Texts of integers and ranges such as "1-10, 20, 30" or "1..10000": items separated by
// commas; a range is two integers a <= b, both within 1..10000, joined by "-" or "..".
// Unreadable items and reversed or out-of-range ranges add nothing.
class TzStrToIntBlockParser {
public:
    // The values of `text`, ascending, each once. `unreadable` (optional) counts the items
    // that added nothing.
    static QList<int> Parse(const QString &text, int *unreadable = nullptr);
};
