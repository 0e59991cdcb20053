#pragma once

#include "core/devices/iomodule/TzIoModuleState.h"

#include <QString>

class QFrame;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QSpinBox;
class QVBoxLayout;
class QWidget;

// Pieces the I/O module settings panels are built from.

// Gives a settings panel its floating look and a title strip; returns its body layout.
QVBoxLayout *IoPanelLayout(QFrame *panel, const QString &title);
// Adds a widget (a busy mark) at the right of the panel's title.
void IoPanelAddToTitle(QFrame *panel, QWidget *w);
// A number field with its range and first value (a TzNumberField: a value out of range is
// corrected in words, never dropped).
QSpinBox *IoNumberField(int min, int max, int value, QWidget *parent);
// A supply voltage as the headers show it: "23.80 В".
QString IoVoltsText(double volts);
// The information picture beside a field: its hint is the field's description as it stands.
QLabel *IoInfoMark(const QString &hint, QWidget *parent);
// "Применить #" + n.
QString IoApplyText(int n);

// Pieces the I/O module views' status areas are built from.

// A status strip: a titled box; `body` takes its content, `titleRow` the busy mark at the
// right of the title.
QGroupBox *IoStatusStrip(const QString &title, QWidget *parent, QVBoxLayout *&body, QHBoxLayout *&titleRow);
// A picture label (24 pixels) showing the picture `name`; IoShowPicture changes it only when
// the name differs, and keeps the name in the label's "picture" property.
QLabel *IoPictureLabel(const QString &name, QWidget *parent);
void IoShowPicture(QLabel *label, const QString &name);
// The picture of an output's state: "relayOff", "relayOn", "relayMid" (waiting), "relayPwm".
QString IoOutputPictureName(TzDiscretOutStatus status);
