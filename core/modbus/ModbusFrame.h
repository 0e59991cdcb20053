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

// The length of a normal answer to `request` (a request frame, checksum included),
// checksum included: functions 1 and 2 carry a bit per coil, 3 and 4 two bytes per
// register, 5, 6, 15 and 16 are 8 bytes. 0 for other functions and for a request too
// short to say.
int ModbusAnswerLength(QByteArrayView request);

// Why `answer` (checksum included; the checksum itself is not looked at) is no answer to
// `request`. An exception answer is the request's function + 80 hex with one code byte.
enum class TzAnswerMismatch {
    None,
    Address,  // another device answered, or the bytes are not from a device at all
    Function, // neither the request's function nor its exception
    Length,   // not as long as the function's answer must be, or a byte count that disagrees
    Echo,     // 5, 6, 15, 16: the address, register or value/quantity echoed differ
};
TzAnswerMismatch MatchModbusAnswer(QByteArrayView request, QByteArrayView answer);
// True when `received` is, exactly, a whole answer to `request` of a shape known in advance
// (a normal answer to functions 1-6, 15, 16, or an exception) with a valid checksum: a
// reader may stop waiting for more bytes. False for anything else, including bytes after it.
bool IsCompleteModbusAnswer(QByteArrayView request, QByteArrayView received);

// Russian text of a Modbus exception code; empty for unknown codes.
QString ModbusErrorText(int code);
