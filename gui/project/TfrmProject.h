#pragma once

#include "core/project/TzProjectEditor.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPropertyAnimation;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QTreeWidgetItem;
class TfrDeviceFinder;
class TfrPortObserver;
class TfrmDevAddrChange;
class TzDeviceView;
class TzDeviceViewRegistry;
class TzFloatingPanel;
class TzFrame;
class TzSession;
class TzProjectTree;
struct TzLineForSearch;

// The project editor page: the tree of the open project's lines and devices on the left,
// the workspace on the right (the selected device's view, the device finder), the line and
// device panels, the start/stop button and the slide-up monitor panel with the port
// observer. It follows the project session: it fills the tree when a project opens and lets
// go of every line and device before one closes. Every change is saved at once
// (TzProjectEditor). Main thread only.
class TfrmProject : public QWidget {
    Q_OBJECT
public:
    enum LineTab { tabCom, tabEthernet };
    enum LineAddMode { plamAdd, plamEdit };

    explicit TfrmProject(TzSession &session, QWidget *parent = nullptr);
    ~TfrmProject() override;

    TzProjectEditor &Editor() { return fEditor; }
    TzProject *Project() const { return fEditor.Project(); }
    TzLine *CurrentLine() const { return fEditor.CurrentLine; }
    TzDevice *CurrentDevice() const { return fEditor.CurrentDevice; }
    TzFrame *CurrentFrame() const { return fCurrentFrame; }
    TzDeviceView *CurrentView() const { return fCurrentView; }

    // --- operations a person starts (also used by tests) ------------------------------
    // The tree node of a line or device.
    QTreeWidgetItem *NodeOf(const TzLine *line) const;
    QTreeWidgetItem *NodeOf(const TzDevice *device) const;
    // What a click on a node does: hide the panels, make it current, show a device's view.
    void NodeClicked(QTreeWidgetItem *item);
    // Makes a node current without leaving the workspace page.
    void HighlightNode(QTreeWidgetItem *item);
    void ShowLinePanel(LineAddMode mode);
    void ShowDevicePanel();
    void HidePanels();
    // "Добавить"/"Изменить" of the line panel and "Добавить" of the device panel.
    void btnLineApplyClick();
    void btnDeviceAddClick();
    void RemoveNode(QTreeWidgetItem *item);
    // Ctrl+drop of a device node on a line (node): moves the device and saves.
    bool DropDevice(QTreeWidgetItem *deviceNode, QTreeWidgetItem *lineNode);
    // The address dialog for the current device.
    void ChangeCurrentDevAddr();
    void SearchOnLine(TzLine *line);
    void ShowFinderPage();
    void StartStopClick();
    void ToggleMonitor();
    bool MonitorShown() const { return fMonitorShown; }
    // Re-enumerates the COM ports: a green blink when the system listed ports, red when the
    // list fell back to COM1..COM255. The finder's list follows.
    void RefreshPortList();
    void FoundDeviceSelect(const TzFindDevice &found);
    void FoundDeviceAdd(const TzFindDevice &found);

