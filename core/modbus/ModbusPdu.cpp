/*
 * Builds and parses Modbus RTU request and answer bodies. Every request shares head's six-byte
 * layout: address, function and two high-byte-first words. Pdu methods produce bodies without a
 * checksum, and WithModbusCRC appends one. Parse methods accept only bodies of the exact length
 * and function their type describes.
 */
#include "core/modbus/ModbusPdu.h"

#include "core/modbus/ModbusFrame.h"

namespace {

// True for function codes 1 to 4 inclusive.
bool isRead(uint8_t f) {
    return f >= uint8_t(ModbusFunction::ReadCoils) && f <= uint8_t(ModbusFunction::ReadInputRegisters);
}

QByteArray head(uint8_t address, uint8_t function, uint16_t word1, uint16_t word2) {
    QByteArray frame;
    frame.append(char(address)).append(char(function));
    AppendModbusWord(frame, word1);
    AppendModbusWord(frame, word2);
    return frame;
}

} // namespace

// High byte first: 0x006B appends 00 then 6B.
void AppendModbusWord(QByteArray &frame, uint16_t value) {
    frame.append(char(value >> 8));
    frame.append(char(value & 0xFF));
}

// Takes the frame by value and returns it lengthened, checksum low byte first.
QByteArray WithModbusCRC(QByteArray frame) {
    const uint16_t crc = ModbusCRC16(frame);
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

QByteArray ModbusReadRequest::Pdu() const {
    return head(Address, uint8_t(Function), Start, Quantity);
}

std::optional<ModbusReadRequest> ModbusReadRequest::Parse(QByteArrayView pdu) {
    // Exactly six bytes (address, function, start, quantity); the quantity is not checked against
    // any limit.
    if (pdu.size() != 6 || !isRead(uint8_t(pdu[1]))) return std::nullopt;
    return ModbusReadRequest{uint8_t(pdu[0]), ModbusFunction(uint8_t(pdu[1])), ModbusWord(pdu, 2),
                             ModbusWord(pdu, 4)};
}

QByteArray ModbusWriteSingle::Pdu() const {
    return head(Address, uint8_t(Function), Register, Value);
}

std::optional<ModbusWriteSingle> ModbusWriteSingle::Parse(QByteArrayView pdu) {
    if (pdu.size() != 6) return std::nullopt;
    const auto f = ModbusFunction(uint8_t(pdu[1]));
    if (f != ModbusFunction::WriteSingleCoil && f != ModbusFunction::WriteSingleRegister) return std::nullopt;
    return ModbusWriteSingle{uint8_t(pdu[0]), f, ModbusWord(pdu, 2), ModbusWord(pdu, 4)};
}

QByteArray ModbusWriteMultiple::Pdu() const {
    QByteArray frame = head(Address, uint8_t(Function), Start, Quantity);
    // The byte count, then the data; the quantity field is written as given, not derived from
    // Data.
    frame.append(char(Data.size()));
    frame.append(Data);
    return frame;
}

// The six header bytes with their checksum, the form a device's normal reply takes, ready to
// compare with the bytes received.
QByteArray ModbusWriteMultiple::EchoFrame() const {
    return WithModbusCRC(head(Address, uint8_t(Function), Start, Quantity));
}

std::optional<ModbusWriteMultiple> ModbusWriteMultiple::Parse(QByteArrayView pdu) {
    if (pdu.size() < 7) return std::nullopt;
    const auto f = ModbusFunction(uint8_t(pdu[1]));
    if (f != ModbusFunction::WriteMultipleCoils && f != ModbusFunction::WriteMultipleRegisters)
        return std::nullopt;
    // Byte 6 is the count: writing 2 registers means 4 data bytes and an 11-byte body.
    const int bytes = uint8_t(pdu[6]);
    if (pdu.size() != 7 + bytes) return std::nullopt;
    return ModbusWriteMultiple{uint8_t(pdu[0]), f, ModbusWord(pdu, 2), ModbusWord(pdu, 4),
                               pdu.sliced(7).toByteArray()};
}

QByteArray ModbusReadAnswer::Pdu() const {
    QByteArray frame;
    frame.append(char(Address)).append(char(Function)).append(char(Data.size()));
    frame.append(Data);
    return frame;
}

QByteArray ModbusExceptionAnswer::Pdu() const {
    QByteArray frame;
    // The exception bit is ORed in here, so Function itself is stored without it.
    frame.append(char(Address)).append(char(Function | ModbusExceptionBit)).append(char(Code));
    return frame;
}
