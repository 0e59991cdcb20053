#pragma once

#include "core/modbus/ModbusPdu.h"

#include <QString>

#include <optional>

class TzTag;

// Register class of a tag (RegType): descriptive only, the frames follow ReadCmd and WriteCmd.
enum class TzRegType : int { DiscreteInput = 0, Coil = 1, InputRegister = 2, HoldingRegister = 3 };

// Value coding of a tag (ValType), as TzTag::DecodeRegisters and EncodeRegisters apply it.
enum class TzValType : int {
    Float32 = 0,
    Float64 = 1,
    UInt16 = 2,
    UInt32 = 3,
    Int16 = 4,
    Int32 = 5,
    LowByte = 6,
    HighByte = 7,
    Bit = 8, // the templates' code for a coil or discrete input
    Raw = 24,
};

// Register layout, coding and functions of a tag that a device controller adds itself.
struct TzTagShape {
    TzRegType RegType;
    TzValType ValType;
    int SegSize;
    int DataSize;
    int DataType;
    std::optional<ModbusFunction> Read;
    std::optional<ModbusFunction> Write; // none: the tag is not written
};

// A coil, read with function 1 and written with function 5.
inline constexpr TzTagShape TzCoilShape{.RegType = TzRegType::Coil,
                                        .ValType = TzValType::Bit,
                                        .SegSize = 1,
                                        .DataSize = 1,
                                        .DataType = 17,
                                        .Read = ModbusFunction::ReadCoils,
                                        .Write = ModbusFunction::WriteSingleCoil};
// One holding register of an unsigned 16-bit value, read with function 3 and written with 6.
inline constexpr TzTagShape TzHoldingWordShape{.RegType = TzRegType::HoldingRegister,
                                               .ValType = TzValType::UInt16,
                                               .SegSize = 1,
                                               .DataSize = 2,
                                               .DataType = 2,
                                               .Read = ModbusFunction::ReadHoldingRegisters,
                                               .Write = ModbusFunction::WriteSingleRegister};

// Gives `tag` the shape and the name: Reg = ID, offset 0, byte order "21", writable when the
// shape has a write function; a tag without a GUID gets a fresh one. Its flags, hint and
// read permission stay as they are.
void ShapeTag(TzTag &tag, const QString &name, const TzTagShape &shape);
