/*
 * Checks and sizes Modbus RTU answers against the request that asked for them. ModbusCRC16 and
 * ModbusCRCValid handle the trailing checksum. ModbusAnswerLength predicts a normal answer's
 * length from the request's function and quantity, and MatchModbusAnswer compares address,
 * function, length and echoed bytes. IsCompleteModbusAnswer combines these checks so a reader
 * knows when to stop waiting, and ModbusErrorText maps exception codes to display text.
 */
#include "core/modbus/ModbusFrame.h"

#include "core/modbus/ModbusPdu.h"

// Works one bit at a time: each byte is XORed into the low end and shifted out eight times, XORing
// A001 whenever a 1 falls out. No bytes at all leave the start value FFFF.
uint16_t ModbusCRC16(const uint8_t *bytes, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

uint16_t ModbusCRC16(QByteArrayView bytes) {
    return ModbusCRC16(reinterpret_cast<const uint8_t *>(bytes.data()), size_t(bytes.size()));
}

bool ModbusCRCValid(QByteArrayView frame) {
    if (frame.size() < 3) return false;
    // The checksum covers everything but the last two bytes, which must hold it low byte first: a
    // CRC of 0x1234 must end the frame with 34 12.
    const uint16_t crc = ModbusCRC16(frame.first(frame.size() - 2));
    return uint8_t(frame[frame.size() - 2]) == (crc & 0xFF) && uint8_t(frame[frame.size() - 1]) == (crc >> 8);
}

namespace {

constexpr int ExceptionAnswerLength = 5; // address, function + 80 hex, code, checksum
constexpr int EchoedBytes = 6;           // address, function, two words

// The byte count a read answer carries; -1 when the function is not a read of 1..4.
int readByteCount(QByteArrayView request) {
    // The quantity is the request's word at bytes 4 and 5.
    if (request.size() < EchoedBytes) return -1;
    const int quantity = ModbusWord(request, 4);
    switch (uint8_t(request[1])) {
    case 1:
    case 2:
        // One bit per coil, rounded up: 10 coils give (10 + 7) / 8 = 2 bytes.
        return (quantity + 7) / 8;
    case 3:
    case 4:
        // Two bytes per register: 3 registers give 6.
        return 2 * quantity;
    default:
        return -1;
    }
}

} // namespace

int ModbusAnswerLength(QByteArrayView request) {
    if (request.size() < 2) return 0;
    switch (uint8_t(request[1])) {
    case 1:
    case 2:
    case 3:
    case 4: {
        const int count = readByteCount(request);
        // Address, function and count byte, then the data, then two checksum bytes: reading 3
        // registers gives 3 + 6 + 2 = 11.
        return count < 0 ? 0 : 3 + count + 2;
    }
    case 5:
    case 6:
    case 15:
    case 16:
        // The echoed address, function and two words plus the checksum make 8 bytes.
        return request.size() < EchoedBytes ? 0 : EchoedBytes + 2;
    default:
        return 0;
    }
}

TzAnswerMismatch MatchModbusAnswer(QByteArrayView request, QByteArrayView answer) {
    // A request too short to have a function is not judged, so every answer passes.
    if (request.size() < 2) return TzAnswerMismatch::None;
    if (answer.size() < 2 || answer[0] != request[0]) return TzAnswerMismatch::Address;
    const uint8_t function = uint8_t(request[1]);
    const uint8_t got = uint8_t(answer[1]);
    // An exception is recognised only for a request function below 80 hex, and it must be exactly
    // 5 bytes.
    if (got == (function | 0x80) && function < 0x80)
        return answer.size() == ExceptionAnswerLength ? TzAnswerMismatch::None : TzAnswerMismatch::Length;
    if (got != function) return TzAnswerMismatch::Function;
    const int length = ModbusAnswerLength(request);
    // For a function whose length is unknown, the answer is accepted once address and function
    // agree.
    if (length == 0) return TzAnswerMismatch::None;
    if (answer.size() != length) return TzAnswerMismatch::Length;
    const int count = readByteCount(request);
    // Reads: the answer's byte count must equal the one the request implies, even when the total
    // length already matched.
    if (count >= 0) return uint8_t(answer[2]) == count ? TzAnswerMismatch::None : TzAnswerMismatch::Length;
    // Writes: the first six bytes (address, function and both words) must repeat the request's.
    return answer.first(EchoedBytes) == request.first(EchoedBytes) ? TzAnswerMismatch::None
                                                                   : TzAnswerMismatch::Echo;
}

// Because the length must be known, an answer to an unknown function is never complete, not even
// an exception. Bytes past the end fail the length test.
bool IsCompleteModbusAnswer(QByteArrayView request, QByteArrayView received) {
    return ModbusAnswerLength(request) > 0 &&
           MatchModbusAnswer(request, received) == TzAnswerMismatch::None && ModbusCRCValid(received);
}

// The texts carry CR LF line breaks for display; only codes 1 to 8 and 15 have one.
QString ModbusErrorText(int code) {
    switch (code) {
    case 1:
        return QStringLiteral("Принятый код функции не может быть\r\nобработан на подчиненном.");
    case 2:
        return QStringLiteral("Адрес данных указанный в запросе\r\nнедоступен данному подчиненному.");
    case 3:
        return QStringLiteral("Величина содержащаяся в поле данных запроса\r\nявляется недопустимой "
                              "величиной для подчиненного.");
    case 4:
        return QStringLiteral("Невосстанавливаемая ошибка имела место пока\r\nподчиненный пытался выполнить "
                              "затребованное действие.");
    case 5:
        return QStringLiteral(
            "Подчиненный принял запрос и обрабатывает его,\r\nно это требует много времени.");
    case 6:
        return QStringLiteral("Подчинённый занят обработкой команды.");
    case 7:
        return QStringLiteral("Подчиненный не может выполнить программную\r\nфункцию, принятую в запросе.");
    case 8:
        return QStringLiteral(
            "Подчиненный пытается читать расширенную\r\nпамять, но обнаружил ошибку паритета.");
    case 15:
        return QStringLiteral("Запрошенные данные пока не получены.\r\nЗапрос необходимо повторить "
                              "позже.\r\n(возможно устройство отключено)");
    default:
        return {};
    }
}
