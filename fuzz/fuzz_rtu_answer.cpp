// The RTU answer checks and decoder against any answer to a tag's read request.
// Input: 8 bytes of tag settings, one byte of shaping flags, then the answer bytes.

#include "FuzzSupport.h"
#include "core/engine/ModbusRTU.h"
#include "core/modbus/ModbusFrame.h"
#include "core/model/TzDevice.h"
#include "core/model/TzTag.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

const char *const Orders[] = {"21", "12", "4321", "1234", "2143", "3412", "87654321", "12345678", "", "9"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    constexpr size_t Head = 9;
    if (size < Head) return 0;
    fuzzsupport::Init();
    TzDevice device;
    device.DevAddr = data[0] % 250;
    TzTag *tag = device.AddTag();
    tag->EditDef().ReadCmd = data[1] % 6;
    tag->EditDef().ValType = data[2] % 32;
    tag->EditDef().SegSize = data[3];
    tag->EditDef().Reg = (data[4] << 8) | data[5];
    tag->EditDef().BitPos = int8_t(data[6]) % 40;
    tag->SetOrder(QString::fromLatin1(Orders[data[7] % std::size(Orders)]));
    const uint8_t flags = data[8];

    const QByteArray request = BuildReadRequest(*tag).ToByteArray();
    // A channel never gives more than a frame can hold.
    QByteArray answer(reinterpret_cast<const char *>(data + Head),
                      qsizetype(std::min<size_t>(size - Head, TStringBytes::MaxLength - 2)));
    // Shapes that reach past the first checks: the request's address and function, a
    // byte count that agrees, a valid checksum.
    if ((flags & 1) && request.size() >= 2 && answer.size() >= 2) {
        answer[0] = request[0];
        answer[1] = char((flags & 2) ? (request[1] | 0x80) : request[1]);
    }
    if ((flags & 4) && answer.size() >= 3) answer[2] = char(answer.size() - 3);
    if (flags & 8) {
        const uint16_t crc = ModbusCRC16(answer);
        answer.append(char(crc & 0xFF));
        answer.append(char(crc >> 8));
    }

    const bool crcOk = ModbusCRCValid(answer);
    if (!request.isEmpty()) {
        const TzAnswerMismatch m = MatchModbusAnswer(request, answer);
        const bool complete = IsCompleteModbusAnswer(request, answer);
        // A read ends early only on an answer the checks after it take as it is.
        if (complete) FUZZ_CHECK(crcOk && m == TzAnswerMismatch::None);
        // ... and never on a prefix of one: the bytes kept are the whole answer.
        if (complete)
            for (qsizetype k = 1; k < answer.size(); ++k)
                FUZZ_CHECK(!IsCompleteModbusAnswer(request, QByteArrayView(answer).first(k)));
        const int normal = ModbusAnswerLength(request);
        if (m == TzAnswerMismatch::None && answer.size() >= 2 && !(uint8_t(answer[1]) & 0x80) && normal > 0)
            FUZZ_CHECK(answer.size() == normal);
    }
    DecodeRTUAnswer(TStringBytes(answer), tag);
    return 0;
}
