#pragma once

#include "core/project/TzProjectEditor.h"
#include "gui/widgets/TzFloatingPanel.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// The floating device panel of the project page ("Выбор устройства"): the device types,
// the Modbus address, "Добавить" and "Отменить". It shows and reads its fields and blinks
// the one the editor refused; adding is the page's, by the editor's rules. Both
// "Отменить" and the close box emit CloseRequested. Main thread only.
class TfrDevicePanel : public TzFloatingPanel {
    Q_OBJECT
public:
    explicit TfrDevicePanel(QWidget *parent);

    // Shows the panel at `pos` in its parent, the address field focused.
    void Open(const QPoint &pos);
    QString AddressText() const;
    void SetAddress(int addr);
    // The chosen row of DeviceTypes(), -1 when none.
    int TypeIndex() const;
    // The address is known (a found device); the type and "Добавить" glow for the choice.
    void AskForType();
    // When the field is one of this panel's: blinks it and says why in its tooltip and in
    // the note under the form (cleared when the panel opens again).
    void ShowRefused(TzEditField field, const QString &why);

    QListWidget *DeviceTypeList() const { return fLbTypes; }
    QLineEdit *DevAddrEdit() const { return fEdDevAddr; }
    QPushButton *DeviceAddButton() const { return fBtnDeviceAdd; }
    QPushButton *CancelButton() const { return fBtnDeviceCancel; }
    QLabel *RefusalText() const { return fRefusal; }

signals:
    // "Добавить", or a double click on a type.
    void AddRequested();

private:
    QListWidget *fLbTypes;
    QLineEdit *fEdDevAddr;
    QPushButton *fBtnDeviceAdd, *fBtnDeviceCancel;
    QLabel *fRefusal;
};
