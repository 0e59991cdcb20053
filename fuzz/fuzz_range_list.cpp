// Integer range lists ("1-10, 20, 30", "1..10000"): section filters of the web senders, zone
// and relay lists, category lists. Input: the text as UTF-8 (its first 256 characters: a
// range may add ten thousand values, so a longer text only costs time).
//
// Checked: the values come ascending, each once; written back as blocks they read as the same
// list with no unreadable item, and the blocks text is written the same again; the blocks text
// of numbers none of them negative passes the syntax check a section filter gets; membership
// read item by item agrees with the list.

#include "FuzzSupport.h"
#include "core/util/TzStrToIntBlockParser.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>

namespace {

void checkMembers(const QString &text, const QList<int> &list) {
    QList<int> probes = {INT_MIN, -1, 0, 1, 2, 9999, 10000, 10001, INT_MAX};
    const qsizetype step = std::max<qsizetype>(1, list.size() / 64);
    for (qsizetype i = 0; i < list.size(); i += step)
        for (int d : {-1, 0, 1})
            if ((d < 0 && list[i] > INT_MIN) || d == 0 || (d > 0 && list[i] < INT_MAX)) probes << list[i] + d;
    if (!list.isEmpty()) probes << list.last();
    for (int v : probes)
        FUZZ_CHECK(ValueInBlocks(v, text) == std::binary_search(list.begin(), list.end(), v));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzsupport::Init();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)).left(256);
    int unreadable = 0;
    const QList<int> list = TzStrToIntBlockParser::Parse(text, &unreadable);
    FUZZ_CHECK(unreadable >= 0);
    for (qsizetype i = 1; i < list.size(); ++i)
        FUZZ_CHECK(list[i - 1] < list[i]);
    checkMembers(text, list);

    const QString blocks = IntListToBlocks(list);
    int unreadableBack = -1;
    FUZZ_CHECK(TzStrToIntBlockParser::Parse(blocks, &unreadableBack) == list);
    FUZZ_CHECK(unreadableBack == (list.isEmpty() ? 1 : 0)); // "" is one empty item
    FUZZ_CHECK(IntListToBlocks(TzStrToIntBlockParser::Parse(blocks)) == blocks);
    if (list.isEmpty() || list.first() >= 0) FUZZ_CHECK(CheckIntBlocksSyntax(blocks, true));
    checkMembers(blocks, list);
    return 0;
}
