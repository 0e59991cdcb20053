#pragma once

#include <QElapsedTimer>
#include <QSpinBox>

// An integer field of a settings panel, kept within its range (shown in its tooltip). What is
// typed is never dropped or replaced without a word: when the field is left, Enter is pressed
// or Check() runs, an integer beyond the range is clamped to the nearer bound and shown, and
// any other text is refused and the last value shown again; either way the field blinks red
// and its tooltip (shown at once) says what happened and the range. Typing again gives the
// field its own tooltip back. Main thread only.
class TzNumberField : public QSpinBox {
    Q_OBJECT
public:
    // How long a correction counts as not seen yet: while the field blinks.
    static constexpr int SeenAfterMs = 1000;

    TzNumberField(int min, int max, int value, QWidget *parent = nullptr);

    // Takes what is typed, as leaving the field does. False when the value shown is a
    // correction the operator has not had time to see (made now, or still blinking): an
    // apply must then write nothing, so that no value goes out that was not on screen.
    bool Check();
    // Check() on every number field under `panel` (all of them, so each shows its own
    // correction); false when any of them is not seen yet.
    static bool CheckAll(const QWidget *panel);
    // The last correction's text (the tooltip while it stands), empty when none stands.
    QString Correction() const { return fCorrection; }
    // "Диапазон: min..max".
    QString RangeText() const;

protected:
    QValidator::State validate(QString &input, int &pos) const override;
    void fixup(QString &input) const override;

private:
    void corrected(const QString &why);
    void clearCorrection();

    QString fCorrection;
    QElapsedTimer fCorrectedAt;
};
