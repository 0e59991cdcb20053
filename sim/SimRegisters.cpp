/*
 * Keeps, for each of the four tables, a value and a flag byte per address: Add and SetReadOnly set
 * flag bits over a range, and Exists and Writable check those bits across a whole range. The float
 * and bit-mask helpers split values into consecutive addresses, or gather them back, through Set,
 * SetBit and Bit.
 */
#include "SimRegisters.h"

#include <cstring>

SimRegisters::SimRegisters() = default;

void SimRegisters::Add(SimSpace space, uint32_t addr, uint32_t count) {
    Table &t = fTables[idx(space)];
    // The loop stops at 65535, so a range running past the table adds only the addresses that fit,
    // and a count of 0 adds nothing.
    for (uint32_t a = addr; a < addr + count && a < 65536; ++a)
        t.flags[a] |= fExists;
}

void SimRegisters::SetReadOnly(SimSpace space, uint32_t addr, uint32_t count) {
    Table &t = fTables[idx(space)];
    for (uint32_t a = addr; a < addr + count && a < 65536; ++a)
        t.flags[a] |= fReadOnly;
}

bool SimRegisters::Exists(SimSpace space, uint32_t addr, uint32_t count) const {
    // A range that runs past 65535 is refused as a whole rather than checked in part; for example,
    // addr 65530 with count 10 gives false.
    if (count == 0 || addr + count > 65536) return false;
    const Table &t = fTables[idx(space)];
    for (uint32_t a = addr; a < addr + count; ++a)
        if (!(t.flags[a] & fExists)) return false;
    return true;
}

bool SimRegisters::Writable(SimSpace space, uint32_t addr, uint32_t count) const {
    if (!Exists(space, addr, count)) return false;
    const Table &t = fTables[idx(space)];
    for (uint32_t a = addr; a < addr + count; ++a)
        if (t.flags[a] & fReadOnly) return false;
    return true;
}

void SimRegisters::SetFloat(SimSpace space, uint16_t addr, float value, bool lowWordFirst) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    // For 1.0f the bits are 0x3F800000, so the high word is 0x3F80 and the low word is 0x0000;
    // without lowWordFirst, addr gets 0x3F80.
    const auto high = uint16_t(bits >> 16), low = uint16_t(bits & 0xFFFF);
    Set(space, addr, lowWordFirst ? low : high);
    Set(space, uint16_t(addr + 1), lowWordFirst ? high : low);
}

void SimRegisters::SetBits(SimSpace space, uint16_t addr, int count, uint32_t mask) {
    for (int i = 0; i < count; ++i)
        SetBit(space, uint16_t(addr + i), (mask >> i) & 1);
}

uint32_t SimRegisters::Bits(SimSpace space, uint16_t addr, int count) const {
    uint32_t mask = 0;
    // Address addr + i sets bit i of the mask, and the uint16_t cast wraps addresses past 65535 to
    // 0.
    for (int i = 0; i < count; ++i)
        if (Bit(space, uint16_t(addr + i))) mask |= 1u << i;
    return mask;
}

int SimRegisters::Count(SimSpace space) const {
    int n = 0;
    for (uint8_t f : fTables[idx(space)].flags)
        n += (f & fExists) != 0;
    return n;
}
