/*
 * Builds Modbus RTU request frames for a tag's read, its write or a raw message, and decodes an
 * answer frame back into the tag. Requests take the tag's device address, function, register and
 * size. Decoding stores exception codes, raw payloads, coil bits or register values depending on
 * the answer and the tag's value type and read function.
 */
#include "core/engine/ModbusRTU.h"

#include "core/modbus/ModbusPdu.h"
#include "core/model/TzDevice.h"
#include "core/model/TzTag.h"

namespace {

QString encodeError(TzEncodeResult r) {
    switch (r) {
    case TzEncodeResult::NotCodable:
        return QStringLiteral("range check error");
    case TzEncodeResult::BadOrder:
        return QStringLiteral("byte order does not fit the value size");
    case TzEncodeResult::BadValue:
        return QStringLiteral("value cannot be coded");
    case TzEncodeResult::Ok:
        break;
    }
    // Ok, and any value the switch does not name, gives an empty text.
    return {};
}

} // namespace

TStringBytes BuildReadRequest(const TzTag &tag) {
    // Only read functions 1..4 and a device address that IsValidModbusAddress accepts give a
    // frame; anything else gives an empty result.
    if (tag.ReadCmd() < 1 || tag.ReadCmd() > 4 || !tag.Device || !IsValidModbusAddress(tag.Device->DevAddr))
        return {};
    return TStringBytes(ModbusReadRequest{uint8_t(tag.Device->DevAddr), ModbusFunction(tag.ReadCmd()),
                                          uint16_t(tag.Reg()), uint16_t(tag.SegSize())}
                            .Frame());
}

TStringBytes BuildWriteRequest(const TzTag &tag, double value, QString *error) {
    auto fail = [&](const QString &why) {
        // error is filled only when the caller passed one.
        if (error) *error = why;
        return TStringBytes();
    };
    if (!tag.Device || !IsValidModbusAddress(tag.Device->DevAddr))
        return fail(QStringLiteral("device address outside 1..247"));
    if (tag.WriteCmd() != 5 && tag.WriteCmd() != 6 && tag.WriteCmd() != 16)
        return fail(QStringLiteral("no write function"));

    QByteArray payload;
    const TzEncodeResult r =
        tag.WriteCmd() == 5 ? TzTag::EncodeCoil(value, payload) : tag.EncodeRegisters(value, payload);
    if (r != TzEncodeResult::Ok) return fail(encodeError(r));

    const auto address = uint8_t(tag.Device->DevAddr);
    const auto function = ModbusFunction(tag.WriteCmd());
    if (tag.WriteCmd() == 16)
        return TStringBytes(
            ModbusWriteMultiple{address, function, uint16_t(tag.Reg()), uint16_t(payload.size() / 2), payload}
                .Frame());
    if (payload.size() < 2) return fail(encodeError(TzEncodeResult::BadValue));
    const ModbusWriteSingle write{address, function, uint16_t(tag.Reg()), ModbusWord(payload, 0)};
    if (payload.size() == 2) return TStringBytes(write.Frame());
    // Function 6 with a value wider than a register carries all of its bytes after the
    // register, as this program always sent it.
    return TStringBytes(ModbusRawRequest{write.Pdu().first(4) + payload}.Frame());
}

TStringBytes BuildRawRequest(QByteArrayView msg) {
    // The 2 added bytes leave room for the checksum within MaxLength.
    if (msg.isEmpty() || msg.size() + 2 > TStringBytes::MaxLength) return {};
    return TStringBytes(ModbusRawRequest{msg.toByteArray()}.Frame());
}

bool DecodeRTUAnswer(const TStringBytes &answer, TzTag *tag) {
    const int n = answer.Length();
    if (!tag || !tag->Device || n < 2) return false;
    const QByteArray frame = answer.ToByteArray();
    // b is 1-based: b(1) is the address, b(2) the function, b(3) the byte count or exception code.
    auto b = [&](int i) { return uint8_t(frame[i - 1]); };

    // An exception answer sets the function's high bit; code 2 is stored as "02h", the whole frame
    // is kept and the result is false.
    if (b(2) & 0x80) {
        tag->ModbusError = true;
        if (n >= 3) {
            tag->ModbusErrorCode = b(3);
            tag->SetModbusErrorCodeStr(QString::number(b(3), 16).rightJustified(2, u'0').toUpper() + u'h');
        }
        tag->SetDataFull(frame);
        return false;
    }
    tag->ModbusError = false;

    // A read answer is address, function, byte count c, c payload bytes, checksum.
    const int c = n >= 3 ? b(3) : 0;
    // With c = 4 the answer needs at least 3 + 4 + 2 = 9 bytes.
    const bool payloadFits = n >= 3 && c >= 1 && n >= 3 + c + 2;

    // Value type 24 keeps the raw payload bytes, whatever the read function.
    if (tag->ValType() == 24) {
        if (!payloadFits) return false;
        tag->SetData(frame.mid(3, c));
        tag->SetDataFull(frame);
        return true;
    }
    switch (tag->ReadCmd()) {
    case 1:
    case 2:
        // A coil or input answer must be exactly six bytes with one data byte, and only its lowest
        // bit is used.
        if (n != 6 || c != 1) return false;
        tag->SetValue(float(b(4) & 1));
        return true;
    case 3:
    case 4: {
        if (n < 5 || !payloadFits) return false;
        std::optional<double> value;
        if (!tag->DecodeRegisters(QByteArrayView(frame).sliced(3, c), value)) return false;
        // A decode that succeeds without a value leaves the tag's value unchanged but still
        // reports success.
        if (value) tag->SetValue(float(*value));
        return true;
    }
    default:
        // Any other function is accepted without changing the tag.
        return true;
    }
}
