#pragma once

class QLabel;
class QString;
class QWidget;

// A field's caption in a form row: a label the style sheet shows as one (property "caption").
QLabel *CaptionLabel(const QString &text, QWidget *parent);

// The line under a form that says why an input was refused: red, wrapped, hidden while empty.
QLabel *RefusalNote(QWidget *parent);
// A refused input, where the operator looks: the field blinks red, and its tooltip and the
// form's note say why.
void ShowRefusal(QWidget *field, QLabel *note, const QString &why);
// Empties the note and gives every field under the note's parent its own tooltip back.
void ClearRefusal(QLabel *note);
