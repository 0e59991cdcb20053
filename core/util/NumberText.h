#pragma once

#include <QString>

// The text read as an integer (blanks around it allowed) and clamped to min..max; false,
// with `value` untouched, when the text is not an integer. Values beyond the int range
// clamp like any other.
bool ReadIntClamped(const QString &text, int &value, int min, int max);
