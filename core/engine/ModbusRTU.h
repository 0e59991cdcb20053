#pragma once

#include "model/TStringBytes.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>

class TzTag;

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

// The 8-byte read request of a tag (ReadCmd 1..4, Reg, SegSize). Empty when the
// tag cannot be read that way or its device has no valid address.
TStringBytes BuildReadRequest(const TzTag &tag);

// The write request of a tag for `value` (WriteCmd 5, 6 or 16). Empty when nothing
// may be sent: no device or invalid address, no write code, a value or byte order
// the coding refuses. `error` (optional) receives the reason.
TStringBytes BuildWriteRequest(const TzTag &tag, double value, QString *error = nullptr);

// A frame a panel composed itself, with its checksum appended. Empty when the
// message is empty or would not fit in 255 bytes with its checksum.
TStringBytes BuildRawRequest(QByteArrayView msg);

// Examines a whole answer frame (checksum included) for `tag` and publishes its
// value. Returns false on a decoding failure, including exception answers, which
// set the tag's ModbusError fields.
bool DecodeRTUAnswer(const TStringBytes &answer, TzTag *tag);

// Russian text of a Modbus exception code; empty for unknown codes.
QString ModbusErrorText(int code);
