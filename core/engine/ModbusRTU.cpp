#include "core/engine/ModbusRTU.h"

#include "core/model/TzDevice.h"
#include "core/model/TzTag.h"

namespace {

void appendWord(QByteArray &frame, int value) {
    frame.append(char((value >> 8) & 0xFF));
    frame.append(char(value & 0xFF));
}

TStringBytes withChecksum(QByteArray frame) {
    const uint16_t crc = ModbusCRC16(frame);
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return TStringBytes(frame);
}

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
    return {};
}

} // namespace

TStringBytes BuildReadRequest(const TzTag &tag) {
    if (tag.ReadCmd < 1 || tag.ReadCmd > 4 || !tag.Device || !IsValidModbusAddress(tag.Device->DevAddr))
        return {};
    QByteArray frame;
    frame.append(char(tag.Device->DevAddr));
    frame.append(char(tag.ReadCmd));
    appendWord(frame, tag.Reg);
    appendWord(frame, tag.SegSize);
    return withChecksum(frame);
}

TStringBytes BuildWriteRequest(const TzTag &tag, double value, QString *error) {
    auto fail = [&](const QString &why) {
        if (error) *error = why;
        return TStringBytes();
    };
    if (!tag.Device || !IsValidModbusAddress(tag.Device->DevAddr))
        return fail(QStringLiteral("device address outside 1..247"));
    if (tag.WriteCmd != 5 && tag.WriteCmd != 6 && tag.WriteCmd != 16)
        return fail(QStringLiteral("no write function"));

    QByteArray payload;
    const TzEncodeResult r =
        tag.WriteCmd == 5 ? TzTag::EncodeCoil(value, payload) : tag.EncodeRegisters(value, payload);
    if (r != TzEncodeResult::Ok) return fail(encodeError(r));

    QByteArray frame;
    frame.append(char(tag.Device->DevAddr));
    frame.append(char(tag.WriteCmd));
    appendWord(frame, tag.Reg);
    if (tag.WriteCmd == 16) {
        appendWord(frame, int(payload.size() / 2));
        frame.append(char(payload.size()));
    }
    frame.append(payload);
    return withChecksum(frame);
}

TStringBytes BuildRawRequest(QByteArrayView msg) {
    if (msg.isEmpty() || msg.size() + 2 > TStringBytes::MaxLength) return {};
    return withChecksum(msg.toByteArray());
}

bool DecodeRTUAnswer(const TStringBytes &answer, TzTag *tag) {
    const int n = answer.Length();
    if (!tag || !tag->Device || n < 2) return false;
    const QByteArray frame = answer.ToByteArray();
    auto b = [&](int i) { return uint8_t(frame[i - 1]); };

    if (b(2) & 0x80) {
        tag->ModbusError = true;
        if (n >= 3) {
            tag->ModbusErrorCode = b(3);
            tag->ModbusErrorCodeStr = QString::number(b(3), 16).rightJustified(2, u'0').toUpper() + u'h';
        }
        tag->DataFull = frame;
        return false;
    }
    tag->ModbusError = false;

    // A read answer is address, function, byte count c, c payload bytes, checksum.
    const int c = n >= 3 ? b(3) : 0;
    const bool payloadFits = n >= 3 && c >= 1 && n >= 3 + c + 2;

    if (tag->ValType == 24) {
        if (!payloadFits) return false;
        tag->Data = frame.mid(3, c);
        tag->DataFull = frame;
        return true;
    }
    switch (tag->ReadCmd) {
    case 1:
    case 2:
        if (n != 6 || c != 1) return false;
        tag->SetValue(float(b(4) & 1));
        return true;
    case 3:
    case 4: {
        if (n < 5 || !payloadFits) return false;
        std::optional<double> value;
        if (!tag->DecodeRegisters(QByteArrayView(frame).sliced(3, c), value)) return false;
        if (value) tag->SetValue(float(*value));
        return true;
    }
    default:
        return true;
    }
}
