#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>

// Modbus RTU frames as values: each request and answer the program sends or reads knows its
// layout and builds its bytes, without the checksum (Pdu) or with it (Frame, the checksum
// low byte first). Words travel high byte first.

// The public function codes the program speaks.
enum class ModbusFunction : uint8_t {
    ReadCoils = 1,
    ReadDiscreteInputs = 2,
    ReadHoldingRegisters = 3,
    ReadInputRegisters = 4,
    WriteSingleCoil = 5,
    WriteSingleRegister = 6,
    WriteMultipleCoils = 15,
    WriteMultipleRegisters = 16,
};
// Set in the function byte of an exception answer.
constexpr uint8_t ModbusExceptionBit = 0x80;
// Function 5's values for on and off.
constexpr uint16_t ModbusCoilOn = 0xFF00, ModbusCoilOff = 0x0000;

// The word at `at` of a frame, high byte first; the caller has checked that it is there.
inline uint16_t ModbusWord(QByteArrayView frame, qsizetype at) {
    return uint16_t(uint8_t(frame[at]) << 8 | uint8_t(frame[at + 1]));
}
void AppendModbusWord(QByteArray &frame, uint16_t value);
// The frame with its checksum appended.
QByteArray WithModbusCRC(QByteArray frame);

// Functions 1..4: address, function, first address, quantity.
struct ModbusReadRequest {
    uint8_t Address = 0;
    ModbusFunction Function = ModbusFunction::ReadHoldingRegisters;
    uint16_t Start = 0;
    uint16_t Quantity = 0;

    QByteArray Pdu() const;
    QByteArray Frame() const { return WithModbusCRC(Pdu()); }
    // From a frame without its checksum: nullopt unless it is a read of 1..4 of six bytes.
    static std::optional<ModbusReadRequest> Parse(QByteArrayView pdu);
};

// Functions 5 and 6: address, function, coil or register, value; the normal answer is the
// request itself.
struct ModbusWriteSingle {
    uint8_t Address = 0;
    ModbusFunction Function = ModbusFunction::WriteSingleRegister;
    uint16_t Register = 0;
    uint16_t Value = 0;

    QByteArray Pdu() const;
    QByteArray Frame() const { return WithModbusCRC(Pdu()); }
    // From a frame without its checksum: nullopt unless it is a write of 5 or 6 of six bytes.
    static std::optional<ModbusWriteSingle> Parse(QByteArrayView pdu);
};

// Functions 15 and 16: address, function, first address, quantity, byte count, data.
struct ModbusWriteMultiple {
    uint8_t Address = 0;
    ModbusFunction Function = ModbusFunction::WriteMultipleRegisters;
    uint16_t Start = 0;
    uint16_t Quantity = 0;
    QByteArray Data; // at most 255 bytes travel: the byte count is one byte

    QByteArray Pdu() const;
    QByteArray Frame() const { return WithModbusCRC(Pdu()); }
    // The normal answer: address, function, first address, quantity.
    QByteArray EchoFrame() const;
    // From a frame without its checksum: nullopt unless it is a write of 15 or 16 whose byte
    // count agrees with the frame's length (the quantity is the caller's to check).
    static std::optional<ModbusWriteMultiple> Parse(QByteArrayView pdu);
};

// A frame a panel composed itself; the checksum is appended.
struct ModbusRawRequest {
    QByteArray Pdu;

    QByteArray Frame() const { return WithModbusCRC(Pdu); }
};

// The answer to functions 1..4: address, function, byte count, data.
struct ModbusReadAnswer {
    uint8_t Address = 0;
    ModbusFunction Function = ModbusFunction::ReadHoldingRegisters;
    QByteArray Data;

    QByteArray Pdu() const;
    QByteArray Frame() const { return WithModbusCRC(Pdu()); }
};

// An exception answer: address, function with ModbusExceptionBit, exception code.
struct ModbusExceptionAnswer {
    uint8_t Address = 0;
    uint8_t Function = 0; // the request's function, without the bit
    uint8_t Code = 0;

    QByteArray Pdu() const;
    QByteArray Frame() const { return WithModbusCRC(Pdu()); }
};
