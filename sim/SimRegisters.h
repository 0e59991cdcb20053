#pragma once

#include <array>
#include <cstdint>
#include <vector>

// The four Modbus tables of one simulated device.
enum class SimSpace { Coils, DiscreteInputs, InputRegisters, HoldingRegisters };

// Register contents of one device: which addresses exist in each table, their values
// (bits are 0 or 1), and which holding registers and coils refuse writes. A read or
// write that touches an address that does not exist is answered with exception 2.
class SimRegisters {
public:
    SimRegisters();

    // Makes [addr, addr + count) exist; existing addresses keep their value.
    void Add(SimSpace space, uint32_t addr, uint32_t count = 1);
    // Refuses writes to [addr, addr + count) (they exist, but are the device's to change).
    void SetReadOnly(SimSpace space, uint32_t addr, uint32_t count = 1);

    // True when every address of [addr, addr + count) exists (count 0 is never true).
    bool Exists(SimSpace space, uint32_t addr, uint32_t count = 1) const;
    bool Writable(SimSpace space, uint32_t addr, uint32_t count = 1) const;

    uint16_t Get(SimSpace space, uint16_t addr) const { return fTables[idx(space)].values[addr]; }
    bool Bit(SimSpace space, uint16_t addr) const { return Get(space, addr) != 0; }
    // Stores a value whether or not the address exists; only existing ones can be read.
    void Set(SimSpace space, uint16_t addr, uint16_t value) { fTables[idx(space)].values[addr] = value; }
    void SetBit(SimSpace space, uint16_t addr, bool on) { Set(space, addr, on ? 1 : 0); }
    // A 32-bit float in two registers: high word at addr ("4321" byte order) or, with
    // lowWordFirst, low word at addr.
    void SetFloat(SimSpace space, uint16_t addr, float value, bool lowWordFirst = false);
    // A bit mask spread over `count` consecutive bit addresses (bit 0 at addr), and back.
    void SetBits(SimSpace space, uint16_t addr, int count, uint32_t mask);
    uint32_t Bits(SimSpace space, uint16_t addr, int count) const;

    // Number of addresses that exist in a table.
    int Count(SimSpace space) const;

private:
    static constexpr int idx(SimSpace s) { return int(s); }
    enum : uint8_t { fExists = 1, fReadOnly = 2 };
    struct Table {
        std::vector<uint16_t> values = std::vector<uint16_t>(65536, 0);
        std::vector<uint8_t> flags = std::vector<uint8_t>(65536, 0);
    };
    std::array<Table, 4> fTables;
};
