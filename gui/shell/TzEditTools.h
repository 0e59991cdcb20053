#pragma once

#include <QString>

class QLineEdit;

// The text read as an integer (blanks around it allowed) and clamped to min..max; false,
// with `value` untouched, when the text is not an integer. Values beyond the int range
// clamp like any other.
bool ReadIntClamped(const QString &text, int &value, int min, int max);
// The same for an edit field; text that is not an integer makes the field blink red.
bool EditToIntClamped(QLineEdit *edit, int &value, int min, int max);
