#pragma once

#include "core/devices/q500gw/TzQ500GwState.h"

#include <QFrame>

class QLabel;
class QLineEdit;
class QToolButton;

// One relay row of the converter view, 36 pixels high: the delete button (shown in delete
// mode), the relay number, the relay's picture (a click switches the relay) and its
// description. It only shows and reports; the view acts on the controller.
class TzRelayPanel : public QFrame {
    Q_OBJECT
public:
    static constexpr int RowHeight = 36;

    TzRelayPanel(int index, QWidget *parent = nullptr);

    int Index() const { return fIndex; }
    TzRelayStatus Status() const { return fStatus; }
    void SetStatus(TzRelayStatus status);
    // Shows the text unless the operator is typing in the field.
    void SetDescription(const QString &text);

    QToolButton *BtnDel() const { return fBtnDel; }
    QToolButton *Img() const { return fImg; }
    QLineEdit *Edit() const { return fEdit; }

signals:
    void DeleteClicked(int index);
    void PictureClicked(int index);
    void DescriptionEdited(int index, const QString &text);

private:
    int fIndex;
    TzRelayStatus fStatus = grsOFF;
    QToolButton *fBtnDel;
    QLabel *fLab;
    QToolButton *fImg;
    QLineEdit *fEdit;
};
