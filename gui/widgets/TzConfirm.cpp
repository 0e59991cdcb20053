/*
 * Builds a modal question box whose cancel button is both default and escape, so Enter or Escape
 * alone never removes anything.
 */
#include "gui/widgets/TzConfirm.h"

#include <QMessageBox>
#include <QPushButton>

bool ConfirmRemoval(QWidget *parent, const QString &question, const QString &detail) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Удаление"), question, QMessageBox::NoButton,
                    parent);
    box.setObjectName(QStringLiteral("confirmRemoval"));
    box.setInformativeText(detail);
    QPushButton *remove = box.addButton(QStringLiteral("Удалить"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box.addButton(QStringLiteral("Отменить"), QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    // Only a click on the remove button gives true.
    return box.clickedButton() == remove;
}
