#pragma once

#include "core/project/TzProjectEditor.h"
#include "gui/widgets/TzFloatingPanel.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class TzNumberField;

// The floating line panel of the project page ("Сетевые настройки"): a COM-port tab (port,
// baud rate, frame format) and an Ethernet converter tab (address, port, time-out, format),
// under them the pause after each request, with "Добавить"/"Изменить" and "Отменить". It shows and reads its
// fields and blinks the one the editor refused; what applying does is the page's, by the editor's rules. Both
// "Отменить" and the close box emit CloseRequested. Main thread only.
class TfrLinePanel : public TzFloatingPanel {
    Q_OBJECT
public:
    enum LineTab { tabCom, tabEthernet };
    enum LineAddMode { plamAdd, plamEdit };

    explicit TfrLinePanel(QWidget *parent);

    // Shows the panel at `pos` in its parent for adding a line, or for editing `line`,
    // whose settings then fill the fields.
    void Open(LineAddMode mode, const TzLine *line, const QPoint &pos);
    // What ApplyRequested stands for. Open sets it together with the button's text; the
    // found-device flow sets it alone and applies without reopening the panel.
    LineAddMode Mode() const { return fMode; }
    void SetMode(LineAddMode mode) { fMode = mode; }
    void SetLineTab(LineTab tab);
    LineTab CurrentLineTab() const { return fTab; }
    // The fields from a found device's settings; the tab follows. A port the list lacks is
    // added to it.
    void FillFrom(const TzComLineInput &in);
    void FillFrom(const TzEthLineInput &in);
    TzComLineInput ComInput() const;
    TzEthLineInput EthInput() const;
    // Re-enumerates the COM ports: a green blink when the system listed ports, red when the
    // list fell back to COM1..COM255.
    void RefreshPortList();
    // When the field is one of this panel's: blinks it and says why in its tooltip and in
    // the note under the form (cleared when the panel opens again).
    void ShowRefused(TzEditField field, const QString &why);

    QPushButton *ComTabButton() const { return fBtnTabCom; }
    QPushButton *EthernetTabButton() const { return fBtnTabEth; }
    QComboBox *PortCombo() const { return fCbPort; }
    QToolButton *RefreshPortsButton() const { return fBtnRefreshPorts; }
    QComboBox *BaudCombo() const { return fCbBaud; }
    QComboBox *ComFormatCombo() const { return fCbFormatCom; }
    QLineEdit *IpEdit() const { return fEdIp; }
    QLineEdit *EthPortEdit() const { return fEdEthPort; }
    QLineEdit *EthTimeoutEdit() const { return fEdEthTimeout; }
    QComboBox *EthFormatCombo() const { return fCbFormatEth; }
    // The pause after each request, ms, of either kind of line.
    TzNumberField *PauseField() const { return fEdPause; }
    QPushButton *LineApplyButton() const { return fBtnLineApply; }
    QPushButton *CancelButton() const { return fBtnLineCancel; }
    QLabel *RefusalText() const { return fRefusal; }
    // Under the time-out: the stored value is outside what a line may wait, and which is used.
    QLabel *EthTimeoutNote() const { return fEthTimeoutNote; }

signals:
    void ApplyRequested();
    // After RefreshPortList, for the other port lists of the page.
    void PortListRefreshed();

private:
    void fillComPorts(bool blink);
    void fillFrom(const TzLine &line);
    // A port list entry: shown with its device path, the COM name as its data.
    void addPort(const QString &name);

    LineAddMode fMode = plamAdd;
    LineTab fTab = tabCom;
    QPushButton *fBtnTabCom, *fBtnTabEth;
    QStackedWidget *fLineTabs;
    QComboBox *fCbPort, *fCbBaud, *fCbFormatCom, *fCbFormatEth;
    QToolButton *fBtnRefreshPorts;
    QLineEdit *fEdIp, *fEdEthPort, *fEdEthTimeout;
    TzNumberField *fEdPause;
    QPushButton *fBtnLineApply, *fBtnLineCancel;
    QLabel *fRefusal;
    QLabel *fEthTimeoutNote;
};
