#pragma once

#include <QString>

class QFrame;
class QLabel;
class QSpinBox;
class QVBoxLayout;
class QWidget;

// Pieces the I/O module settings panels are built from.

// Gives a settings panel its floating look and a title strip; returns its body layout.
QVBoxLayout *IoPanelLayout(QFrame *panel, const QString &title);
// Adds a widget (a busy mark) at the right of the panel's title.
void IoPanelAddToTitle(QFrame *panel, QWidget *w);
// A number field with its range and first value.
QSpinBox *IoNumberField(int min, int max, int value, QWidget *parent);
// The information picture beside a field: its hint is the field's description as it stands.
QLabel *IoInfoMark(const QString &hint, QWidget *parent);
// "Применить #" + n.
QString IoApplyText(int n);
