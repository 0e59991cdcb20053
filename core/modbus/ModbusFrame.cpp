#include "core/modbus/ModbusFrame.h"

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
    const uint16_t crc = ModbusCRC16(frame.first(frame.size() - 2));
    return uint8_t(frame[frame.size() - 2]) == (crc & 0xFF) && uint8_t(frame[frame.size() - 1]) == (crc >> 8);
}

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
