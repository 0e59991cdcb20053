#pragma once

#include <QString>

// The text read as an integer (blanks around it allowed); false, with `value` untouched,
// when it is not an integer or lies outside min..max. A value out of range is refused, not
// moved to the nearer bound: a silently different number (a Modbus address, a port) can
// hit a real device.
bool ReadIntInRange(const QString &text, int &value, int min, int max);
// A count with the Russian noun form it takes: 1 устройство, 3 устройства, 5 устройств
// (`one`, `few`, `many`).
QString CountText(int n, const QString &one, const QString &few, const QString &many);
// The decimal digits of aText as a number ("COM12" gives 12); false without digits or
// beyond INT_MAX.
bool DigitsToInt(const QString &aText, int &aValue);
