/*
 * Validates an address the operator typed for a device and applies it. Refusal gives the message
 * an address field shows, and Apply checks the line and address again before changing the device.
 */
#include "core/tools/TzDevAddrChange.h"

#include "core/engine/TzLine.h"
#include "core/modbus/ModbusFrame.h"
#include "core/model/TzDevice.h"

#include <QRegularExpression>

namespace TzDevAddrChange {

bool ParseNewAddr(const QString &text, int &addr) {
    // Only one to three ASCII digits pass. "+5", " 5" and "1000" fail here, while "007" passes as
    // 7; IsValidModbusAddress then decides the range.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,3}$"));
    if (!digits.match(text).hasMatch()) return false;
    const int v = text.toInt();
    if (!IsValidModbusAddress(v)) return false;
    addr = v;
    return true;
}

bool AddressTaken(const TzLine &line, int addr) {
    return line.FindDevice(addr) != nullptr;
}

QString RangeRefusal() {
    return QStringLiteral("Адрес Modbus: число от 1 до 247");
}

QString TakenRefusal(int addr, const QString &devName) {
    return QStringLiteral("Адрес %1 уже занят на линии: %2").arg(addr).arg(devName);
}

QString Refusal(const TzLine &line, const QString &text, int &addr) {
    int v = 0;
    if (!ParseNewAddr(text, v)) return RangeRefusal();
    // The device's own current address also counts as taken, so entering it again is refused.
    if (const TzDevice *taken = line.FindDevice(v)) return TakenRefusal(v, taken->DevName);
    addr = v;
    return {};
}

bool Apply(TzDevice &device, int newAddr) {
    auto *line = dynamic_cast<TzLine *>(device.Line);
    if (!line || !IsValidModbusAddress(newAddr) || AddressTaken(*line, newAddr)) return false;
    device.ChangeDevAddr(newAddr);
    return true;
}

} // namespace TzDevAddrChange
