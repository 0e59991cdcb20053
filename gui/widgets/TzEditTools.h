#pragma once

#include "core/util/NumberText.h"

class QLabel;
class QLineEdit;
class QString;
class QWidget;

// ReadIntClamped for an edit field; text that is not an integer makes the field blink red.
bool EditToIntClamped(QLineEdit *edit, int &value, int min, int max);
// A field's caption in a form row: a label the style sheet shows as one (property "caption").
QLabel *CaptionLabel(const QString &text, QWidget *parent);
