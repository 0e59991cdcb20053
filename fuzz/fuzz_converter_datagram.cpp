// The converter's datagram reader. Input: one byte of flags, one byte giving how many sent
// numbers follow (two bytes each, at most 8), then the datagram.

#include "FuzzSupport.h"
#include "core/port/TEthernet_COM_Simulator.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const bool expected = data[0] & 1;
    size_t pos = 2;
    std::vector<uint16_t> awaited;
    for (int i = 0; i < (data[1] & 7) && pos + 2 <= size; ++i, pos += 2)
        awaited.push_back(uint16_t((data[pos] << 8) | data[pos + 1]));
    const QByteArrayView datagram(reinterpret_cast<const char *>(data + pos), qsizetype(size - pos));

    QByteArray frame("stale");
    const TzDatagramKind kind = ReadConverterDatagram(datagram, expected, awaited, frame);
    if (kind != TzDatagramKind::Answer) {
        FUZZ_CHECK(frame.isEmpty());
        return 0;
    }
    // An answer comes from an expected converter, carries an awaited number, and is exactly
    // the bytes its header's length names, taken from after the header.
    FUZZ_CHECK(expected);
    FUZZ_CHECK(datagram.size() >= TEthernet_Q500_Pack::HeaderSize);
    const auto *b = reinterpret_cast<const uint8_t *>(datagram.data());
    const uint16_t number = uint16_t((b[2] << 8) | b[3]);
    FUZZ_CHECK(awaited.empty() || std::find(awaited.begin(), awaited.end(), number) != awaited.end());
    FUZZ_CHECK(frame.size() == b[1]);
    FUZZ_CHECK(frame == datagram.sliced(TEthernet_Q500_Pack::HeaderSize, b[1]));
    return 0;
}
