/*
 * Builds and runs the new-address dialog: a frameless modal frame with a title strip, the current
 * address, the input field, a refusal note and two buttons. SetDevAddrOld prepares it before each
 * showing. Apply checks the text with TzDevAddrChange::ParseNewAddr, then with the caller's
 * RefusalFor, and only an address passing both is stored in fNew and accepts the dialog. An event
 * filter on the field maps Enter and Esc to Apply and reject and drops typed non-digits.
 */
#include "gui/tools/TfrmDevAddrChange.h"

#include "core/tools/TzDevAddrChange.h"
#include "gui/widgets/TzEditTools.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfrmDevAddrChange::TfrmDevAddrChange(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("TfrmDevAddrChange"));
    setModal(true);
    auto *frame = new QFrame(this);
    frame->setProperty("floating", true);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);

    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 12);
    auto *title = new QLabel(QStringLiteral("Введите новый адрес"), frame);
    title->setProperty("titleStrip", true);
    title->setAttribute(Qt::WA_StyledBackground);
    title->setContentsMargins(12, 6, 12, 6);
    layout->addWidget(title);

    auto *body = new QVBoxLayout;
    body->setContentsMargins(14, 6, 14, 0);
    fOldLabel = new QLabel(frame);
    fOldLabel->setProperty("caption", true);
    body->addWidget(fOldLabel);
    fEdit = new QLineEdit(frame);
    // Three characters hold the largest address, 247. Apply still parses and range-checks whatever
    // text reached the field.
    fEdit->setMaxLength(3);
    fEdit->setPlaceholderText(QStringLiteral("1..247"));
    fEdit->installEventFilter(this);
    body->addWidget(fEdit);
    fRefusal = RefusalNote(frame);
    body->addWidget(fRefusal);
    auto *buttons = new QHBoxLayout;
    fApply = new QPushButton(QStringLiteral(" Применить"), frame);
    fApply->setProperty("accent", true);
    fCancel = new QPushButton(QStringLiteral("Отменить"), frame);
    buttons->addWidget(fApply);
    buttons->addWidget(fCancel);
    body->addLayout(buttons);
    layout->addLayout(body);

    connect(fApply, &QPushButton::clicked, this, &TfrmDevAddrChange::Apply);
    connect(fCancel, &QPushButton::clicked, this, &QDialog::reject);
    // textEdited fires only for the operator's edits, so the first keystroke after a refusal hides
    // the note, while the clear() in SetDevAddrOld does not trigger this.
    connect(fEdit, &QLineEdit::textEdited, this, [this] {
        if (fRefusal->isVisible()) ClearRefusal(fRefusal);
    });
    setFixedWidth(260);
}

void TfrmDevAddrChange::SetDevAddrOld(int value) {
    fOld = value;
    fOldLabel->setText(QStringLiteral("Текущий адрес: %1").arg(value));
    fEdit->clear();
    // The refusal from an earlier use of the same dialog must not show again; adjustSize then
    // shrinks the dialog back.
    ClearRefusal(fRefusal);
    adjustSize();
    fEdit->setFocus();
}

void TfrmDevAddrChange::Apply() {
    int addr = 0;
    QString why;
    // RefusalFor is asked only for a number that parsed and is in range; when it is unset, every
    // such number is accepted.
    if (!TzDevAddrChange::ParseNewAddr(fEdit->text(), addr))
        why = TzDevAddrChange::RangeRefusal();
    else if (RefusalFor)
        why = RefusalFor(addr);
    // On a refusal, fNew keeps its earlier value and the dialog stays open; adjustSize grows it to
    // fit the note.
    if (!why.isEmpty()) {
        ShowRefusal(fEdit, fRefusal, why);
        adjustSize();
        return;
    }
    fNew = addr;
    accept();
}

bool TfrmDevAddrChange::eventFilter(QObject *watched, QEvent *event) {
    // Only key presses on the field are handled; everything else goes to the base filter.
    if (watched != fEdit || event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
    auto *ke = static_cast<QKeyEvent *>(event);
    switch (ke->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Apply();
        return true;
    case Qt::Key_Escape:
        reject();
        return true;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        return false;
    default:
        break;
    }
    const QString text = ke->text();
    if (text.isEmpty() || !text.at(0).isPrint()) return false; // cursor keys, Tab and the like
    if (text.size() == 1 && text.at(0) >= u'0' && text.at(0) <= u'9') return false;
    return true; // every other character is dropped
}
