#pragma once

#include <QList>
#include <QString>

// Texts of integers and ranges such as "1-10, 20, 30" or "1..10000": items separated by
// commas; an item holding "-" or ".." is a range, two integers a <= b, both within
// 1..10000, joined by it (so "-5" is a malformed range, never the number -5). Unreadable
// items and reversed or out-of-range ranges add nothing.
class TzStrToIntBlockParser {
public:
    // The values of `text`, ascending, each once. `unreadable` (optional) counts the items
    // that added nothing.
    static QList<int> Parse(const QString &text, int *unreadable = nullptr);
};

// An ascending list written back: runs of consecutive numbers within 1..10000 as
// "first..last", other numbers one by one, the parts joined by ", ". A list of exactly two
// numbers is always "a, b". Parse reads the text back as the same list when no number is
// negative (Parse never gives one).
QString IntListToBlocks(const QList<int> &list);
// Whether an item of `text` covers `value`, read item by item without expanding ranges, so a
// wide range costs nothing. Items that Parse would skip cover nothing.
bool ValueInBlocks(int value, const QString &text);
// The syntax check of a list an operator typed (an empty text passes): digits, commas,
// spaces, line breaks and "-" only (and "." for ".." ranges when `dotRanges`); no empty
// item, no doubled separator, no dangling "-" or ".", at most one "-" an item, no two
// numbers side by side.
bool CheckIntBlocksSyntax(const QString &text, bool dotRanges);
