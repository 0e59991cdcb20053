#include "gui/widgets/TzNumberField.h"

#include "gui/widgets/TzBlinker.h"

#include <QLineEdit>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

namespace {

// The text as an integer: digits with an optional sign, as typed or in the locale's form.
bool readInteger(const QLocale &locale, const QString &text, qlonglong &value) {
    const QString t = text.trimmed();
    bool ok = false;
    value = t.toLongLong(&ok);
    if (!ok) value = locale.toLongLong(t, &ok);
    return ok;
}

} // namespace

TzNumberField::TzNumberField(int min, int max, int value, QWidget *parent) : QSpinBox(parent) {
    setRange(min, max);
    setValue(value);
    setToolTip(RangeText());
    connect(lineEdit(), &QLineEdit::textEdited, this, &TzNumberField::clearCorrection);
}

QString TzNumberField::RangeText() const {
    return QStringLiteral("Диапазон: %1..%2").arg(minimum()).arg(maximum());
}

QValidator::State TzNumberField::validate(QString &input, int &) const {
    qlonglong v = 0;
    if (readInteger(locale(), input, v) && v >= minimum() && v <= maximum()) return QValidator::Acceptable;
    // Anything may be typed; leaving the field settles it (fixup), in words.
    return QValidator::Intermediate;
}

void TzNumberField::fixup(QString &input) const {
    // Called from the spin box's own interpretation of the text; the field is ours to change.
    auto *self = const_cast<TzNumberField *>(this);
    qlonglong v = 0;
    if (readInteger(locale(), input, v)) {
        const int clamped = int(std::clamp<qlonglong>(v, minimum(), maximum()));
        self->corrected(QStringLiteral("Значение %1 вне диапазона, исправлено на %2.\n%3")
                            .arg(input.trimmed())
                            .arg(clamped)
                            .arg(RangeText()));
        input = textFromValue(clamped);
        return;
    }
    // Left as it is, the text is refused and the last value shown again.
    const QString typed = input.trimmed();
    const QString what = typed.isEmpty() ? QStringLiteral("Пустое поле") : QStringLiteral("«%1»").arg(typed);
    self->corrected(
        QStringLiteral("%1 — не целое число, оставлено %2.\n%3").arg(what).arg(value()).arg(RangeText()));
}

void TzNumberField::corrected(const QString &why) {
    fCorrection = why;
    fCorrectedAt.start();
    setToolTip(why);
    // Shown from the event loop: the focus may leave the field while its window is being
    // closed or the field destroyed, and nothing may be made on it then.
    QTimer::singleShot(0, this, [this] {
        if (fCorrection.isEmpty() || !isVisible()) return;
        TzBlinker::BlinkRed(this);
        QToolTip::showText(mapToGlobal(QPoint(0, height())), fCorrection, this);
    });
}

void TzNumberField::clearCorrection() {
    if (fCorrection.isEmpty()) return;
    fCorrection.clear();
    fCorrectedAt.invalidate();
    setToolTip(RangeText());
}

bool TzNumberField::Check() {
    interpretText();
    return !fCorrectedAt.isValid() || fCorrectedAt.elapsed() >= SeenAfterMs;
}

bool TzNumberField::CheckAll(const QWidget *panel) {
    bool seen = true;
    for (TzNumberField *f : panel->findChildren<TzNumberField *>())
        seen = f->Check() && seen;
    return seen;
}
