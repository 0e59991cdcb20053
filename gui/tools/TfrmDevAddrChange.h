#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

// The small dialog that asks for a device's new Modbus address. It edits the project only:
// nothing is sent to the device. The field takes digits (Backspace and Delete pass); Enter
// applies, Esc cancels. A number outside 1..247, or one the caller refuses (taken on the
// line), makes the field blink red, says why under it and in its tooltip, and keeps the
// dialog open.
class TfrmDevAddrChange : public QDialog {
    Q_OBJECT
public:
    explicit TfrmDevAddrChange(QWidget *parent = nullptr);

    // Shows the old address, empties the field and puts the focus into it.
    void SetDevAddrOld(int value);
    int DevAddrOld() const { return fOld; }
    // The address accepted by the last Apply.
    int DevAddrNew() const { return fNew; }
    // The caller's check of a valid address (e.g. taken on the line): why it is refused,
    // empty when it is accepted.
    std::function<QString(int)> RefusalFor;

    // " Применить" / Enter: accept a good address, else refuse it in words.
    void Apply();

    QLineEdit *Edit() const { return fEdit; }
    QLabel *OldLabel() const { return fOldLabel; }
    QLabel *RefusalText() const { return fRefusal; }
    QPushButton *ApplyButton() const { return fApply; }
    QPushButton *CancelButton() const { return fCancel; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLabel *fOldLabel;
    QLineEdit *fEdit;
    QLabel *fRefusal;
    QPushButton *fApply, *fCancel;
    int fOld = 0;
    int fNew = 0;
};
