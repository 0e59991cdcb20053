#pragma once

#include "core/modbus/ModbusFrame.h"
#include "core/model/TStringBytes.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>

class TzTag;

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
