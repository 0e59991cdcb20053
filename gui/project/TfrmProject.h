#pragma once

#include "core/project/TzProjectEditor.h"
#include "gui/project/TfrLinePanel.h"

#include <QTimer>
#include <QWidget>

#include <memory>

class QAction;
class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTreeWidgetItem;
class TfrDeviceFinder;
class TfrDevicePanel;
class TfrMonitor;
class TfrPortObserver;
class TfrSensorCollector;
class TzSensorCollector;
class TfrmDevAddrChange;
class TzDeviceView;
class TzDeviceViewRegistry;
class TzDeviceController;
class TzSession;
class TzProjectTree;
struct TzLineForSearch;

// The project editor page: the tree of the open project's lines and devices on the left,
// the workspace on the right (the selected device's view, the device finder), the start/stop
// button, and its parts: the line and device panels (TfrLinePanel, TfrDevicePanel) and the
// slide-up monitor with the port observer (TfrMonitor). It follows the session: it
// fills the tree when a project opens and lets go of every line and device before one
// closes. Every change is saved at once (TzProjectEditor). Main thread only.
class TfrmProject : public QWidget {
    Q_OBJECT
public:
    explicit TfrmProject(TzSession &session, QWidget *parent = nullptr);
    ~TfrmProject() override;

    TzProjectEditor &Editor() { return fEditor; }
    TzProject *Project() const { return fEditor.Project(); }
    TzLine *CurrentLine() const { return fEditor.CurrentLine; }
    TzDevice *CurrentDevice() const { return fEditor.CurrentDevice; }
    TzDeviceController *CurrentController() const { return fCurrentController; }
    TzDeviceView *CurrentView() const { return fCurrentView; }

    // --- operations a person starts (also used by tests) ------------------------------
    // The tree node of a line or device.
    QTreeWidgetItem *NodeOf(const TzLine *line) const;
    QTreeWidgetItem *NodeOf(const TzDevice *device) const;
    // What a click on a node does: hide the panels, make it current, show a device's view.
    void NodeClicked(QTreeWidgetItem *item);
    // Makes a node current without leaving the workspace page.
    void HighlightNode(QTreeWidgetItem *item);
    void ShowLinePanel(TfrLinePanel::LineAddMode mode);
    void ShowDevicePanel();
    void HidePanels();
    // "Добавить"/"Изменить" of the line panel and "Добавить" of the device panel.
    void btnLineApplyClick();
    void btnDeviceAddClick();
    // Removes a line (with its devices) or a device at once.
    void RemoveNode(QTreeWidgetItem *item);
    // "Удалить" in the node's menu and Del in the tree: asks, naming what goes, then
    // RemoveNode. False when the operator kept it.
    bool AskRemoveNode(QTreeWidgetItem *item);
    // Ctrl+drop of a device node on a line (node): moves the device and saves.
    bool DropDevice(QTreeWidgetItem *deviceNode, QTreeWidgetItem *lineNode);
    // The address dialog for the current device.
    void ChangeCurrentDevAddr();
    void SearchOnLine(TzLine *line);
    void ShowFinderPage();
    // Puts the sensor collector page into the workspace ("Сервисы" → "Sensor Collector").
    void AttachSensors(TzSensorCollector &collector);
    void ShowSensorsPage();
    void StartStopClick();
    void FoundDeviceSelect(const TzFindDevice &found);
    void FoundDeviceAdd(const TzFindDevice &found);
    // Marks the devices their lines have lost and the lines that have lost all of theirs
    // (red text, a red device picture, since when in the tooltip) and clears the marks of
    // those that answer again. Runs, with the status line, as soon as a line tells of a
    // device lost or found (once for all told meanwhile), on start and stop, and every
    // HealthMs while the project polls or some node is marked, for what no line tells (a
    // device disabled while lost, a line that did not start).
    static constexpr int HealthMs = 1000;
    void RefreshLinkHealth();

    // --- controls (tests reach them here) ---------------------------------------------
    TzProjectTree *Tree() const { return fTree; }
    QLabel *TitleLabel() const { return fTitle; }
    QPushButton *LineButton() const { return fBtnLine; }
    QPushButton *DeviceButton() const { return fBtnDevice; }
    QPushButton *FinderButton() const { return fBtnFinder; }
    QPushButton *StartStopButton() const { return fBtnStartStop; }
    QPushButton *MonitorButton() const { return fBtnMonitor; }
    QLabel *StatusLabel() const { return fStatus; }
    TfrLinePanel *LinePanel() const { return fLinePanel; }
    TfrDevicePanel *DevicePanel() const { return fDevicePanel; }
    QStackedWidget *Pages() const { return fPages; }
    QWidget *DevicePage() const { return fPageDevice; }
    TfrDeviceFinder *Finder() const { return fFinder; }
    TfrSensorCollector *SensorsPage() const { return fSensors; }
    QAction *SensorsAction() const { return fActSensors; }
    TfrPortObserver *Observer() const { return fObserver; }
    TfrMonitor *MonitorPanel() const { return fMonitor; }
    TfrmDevAddrChange *AddrDialog() const { return fAddrDialog; }

signals:
    // The project title bar text changed (the main window may show it).
    void TitleChanged(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The page's parts, built in this order by the constructor.
    QWidget *buildTitleBar();
    QFrame *buildTreePanel();
    void buildWorkspace();
    void connectTreeAndButtons();
    void projectOpened(TzProject *project);
    void projectClosing(TzProject *project);
    void fillTree();
    QTreeWidgetItem *addLineNode(TzLine *line);
    QTreeWidgetItem *addDeviceNode(QTreeWidgetItem *lineNode, TzDevice *device);
    // The node's text and tooltip from the line's settings.
    void refreshLineNode(TzLine *line);
    void sortTree();
    void nodeCheckChanged(QTreeWidgetItem *item);
    void showContextMenu(const QPoint &pos);
    void changeDeviceView(TzDevice *device);
    void hideDeviceView(const QString &hint);
    void deviceRemoving(TzDevice *device);
    void lineRemoving(TzLine *line);
    void showRefused(const TzEditResult &r);
    void updateTitle();
    void updateStatus();
    void setActivePage(QWidget *page);

    TzSession &fSession;
    TzProjectEditor fEditor;
    TzDeviceController *fCurrentController = nullptr;
    TzDeviceView *fCurrentView = nullptr;
    std::unique_ptr<TzDeviceViewRegistry> fViews;
    bool fFilling = false;
    QTimer fHealthTimer;
    QTimer fLinkChanged;         // single shot: lines told of link changes since it started
    bool fMarkedFailing = false; // some node carries the mark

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
    QAction *fActSensors;
    TfrSensorCollector *fSensors = nullptr;

    TfrLinePanel *fLinePanel;
    TfrDevicePanel *fDevicePanel;
    TfrMonitor *fMonitor;
    TfrPortObserver *fObserver; // the monitor's; the page binds it to the selected device

    TfrmDevAddrChange *fAddrDialog;
};
