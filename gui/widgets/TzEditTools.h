#pragma once

#include "core/util/NumberText.h"

class QLineEdit;

// ReadIntClamped for an edit field; text that is not an integer makes the field blink red.
bool EditToIntClamped(QLineEdit *edit, int &value, int min, int max);
