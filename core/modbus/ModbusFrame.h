#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>

// CRC-16/MODBUS of the first n bytes (start FFFF, polynomial A001 reflected).
// The frame carries it low byte first.
uint16_t ModbusCRC16(const uint8_t *bytes, size_t n);
uint16_t ModbusCRC16(QByteArrayView bytes);
// True when the frame is at least 3 bytes and ends with the checksum of the rest.
bool ModbusCRCValid(QByteArrayView frame);

// Device addresses that may be put on the wire: 0 is a broadcast every slave
// executes, and only the low byte of a larger number would travel.
constexpr bool IsValidModbusAddress(int addr) {
    return addr >= 1 && addr <= 247;
}

// Russian text of a Modbus exception code; empty for unknown codes.
QString ModbusErrorText(int code);
