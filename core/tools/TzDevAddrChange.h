#pragma once

#include <QString>

class TzDevice;
class TzLine;

// The rules of changing the address under which a device is kept in the project. Nothing
// is sent to the device.
namespace TzDevAddrChange {

// The text of the new-address field as an address 1..247; false otherwise.
bool ParseNewAddr(const QString &text, int &addr);
// Whether the line already holds a device at that address (the device itself included).
bool AddressTaken(const TzLine &line, int addr);
// Why an address is refused, in the words every address field of the program uses.
QString RangeRefusal(); // "Адрес Modbus: число от 1 до 247"
QString TakenRefusal(int addr, const QString &devName);
// Why the text is no new address on the line: empty when it is one (then `addr` holds it).
QString Refusal(const TzLine &line, const QString &text, int &addr);
// Changes the device's address; its place in the line (poll order, the file) stays, only the
// tree shows devices by address. False (nothing changed) when the device has no line or the
// address is invalid or taken.
bool Apply(TzDevice &device, int newAddr);

} // namespace TzDevAddrChange
