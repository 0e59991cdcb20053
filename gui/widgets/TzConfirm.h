#pragma once

#include <QString>

class QWidget;

// Asks before something is removed: `question` names what goes ("Удалить линию COM1 и 3
// устройства?"), `detail` adds what stays or follows. The buttons are "Удалить" and
// "Отменить"; Escape and the default answer are "Отменить". True when removal is confirmed.
// The box's object name is "confirmRemoval". Main thread only; runs a modal loop.
bool ConfirmRemoval(QWidget *parent, const QString &question, const QString &detail = {});