    // --- controls (tests reach them here) ---------------------------------------------
    TzProjectTree *Tree() const { return fTree; }
    QLabel *TitleLabel() const { return fTitle; }
    QPushButton *LineButton() const { return fBtnLine; }
    QPushButton *DeviceButton() const { return fBtnDevice; }
    QPushButton *FinderButton() const { return fBtnFinder; }
    QPushButton *StartStopButton() const { return fBtnStartStop; }
    QLabel *StatusLabel() const { return fStatus; }
    TzFloatingPanel *LinePanel() const { return fLinePanel; }
    TzFloatingPanel *DevicePanel() const { return fDevicePanel; }
    void SetLineTab(LineTab tab);
    LineTab CurrentLineTab() const { return fLineTab; }
    QPushButton *ComTabButton() const { return fBtnTabCom; }
    QPushButton *EthernetTabButton() const { return fBtnTabEth; }
    QComboBox *PortCombo() const { return fCbPort; }
    QComboBox *BaudCombo() const { return fCbBaud; }
    QComboBox *ComFormatCombo() const { return fCbFormatCom; }
    QLineEdit *IpEdit() const { return fEdIp; }
    QLineEdit *EthPortEdit() const { return fEdEthPort; }
    QLineEdit *EthTimeoutEdit() const { return fEdEthTimeout; }
    QComboBox *EthFormatCombo() const { return fCbFormatEth; }
    QPushButton *LineApplyButton() const { return fBtnLineApply; }
    QListWidget *DeviceTypeList() const { return fLbTypes; }
    QLineEdit *DevAddrEdit() const { return fEdDevAddr; }
    QPushButton *DeviceAddButton() const { return fBtnDeviceAdd; }
    QStackedWidget *Pages() const { return fPages; }
    QWidget *DevicePage() const { return fPageDevice; }
    TfrDeviceFinder *Finder() const { return fFinder; }
    TfrPortObserver *Observer() const { return fObserver; }
    QFrame *MonitorPanel() const { return fMonitor; }
    TfrmDevAddrChange *AddrDialog() const { return fAddrDialog; }

signals:
    // The project title bar text changed (the main window may show it).
    void TitleChanged(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildLinePanel();
    void buildDevicePanel();
    void buildMonitor();
    void projectOpened(TzProject *project);
    void projectClosing(TzProject *project);
    void fillTree();
    QTreeWidgetItem *addLineNode(TzLine *line);
    QTreeWidgetItem *addDeviceNode(QTreeWidgetItem *lineNode, TzDevice *device);
    void sortTree();
    void nodeCheckChanged(QTreeWidgetItem *item);
    void showContextMenu(const QPoint &pos);
    void changeDeviceFrame(TzDevice *device);
    void hideDeviceView(const QString &hint);
    void deviceRemoving(TzDevice *device);
    void lineRemoving(TzLine *line);
    void blinkRefused(TzEditField field);
    void fillComPorts(bool blink);
    void fillLinePanelFrom(const TzLine &line);
    void updateTitle();
    void updateStatus();
    void placeMonitor();
    void animateMonitor(int toTop, bool hideAfter);
    void setActivePage(QWidget *page);
    TzComLineInput comInput() const;
    TzEthLineInput ethInput() const;

    TzSession &fSession;
    TzProjectEditor fEditor;
    TzFrame *fCurrentFrame = nullptr;
    TzDeviceView *fCurrentView = nullptr;
    std::unique_ptr<TzDeviceViewRegistry> fViews;
    bool fFilling = false;
    LineAddMode fLineMode = plamAdd;
    LineTab fLineTab = tabCom;

    QLabel *fTitle;
    TzProjectTree *fTree;
    QPushButton *fBtnLine, *fBtnDevice, *fBtnFinder;
    QWidget *fWorkspace;
    QPushButton *fBtnStartStop, *fBtnMonitor, *fBtnServices;
    QLabel *fStatus;
    QStackedWidget *fPages;
    QWidget *fPageDevice, *fPageFinder, *fPageSensors;
    QLabel *fDeviceHint;
    TfrDeviceFinder *fFinder = nullptr;

    TzFloatingPanel *fLinePanel;
    QPushButton *fBtnTabCom, *fBtnTabEth;
    QStackedWidget *fLineTabs;
    QComboBox *fCbPort, *fCbBaud, *fCbFormatCom, *fCbFormatEth;
    QToolButton *fBtnRefreshPorts;
    QLineEdit *fEdIp, *fEdEthPort, *fEdEthTimeout;
    QPushButton *fBtnLineApply, *fBtnLineCancel;

    TzFloatingPanel *fDevicePanel;
    QListWidget *fLbTypes;
    QLineEdit *fEdDevAddr;
    QPushButton *fBtnDeviceAdd, *fBtnDeviceCancel;

    QFrame *fMonitor;
    QWidget *fMonitorCaption;
    TfrPortObserver *fObserver;
    QPointer<QPropertyAnimation> fMonitorAnim;
    bool fMonitorShown = false;
    int fMonitorHeight = 0;
    int fMonitorDragOffset = -1;

    TfrmDevAddrChange *fAddrDialog;
};
