// The converter's datagram reader. Input: one byte of flags, one byte giving how many sent
// numbers follow (two bytes each, at most 8) in its low three bits and how many numbers of
// earlier exchanges follow them in the next three, then the datagram.

#include "FuzzSupport.h"
#include "core/port/TzConverterTransport.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const bool expected = data[0] & 1;
    size_t pos = 2;
    std::vector<uint16_t> awaited, earlier;
    for (int i = 0; i < (data[1] & 7) && pos + 2 <= size; ++i, pos += 2)
        awaited.push_back(uint16_t((data[pos] << 8) | data[pos + 1]));
    for (int i = 0; i < ((data[1] >> 3) & 7) && pos + 2 <= size; ++i, pos += 2)
        earlier.push_back(uint16_t((data[pos] << 8) | data[pos + 1]));
    const QByteArrayView datagram(reinterpret_cast<const char *>(data + pos), qsizetype(size - pos));

    QByteArray frame("stale");
    const TzDatagramKind kind = ReadConverterDatagram(datagram, expected, awaited, earlier, frame);
    if (kind == TzDatagramKind::Malformed || kind == TzDatagramKind::WrongSender) {
        FUZZ_CHECK(frame.isEmpty());
        return 0;
    }
    // The rest come from an expected converter and hold exactly the bytes their header's
    // length names, taken from after the header; an answer carries an awaited number, a late
    // one a number of an earlier exchange and no awaited one, an unnumbered one neither.
    FUZZ_CHECK(expected);
    FUZZ_CHECK(datagram.size() >= TEthernet_Q500_Pack::HeaderSize);
    const auto *b = reinterpret_cast<const uint8_t *>(datagram.data());
    const uint16_t number = uint16_t((b[2] << 8) | b[3]);
    const auto holds = [number](const std::vector<uint16_t> &v) {
        return std::find(v.begin(), v.end(), number) != v.end();
    };
    if (kind == TzDatagramKind::Answer) FUZZ_CHECK(awaited.empty() || holds(awaited));
    if (kind == TzDatagramKind::Late) FUZZ_CHECK(!awaited.empty() && !holds(awaited) && holds(earlier));
    if (kind == TzDatagramKind::Unnumbered)
        FUZZ_CHECK(!awaited.empty() && !holds(awaited) && !holds(earlier));
    FUZZ_CHECK(frame.size() == b[1]);
    FUZZ_CHECK(frame == datagram.sliced(TEthernet_Q500_Pack::HeaderSize, b[1]));
    return 0;
}
