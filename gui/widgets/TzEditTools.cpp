#include "gui/widgets/TzEditTools.h"

#include "core/util/NumberText.h"
#include "gui/widgets/TzBlinker.h"

#include <QLabel>
#include <QLineEdit>

bool EditToIntClamped(QLineEdit *edit, int &value, int min, int max) {
    if (!edit) return false;
    if (ReadIntClamped(edit->text(), value, min, max)) return true;
    TzBlinker::BlinkRed(edit);
    return false;
}

QLabel *CaptionLabel(const QString &text, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    l->setProperty("caption", true);
    return l;
}
