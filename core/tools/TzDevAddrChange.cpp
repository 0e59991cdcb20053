#include "core/tools/TzDevAddrChange.h"

#include "core/engine/TzLine.h"
#include "core/modbus/ModbusFrame.h"

#include <QRegularExpression>

namespace TzDevAddrChange {

bool ParseNewAddr(const QString &text, int &addr) {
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

bool Apply(TzDevice &device, int newAddr) {
    auto *line = dynamic_cast<TzLine *>(device.Line);
    if (!line || !IsValidModbusAddress(newAddr) || AddressTaken(*line, newAddr)) return false;
    device.ChangeDevAddr(newAddr);
    return true;
}

} // namespace TzDevAddrChange
