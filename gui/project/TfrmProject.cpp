/*
 * Runs the project page: a tree of lines and their devices on the left, and on the right
 * start/stop, a status line and stacked pages for the device view, the finder and the sensor
 * collector, with the floating line and device panels and the sliding monitor over them. User
 * actions go to the project editor, and its results are mirrored into tree nodes, the status line
 * and the shown view, while the project's removal signals take nodes out. fFilling marks tree
 * changes made by code so that nodeCheckChanged ignores them. projectOpened binds the editor and
 * fills the tree, and projectClosing unhooks every callback that captures the page before the
 * editor lets go.
 */
#include "gui/project/TfrmProject.h"

#include "core/devices/TzDeviceController.h"
#include "core/project/TzSession.h"
#include "core/tools/TzDevAddrChange.h"
#include "core/util/NumberText.h"
#include "gui/panels/TzDeviceView.h"
#include "gui/panels/TzLinkMark.h"
#include "gui/project/TfrDevicePanel.h"
#include "gui/project/TfrMonitor.h"
#include "gui/project/TzProjectTree.h"
#include "gui/sensors/TfrChartView.h"
#include "gui/sensors/TfrSensorCollector.h"
#include "gui/tools/TfrDeviceFinder.h"
#include "gui/tools/TfrPortObserver.h"
#include "gui/tools/TfrmDevAddrChange.h"
#include "gui/widgets/TzBlinker.h"
#include "gui/widgets/TzCheckItems.h"
#include "gui/widgets/TzConfirm.h"
#include "gui/widgets/TzFloatingPanel.h"
#include "gui/widgets/TzImageStorage.h"
#include "gui/widgets/TzNumberField.h"

#include <QCursor>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// itemChanged also fires for text, icon and colour changes; the last known check state tells a
// real check-box toggle from those.
constexpr int CheckStateRole = TzTagRole + 10;   // the check state the node had last
constexpr int FailingRole = TzTagRole + 11;      // bool: the node is marked as not answering
constexpr int FailingSinceRole = TzTagRole + 12; // QDateTime: since when, as its tooltip says

} // namespace

TfrmProject::TfrmProject(TzSession &session, QWidget *parent) : QWidget(parent), fSession(session) {
    setObjectName(QStringLiteral("TfrmProject"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(buildTitleBar());

    auto *body = new QHBoxLayout;
    body->setContentsMargins(6, 6, 6, 6);
    body->setSpacing(6);
    outer->addLayout(body, 1);
    QFrame *left = buildTreePanel();
    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    split->setHandleWidth(6);
    split->addWidget(left);
    body->addWidget(split, 1);

    buildWorkspace();
    split->addWidget(fWorkspace);
    split->setStretchFactor(1, 1);
    split->setSizes({400, 1000});
    // Made after the workspace because the views go into fPageDevice; the registry saves the
    // project and asks about the configuring state through the editor.
    fViews = std::make_unique<TzDeviceViewRegistry>(fPageDevice);
    fViews->SaveProject = [this] { fEditor.Save(); };
    fViews->ProjectConfiguring = [this] {
        return fEditor.Project() && fEditor.Project()->Status() == psConfig;
    };

    fLinePanel = new TfrLinePanel(this);
    fDevicePanel = new TfrDevicePanel(this);
    fMonitor = new TfrMonitor(fWorkspace);
    fObserver = fMonitor->Observer();
    fAddrDialog = new TfrmDevAddrChange(this);

    // The panels, the monitor and the observer must exist before this wires them.
    connectTreeAndButtons();
    fEditor.OnSaveFailed = [this](const QString &why) {
        fStatus->setText(QStringLiteral("Не удалось сохранить проект: ") + why);
        fStatus->setProperty("error", true);
        fStatus->style()->polish(fStatus);
    };
    connect(&fSession, &TzSession::ProjectOpened, this, &TfrmProject::projectOpened);
    connect(&fSession, &TzSession::ProjectClosing, this, &TfrmProject::projectClosing);

    // The tree marks lines and devices that stop answering; the status line counts them.
    fHealthTimer.setInterval(HealthMs);
    connect(&fHealthTimer, &QTimer::timeout, this, [this] {
        // Skipped while not polling and nothing is marked; after a stop, fMarkedFailing stays set
        // until one more pass finds nothing failing, so the old marks still get cleared.
        if (!fEditor.IsWorking() && !fMarkedFailing) return;
        RefreshLinkHealth();
        updateStatus();
    });
    fHealthTimer.start();
    // A zero-interval single shot: many DeviceLinkChanged signals within one event-loop pass
    // restart it and lead to a single refresh.
    fLinkChanged.setSingleShot(true);
    fLinkChanged.setInterval(0);
    connect(&fLinkChanged, &QTimer::timeout, this, [this] {
        RefreshLinkHealth();
        updateStatus();
    });

    // Workspace resizes reach eventFilter, which refits the monitor.
    fWorkspace->installEventFilter(this);
    hideDeviceView(QStringLiteral("Выберите устройство в дереве проекта"));
    updateStatus();
    // A project opened before this page existed sends no ProjectOpened to it, so it is taken here.
    if (fSession.Project()) projectOpened(fSession.Project());
}

// The title bar: the project and its folder; a double click opens the folder.
QWidget *TfrmProject::buildTitleBar() {
    auto *titleBar = new QWidget(this);
    titleBar->setProperty("titleStrip", true);
    titleBar->setAttribute(Qt::WA_StyledBackground);
    titleBar->setFixedHeight(30);
    auto *tbl = new QHBoxLayout(titleBar);
    tbl->setContentsMargins(12, 0, 12, 0);
    fTitle = new QLabel(TzProjectEditor::TitleText(nullptr), titleBar);
    fTitle->setToolTip(QStringLiteral("Двойной щелчок открывает папку проекта"));
    tbl->addWidget(fTitle, 1);
    // Both the strip and the label are filtered, so a double click anywhere on the bar opens the
    // folder.
    titleBar->installEventFilter(this);
    fTitle->installEventFilter(this);
    return titleBar;
}

// The tree with the "Линия", "Устройство" and finder buttons under it.
QFrame *TfrmProject::buildTreePanel() {
    auto *left = new QFrame(this);
    left->setProperty("panel", true);
    auto *ll = new QVBoxLayout(left);
    ll->setContentsMargins(4, 4, 4, 4);
    fTree = new TzProjectTree(left);
    ll->addWidget(fTree, 1);
    auto *buttons = new QHBoxLayout;
    fBtnLine = new QPushButton(QStringLiteral("Линия"), left);
    fBtnLine->setIcon(TzImageStorage::Icon(QStringLiteral("line"), 14));
    fBtnDevice = new QPushButton(QStringLiteral(" Устройство"), left);
    fBtnDevice->setIcon(TzImageStorage::Icon(QStringLiteral("device"), 16));
    // Enabled only once a line is selected.
    fBtnDevice->setEnabled(false);
    fBtnFinder = new QPushButton(left);
    fBtnFinder->setIcon(TzImageStorage::Icon(QStringLiteral("finder"), 16));
    fBtnFinder->setToolTip(QStringLiteral("Поиск устройств"));
    buttons->addWidget(fBtnLine);
    buttons->addWidget(fBtnDevice);
    buttons->addWidget(fBtnFinder);
    ll->addLayout(buttons);
    // The tree panel never gets narrower than it starts; the splitter widens it.
    left->setMinimumWidth(340);
    return left;
}

// The workspace: start/stop, the status line, the monitor and services buttons, and the
// pages (the device view, the finder, the sensor collector).
void TfrmProject::buildWorkspace() {
    fWorkspace = new QWidget(this);
    fWorkspace->setObjectName(QStringLiteral("workspace"));
    auto *wl = new QVBoxLayout(fWorkspace);
    wl->setContentsMargins(0, 0, 0, 0);
    wl->setSpacing(6);
    auto *bar = new QHBoxLayout;
    fBtnStartStop = new QPushButton(fWorkspace);
    fBtnStartStop->setObjectName(QStringLiteral("btnStartStop"));
    fBtnStartStop->setIconSize(QSize(22, 22));
    fBtnStartStop->setMinimumWidth(120);
    fStatus = new QLabel(fWorkspace);
    fStatus->setWordWrap(true);
    fBtnMonitor = new QPushButton(QStringLiteral("Мониторинг"), fWorkspace);
    fBtnMonitor->setIcon(TzImageStorage::Icon(QStringLiteral("monitor"), 16));
    fBtnMonitor->setCheckable(true);
    fBtnServices = new QPushButton(QStringLiteral("Сервисы"), fWorkspace);
    fBtnServices->setIcon(TzImageStorage::Icon(QStringLiteral("services"), 16));
    auto *services = new QMenu(fBtnServices);
    fActSensors = services->addAction(QStringLiteral("Sensor Collector"));
    fActSensors->setEnabled(false); // until a collector is attached
    connect(fActSensors, &QAction::triggered, this, &TfrmProject::ShowSensorsPage);
    fBtnServices->setMenu(services);
    bar->addWidget(fBtnStartStop);
    bar->addWidget(fStatus, 1);
    bar->addWidget(fBtnMonitor);
    bar->addWidget(fBtnServices);
    wl->addLayout(bar);

    fPages = new QStackedWidget(fWorkspace);
    fPageDevice = new QWidget(fPages);
    fPageDevice->setObjectName(QStringLiteral("pageDevice"));
    auto *pdl = new QVBoxLayout(fPageDevice);
    pdl->setContentsMargins(0, 0, 0, 0);
    fDeviceHint = new QLabel(fPageDevice);
    fDeviceHint->setAlignment(Qt::AlignCenter);
    fDeviceHint->setProperty("hint", true);
    fDeviceHint->setWordWrap(true);
    pdl->addWidget(fDeviceHint, 1);
    fPageFinder = new QWidget(fPages);
    fPageFinder->setLayout(new QVBoxLayout);
    fPageFinder->layout()->setContentsMargins(0, 0, 0, 0);
    fPageSensors = new QWidget(fPages);
    fPageSensors->setLayout(new QVBoxLayout);
    fPageSensors->layout()->setContentsMargins(0, 0, 0, 0);
    fPages->addWidget(fPageDevice);
    fPages->addWidget(fPageFinder);
    fPages->addWidget(fPageSensors);
    wl->addWidget(fPages, 1);
}

// What the tree, the buttons, the monitor and the floating panels do.
void TfrmProject::connectTreeAndButtons() {
    connect(fTree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) { NodeClicked(item); });
    connect(fTree, &TzProjectTree::NodeChosenByKey, this, &TfrmProject::NodeClicked);
    connect(fTree, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem *item) { nodeCheckChanged(item); });
    connect(fTree, &QTreeWidget::customContextMenuRequested, this, &TfrmProject::showContextMenu);
    connect(fTree, &TzProjectTree::DeviceDropped, this, &TfrmProject::DropDevice);
    connect(fTree, &TzProjectTree::RemoveRequested, this, &TfrmProject::AskRemoveNode);
    connect(fBtnLine, &QPushButton::clicked, this, [this] {
        // The button toggles the add panel; while the edit panel is open, a click switches it to
        // adding.
        if (fLinePanel->isVisible() && fLinePanel->Mode() == TfrLinePanel::plamAdd)
            HidePanels();
        else
            ShowLinePanel(TfrLinePanel::plamAdd);
    });
    connect(fBtnDevice, &QPushButton::clicked, this, [this] {
        if (fDevicePanel->isVisible())
            HidePanels();
        else
            ShowDevicePanel();
    });
    connect(fBtnFinder, &QPushButton::clicked, this, &TfrmProject::ShowFinderPage);
    connect(fBtnStartStop, &QPushButton::clicked, this, &TfrmProject::StartStopClick);
    connect(fBtnMonitor, &QPushButton::clicked, fMonitor, &TfrMonitor::Toggle);
    // The button's check follows ShownChanged, so a monitor closed by its close box or by a device
    // popup also unchecks it.
    connect(fMonitor, &TfrMonitor::ShownChanged, fBtnMonitor, &QPushButton::setChecked);
    // One overlay over the device view at a time: the monitor closes its settings panels,
    // a settings panel sends the monitor down.
    connect(fMonitor, &TfrMonitor::ShownChanged, this, [this](bool shown) {
        if (shown && fCurrentView) fCurrentView->ClosePopups();
    });
    connect(fLinePanel, &TfrLinePanel::ApplyRequested, this, &TfrmProject::btnLineApplyClick);
    connect(fLinePanel, &TfrLinePanel::PortListRefreshed, this, [this] {
        if (fFinder) fFinder->FillComPorts(); // the finder's list follows
    });
    connect(fLinePanel, &TzFloatingPanel::CloseRequested, this, &TfrmProject::HidePanels);
    connect(fDevicePanel, &TfrDevicePanel::AddRequested, this, &TfrmProject::btnDeviceAddClick);
    connect(fDevicePanel, &TzFloatingPanel::CloseRequested, this, &TfrmProject::HidePanels);
}

TfrmProject::~TfrmProject() {
    // The session's signals are cut first so none reaches a page being destroyed; then the open
    // project is unhooked as on a close.
    disconnect(&fSession, nullptr, this, nullptr);
    if (fEditor.Project()) projectClosing(fEditor.Project());
}

// --- panels -------------------------------------------------------------------------------

void TfrmProject::ShowLinePanel(TfrLinePanel::LineAddMode mode) {
    if (fCurrentView) fCurrentView->ClosePopups(); // never left half hidden under the dialog
    fDevicePanel->hide();
    // The point (12, 44) in the workspace is mapped into this page because the panel is the page's
    // child, not the workspace's; the editor's current line fills the fields when editing.
    fLinePanel->Open(mode, fEditor.CurrentLine, fWorkspace->mapTo(this, QPoint(12, 44)));
}

void TfrmProject::ShowDevicePanel() {
    // A device needs a selected line to go on.
    if (!fEditor.CurrentLine) return;
    if (fCurrentView) fCurrentView->ClosePopups();
    fLinePanel->hide();
    fDevicePanel->Open(fWorkspace->mapTo(this, QPoint(12, 44)));
}

void TfrmProject::HidePanels() {
    fLinePanel->hide();
    fDevicePanel->hide();
}

void TfrmProject::showRefused(const TzEditResult &r) {
    // Each panel reacts only to its own fields; NoLine belongs to neither, so the tree blinks.
    fLinePanel->ShowRefused(r.Refused, r.Why);
    fDevicePanel->ShowRefused(r.Refused, r.Why);
    if (r.Refused == TzEditField::NoLine) TzBlinker::BlinkRed(fTree);
}

void TfrmProject::btnLineApplyClick() {
    if (!fEditor.Project()) return;
    if (!TzNumberField::CheckAll(fLinePanel)) return; // a corrected pause not seen yet
    TzEditResult r;
    const bool com = fLinePanel->CurrentLineTab() == TfrLinePanel::tabCom;
    // The mode chooses add or edit and the tab the kind of line; an edit applies to the editor's
    // current line.
    if (fLinePanel->Mode() == TfrLinePanel::plamAdd)
        r = com ? fEditor.AddComLine(fLinePanel->ComInput())
                : fEditor.AddEthernetLine(fLinePanel->EthInput());
    else
        r = com ? fEditor.EditComLine(fEditor.CurrentLine, fLinePanel->ComInput())
                : fEditor.EditEthernetLine(fEditor.CurrentLine, fLinePanel->EthInput());
    if (r.Refused != TzEditField::None) {
        showRefused(r);
        return;
    }
    // The editor chose an existing line instead of adding one, so it is only selected.
    if (r.SelectedExisting) {
        HighlightNode(NodeOf(r.Line));
        HidePanels();
        return;
    }
    QTreeWidgetItem *node = NodeOf(r.Line);
    // A new line gets its node here; an edited one keeps its node, which is refreshed along with
    // its icon, since an edit may change the kind of line.
    if (!node) node = addLineNode(r.Line);
    refreshLineNode(r.Line);
    node->setIcon(0, TzImageStorage::Icon(
                         r.Line->IsEthernet() ? QStringLiteral("ethernet") : QStringLiteral("comport"), 20));
    // The tree is ordered by COM port, which an add or an edit can change.
    sortTree();
    HighlightNode(node);
    fBtnDevice->setEnabled(true);
    HidePanels();
    // The hint is rewritten only when no device view is showing.
    if (!fCurrentView || !fCurrentView->isVisible())
        hideDeviceView(QStringLiteral("%1\nустройств: %2\n\nДобавьте устройство кнопкой «Устройство».")
                           .arg(TzProjectEditor::LineNodeText(*r.Line))
                           .arg(r.Line->DeviceList().size()));
    updateStatus();
}

void TfrmProject::btnDeviceAddClick() {
    TzLine *line = fEditor.CurrentLine;
    // A null current line is passed on to the editor; a NoLine refusal then blinks the tree.
    const TzEditResult r = fEditor.AddDevice(line, fDevicePanel->AddressText(), fDevicePanel->TypeIndex());
    // The panel stays open on a refusal (a template that did not load included), so that
    // its note can say why.
    if (r.Refused != TzEditField::None) {
        showRefused(r);
        return;
    }
    HidePanels();
    // The new node goes under its line's node; NodeClicked then selects it and shows its view.
    QTreeWidgetItem *node = addDeviceNode(NodeOf(r.Line), r.Device);
    sortTree();
    NodeClicked(node);
}

// --- tree ---------------------------------------------------------------------------------

QTreeWidgetItem *TfrmProject::NodeOf(const TzLine *line) const {
    return fTree->NodeOf(line);
}

QTreeWidgetItem *TfrmProject::NodeOf(const TzDevice *device) const {
    return fTree->NodeOf(device);
}

QTreeWidgetItem *TfrmProject::addLineNode(TzLine *line) {
    // fFilling is saved and restored rather than cleared afterwards, so a call from within
    // fillTree keeps it set; otherwise the new checkable item would reach nodeCheckChanged as a
    // user's toggle.
    const bool filling = fFilling;
    fFilling = true;
    QTreeWidgetItem *node =
        AddCheckTreeViewItem(TzProjectEditor::LineNodeText(*line), fTree, nullptr, line, line->Enabled);
    node->setData(0, TzKindRole, TzProjectTree::NodeLine);
    node->setData(0, CheckStateRole, line->Enabled);
    node->setIcon(0, TzImageStorage::Icon(
                         line->IsEthernet() ? QStringLiteral("ethernet") : QStringLiteral("comport"), 20));
    node->setSizeHint(0, QSize(-1, 30));
    QFont f = node->font(0);
    f.setBold(true);
    node->setFont(0, f);
    fTree->SetNode(line, node);
    // The line's own changes rewrite its node, and its link changes restart fLinkChanged for one
    // health refresh.
    line->OnChange = [this](TzLine *l) { refreshLineNode(l); };
    connect(line, &TzLine::DeviceLinkChanged, &fLinkChanged, qOverload<>(&QTimer::start));
    refreshLineNode(line);
    fFilling = filling;
    return node;
}

void TfrmProject::refreshLineNode(TzLine *line) {
    QTreeWidgetItem *node = NodeOf(line);
    if (!node) return;
    node->setText(0, TzProjectEditor::LineNodeText(*line));
    node->setToolTip(0, TzProjectEditor::LineToolTip(*line));
    node->setData(0, FailingRole, false); // marked again by the next health check
    node->setData(0, FailingSinceRole, QDateTime());
    node->setForeground(0, QBrush());
}

QTreeWidgetItem *TfrmProject::addDeviceNode(QTreeWidgetItem *lineNode, TzDevice *device) {
    const bool filling = fFilling;
    fFilling = true;
    QTreeWidgetItem *node = AddCheckTreeViewItem(TzProjectEditor::DeviceNodeText(*device), fTree, lineNode,
                                                 device, device->Enabled());
    node->setData(0, TzKindRole, TzProjectTree::NodeDevice);
    node->setData(0, CheckStateRole, device->Enabled());
    node->setIcon(0, TzImageStorage::Icon(QStringLiteral("device"), 20));
    node->setSizeHint(0, QSize(-1, 22));
    fTree->SetNode(device, node);
    // Only the text follows a device's changes; its colour, tooltip and icon are set by
    // RefreshLinkHealth.
    device->OnChange = [this](TzDevice *d) {
        if (QTreeWidgetItem *n = NodeOf(d)) n->setText(0, TzProjectEditor::DeviceNodeText(*d));
    };
    if (lineNode) lineNode->setExpanded(true);
    fFilling = filling;
    return node;
}

void TfrmProject::fillTree() {
    fFilling = true;
    // The editor's Loading flag is held over the whole fill.
    fEditor.Loading = true;
    fTree->ClearNodes();
    if (TzProject *p = fEditor.Project()) {
        for (const auto &l : p->Lines()) {
            QTreeWidgetItem *ln = addLineNode(l.get());
            for (const auto &d : l->DeviceList())
                addDeviceNode(ln, d.get());
        }
    }
    sortTree();
    fEditor.Loading = false;
    fFilling = false;
}

void TfrmProject::sortTree() {
    const bool filling = fFilling;
    fFilling = true;
    QTreeWidgetItem *current = fTree->currentItem();
    QList<QTreeWidgetItem *> lines;
    // Every top-level node is taken out and put back in order; taking them loses the current item,
    // which is restored afterwards.
    while (fTree->topLevelItemCount() > 0)
        lines << fTree->takeTopLevelItem(0);
    // stable_sort keeps lines on the same port, and devices with the same address, in their
    // earlier order.
    std::stable_sort(lines.begin(), lines.end(), [](QTreeWidgetItem *a, QTreeWidgetItem *b) {
        return TzProjectTree::LineOf(a)->ComPort() < TzProjectTree::LineOf(b)->ComPort();
    });
    for (QTreeWidgetItem *ln : lines) {
        QList<QTreeWidgetItem *> devices = ln->takeChildren();
        std::stable_sort(devices.begin(), devices.end(), [](QTreeWidgetItem *a, QTreeWidgetItem *b) {
            return TzProjectTree::DeviceOf(a)->DevAddr < TzProjectTree::DeviceOf(b)->DevAddr;
        });
        ln->addChildren(devices);
        fTree->addTopLevelItem(ln);
        ln->setExpanded(true);
    }
    if (current) fTree->setCurrentItem(current);
    fFilling = filling;
}

void TfrmProject::nodeCheckChanged(QTreeWidgetItem *item) {
    if (fFilling || !item) return;
    const bool checked = IsChecked(item);
    if (item->data(0, CheckStateRole).toBool() == checked) return; // a text change
    // The new state is stored, so a repeated itemChanged for the same toggle does nothing.
    item->setData(0, CheckStateRole, checked);
    if (TzLine *l = TzProjectTree::LineOf(item))
        fEditor.SetLineEnabled(l, checked);
    else if (TzDevice *d = TzProjectTree::DeviceOf(item))
        fEditor.SetDeviceEnabled(d, checked);
    updateStatus();
}

void TfrmProject::NodeClicked(QTreeWidgetItem *item) {
    HidePanels();
    // The selection is cleared first, so a node that is neither a line nor a device leaves nothing
    // selected.
    fEditor.Select(static_cast<TzLine *>(nullptr));
    if (TzLine *l = TzProjectTree::LineOf(item)) {
        fEditor.Select(l);
        hideDeviceView(QStringLiteral("%1\nустройств: %2")
                           .arg(TzProjectEditor::LineNodeText(*l))
                           .arg(l->DeviceList().size()));
        fPages->setCurrentWidget(fPageDevice);
        setActivePage(fPageDevice);
    } else if (TzDevice *d = TzProjectTree::DeviceOf(item)) {
        fEditor.Select(d);
        changeDeviceView(d);
    }
    // Whatever line the editor holds after selecting decides whether a device can be added.
    fBtnDevice->setEnabled(fEditor.CurrentLine != nullptr);
}

void TfrmProject::HighlightNode(QTreeWidgetItem *item) {
    if (!item) return;
    const bool filling = fFilling;
    // Setting the current item from code must not count as a check change; unlike NodeClicked,
    // this selects in the editor without touching the view or the panels.
    fFilling = true;
    fTree->setCurrentItem(item);
    fTree->scrollToItem(item);
    fFilling = filling;
    if (TzLine *l = TzProjectTree::LineOf(item))
        fEditor.Select(l);
    else if (TzDevice *d = TzProjectTree::DeviceOf(item))
        fEditor.Select(d);
    fBtnDevice->setEnabled(fEditor.CurrentLine != nullptr);
}

void TfrmProject::showContextMenu(const QPoint &pos) {
    QTreeWidgetItem *item = fTree->itemAt(pos);
    if (!item) return;
    NodeClicked(item); // the workspace shows what the menu is about
    QMenu menu(this);
    if (TzLine *l = TzProjectTree::LineOf(item)) {
        menu.addAction(QStringLiteral("Поиск устройств"), this, [this, l] { SearchOnLine(l); });
        menu.addAction(QStringLiteral("Изменить настройки"), this,
                       [this] { ShowLinePanel(TfrLinePanel::plamEdit); });
        menu.addSeparator();
        menu.addAction(QStringLiteral("Удалить"), this, [this, item] { AskRemoveNode(item); });
    } else {
        menu.addAction(QStringLiteral("Изменить адрес"), this, &TfrmProject::ChangeCurrentDevAddr);
        menu.addSeparator();
        menu.addAction(QStringLiteral("Удалить"), this, [this, item] { AskRemoveNode(item); });
    }
    // exec blocks until the menu closes; a removal is then confirmed in AskRemoveNode, which
    // checks again that the node is still in the tree.
    menu.exec(fTree->viewport()->mapToGlobal(pos));
}

bool TfrmProject::AskRemoveNode(QTreeWidgetItem *item) {
    QString question;
    if (const TzLine *l = TzProjectTree::LineOf(item))
        question = TzProjectEditor::RemoveQuestion(*l);
    else if (const TzDevice *d = TzProjectTree::DeviceOf(item))
        question = TzProjectEditor::RemoveQuestion(*d);
    else
        return false;
    if (!ConfirmRemoval(this, question, QStringLiteral("Проект будет сохранён сразу."))) return false;
    // The modal loop may have closed the project or removed the node meanwhile.
    for (QTreeWidgetItemIterator it(fTree); *it; ++it)
        if (*it == item) {
            // The node is used only once it has been found still in the tree.
            RemoveNode(item);
            return true;
        }
    return false;
}

void TfrmProject::RemoveNode(QTreeWidgetItem *item) {
    HidePanels();
    // The editor removes the line or device; its tree node goes in lineRemoving or deviceRemoving,
    // reached through the project's signals.
    if (TzLine *l = TzProjectTree::LineOf(item))
        fEditor.RemoveLine(l);
    else if (TzDevice *d = TzProjectTree::DeviceOf(item))
        fEditor.RemoveDevice(d);
    fBtnDevice->setEnabled(fEditor.CurrentLine != nullptr);
    updateStatus();
}

void TfrmProject::deviceRemoving(TzDevice *device) {
    // Everything that shows or points at the device lets go before it is freed.
    fObserver->Unbind(device);
    fViews->Release(device);
    // When the released view has no device any more, the hint takes its place.
    if (fCurrentView && fCurrentView->Device() == nullptr)
        hideDeviceView(QStringLiteral("Выберите устройство в дереве проекта"));
    if (fCurrentController && fCurrentController->GetDevice() == device) fCurrentController = nullptr;
    const bool filling = fFilling;
    fFilling = true;
    // Deleting the item takes it out of the tree; fFilling keeps that from reading as a check
    // change.
    delete NodeOf(device);
    fTree->Forget(device);
    fFilling = filling;
}

void TfrmProject::lineRemoving(TzLine *line) {
    const bool filling = fFilling;
    fFilling = true;
    delete NodeOf(line); // with its device nodes
    fTree->Forget(line);
    // Deleting the line node freed its device nodes too, so only the tree's device mappings are
    // dropped here.
    for (const auto &d : line->DeviceList())
        fTree->Forget(d.get());
    fFilling = filling;
    if (!fCurrentView || !fCurrentView->isVisible())
        hideDeviceView(QStringLiteral("Выберите устройство в дереве проекта"));
}

bool TfrmProject::DropDevice(QTreeWidgetItem *deviceNode, QTreeWidgetItem *lineNode) {
    TzDevice *d = TzProjectTree::DeviceOf(deviceNode);
    TzLine *target = TzProjectTree::LineOf(TzProjectTree::DropLineNode(lineNode));
    // Nothing moves in the tree unless both nodes resolve and the editor accepts the move.
    if (!d || !target || !fEditor.MoveDevice(d, target)) return false;
    const bool filling = fFilling;
    fFilling = true;
    // The node is moved rather than rebuilt, so its check state and data go with it.
    if (QTreeWidgetItem *old = deviceNode->parent()) old->removeChild(deviceNode);
    NodeOf(target)->addChild(deviceNode);
    NodeOf(target)->setExpanded(true);
    fFilling = filling;
    sortTree();
    HighlightNode(deviceNode);
    if (fCurrentView && fCurrentView->Device() == d) fCurrentView->SetDevice(d); // its line changed
    return true;
}

void TfrmProject::ChangeCurrentDevAddr() {
    TzDevice *d = fEditor.CurrentDevice;
    // Only a device on a TzLine can change its address.
    auto *line = d ? dynamic_cast<TzLine *>(d->Line) : nullptr;
    if (!line) return;
    HidePanels();
    fAddrDialog->adjustSize();
    // The dialog opens at the mouse pointer.
    fAddrDialog->move(QCursor::pos());
    fAddrDialog->SetDevAddrOld(d->DevAddr);
    // The dialog asks this for each address it is given; the refusal comes from the device's line,
    // and the count the check fills in is not used.
    fAddrDialog->RefusalFor = [line](int addr) {
        int checked = 0;
        return TzDevAddrChange::Refusal(*line, QString::number(addr), checked);
    };
    if (fAddrDialog->exec() != QDialog::Accepted) return;
    if (fEditor.CurrentDevice != d) return; // removed meanwhile
    if (fEditor.ChangeDevAddr(d, fAddrDialog->DevAddrNew())) {
        // Devices are ordered by address, so the node may move.
        sortTree();
        if (fCurrentView && fCurrentView->Device() == d) fCurrentView->SetDevice(d);
    }
}

// --- workspace ----------------------------------------------------------------------------

void TfrmProject::hideDeviceView(const QString &hint) {
    if (fCurrentView) fCurrentView->hide();
    fDeviceHint->setText(hint);
    fDeviceHint->show();
}

// Shows the device in its type's view. The device was bound when it entered the project;
// showing it binds nothing.
void TfrmProject::changeDeviceView(TzDevice *device) {
    TzDeviceController *controller = device->Controller;
    if (!controller) {
        // A device with no controller has no view, and the hint names its type GUID.
        hideDeviceView(QStringLiteral("Нет панели для типа устройства %1").arg(device->DevGUID));
        return;
    }
    // The controller is pointed at this device before the view is.
    controller->SetDevice(device);
    TzDeviceView *view = fViews->ViewFor(device);
    if (fCurrentView && fCurrentView != view) fCurrentView->hide();
    // A view enters the layout once, and its PopupOpened is connected at the same time, so the
    // handler is never doubled.
    if (fPageDevice->layout()->indexOf(view) < 0) {
        fPageDevice->layout()->addWidget(view);
        connect(view, &TzDeviceView::PopupOpened, this, [this] {
            HidePanels();
            if (fMonitor->IsShown()) fMonitor->Toggle();
        });
    }
    view->SetDevice(device);
    fDeviceHint->hide();
    view->show();
    // The monitor's observer follows the shown device.
    fObserver->Bind(device);
    fCurrentView = view;
    fCurrentController = controller;
    fPages->setCurrentWidget(fPageDevice);
    setActivePage(fPageDevice);
}

void TfrmProject::setActivePage(QWidget *page) {
    // The style sheet reads this property, so the button is unpolished and polished again for it
    // to take effect.
    fBtnFinder->setProperty("activePage", page == fPageFinder);
    fBtnFinder->style()->unpolish(fBtnFinder);
    fBtnFinder->style()->polish(fBtnFinder);
}

void TfrmProject::ShowFinderPage() {
    // The finder is made on first use and kept.
    if (!fFinder) {
        fFinder = new TfrDeviceFinder(fPageFinder);
        fPageFinder->layout()->addWidget(fFinder);
        fFinder->OnFindedDeviceSelect = [this](const TzFindDevice &f) { FoundDeviceSelect(f); };
        fFinder->OnFindedDeviceAdd = [this](const TzFindDevice &f) { FoundDeviceAdd(f); };
        // The finder asks whether a COM port belongs to a connected serial line of the project.
        fFinder->IsPortPolled = [this](int port) {
            const TzLine *l = fEditor.Project() ? fEditor.Project()->FindSerialLine(port) : nullptr;
            return l && l->Connected;
        };
        fFinder->StopPolling = [this] {
            // Polling is stopped through StartStopClick so the marks and the status follow.
            if (fEditor.IsWorking()) StartStopClick();
        };
    }
    HidePanels();
    fPages->setCurrentWidget(fPageFinder);
    setActivePage(fPageFinder);
}

void TfrmProject::AttachSensors(TzSensorCollector &collector) {
    // Attaches only once, and the Services menu entry is enabled with it.
    if (fSensors) return;
    fSensors = new TfrSensorCollector(collector, fPageSensors);
    fPageSensors->layout()->addWidget(fSensors);
    fActSensors->setEnabled(true);
}

void TfrmProject::ShowSensorsPage() {
    if (!fSensors) return;
    HidePanels();
    fPages->setCurrentWidget(fPageSensors);
    setActivePage(fPageSensors);
}

void TfrmProject::SearchOnLine(TzLine *line) {
    if (!line) return;
    // The line's address or port and its frame settings become the search's.
    TzLineForSearch s;
    if (line->IsEthernet()) {
        s.LineType = pitEthernet;
        s.Host_Addr = line->EthernetAddr;
        s.Host_Port = line->EthernetPort;
    } else {
        s.LineType = pitComPort;
        s.ComPort = line->ComPort();
    }
    s.BaudRate = line->BaudRate();
    s.Parity = line->Parity();
    s.StopBits = line->StopBits();
    ShowFinderPage();
    fFinder->DoSearchByLine(s);
}

void TfrmProject::FoundDeviceSelect(const TzFindDevice &found) {
    // Nothing happens when the found device isn't in the project.
    if (TzDevice *d = fEditor.FindFoundDevice(found)) HighlightNode(NodeOf(d));
}

void TfrmProject::FoundDeviceAdd(const TzFindDevice &found) {
    const TzFoundPlan plan = fEditor.PlanFoundAdd(found);
    switch (plan.What) {
    // The found settings clash with a line: that line is selected and the tree blinks red.
    case TzFoundPlan::Mismatch:
        HighlightNode(NodeOf(plan.Line));
        TzBlinker::BlinkRed(fTree);
        return;
    case TzFoundPlan::ExistingDevice:
        HighlightNode(NodeOf(plan.Device));
        TzBlinker::BlinkControl(fTree, BlinkAttention, 6);
        return;
    case TzFoundPlan::AddLine: {
        // The line panel is filled from the found device and applied in add mode.
        if (found.PortType == pitEthernet)
            fLinePanel->FillFrom(TzProjectEditor::EthInputForFound(found));
        else
            fLinePanel->FillFrom(TzProjectEditor::ComInputForFound(found));
        // Only the mode is set: the panel isn't opened, yet btnLineApplyClick reads its fields and
        // mode.
        fLinePanel->SetMode(TfrLinePanel::plamAdd);
        btnLineApplyClick();
        if (!fEditor.FindLineForFound(found)) return; // refused; the panel blinked
        break;
    }
    // The line already exists, so the code below runs directly.
    case TzFoundPlan::AddDevice:
        break;
    }
    // The line is looked up again, as AddLine may have just made it; then the device panel opens
    // with the found address and asks for the type.
    TzLine *line = fEditor.FindLineForFound(found);
    HighlightNode(NodeOf(line));
    fDevicePanel->SetAddress(found.Addr);
    ShowDevicePanel();
    fDevicePanel->AskForType();
}

void TfrmProject::RefreshLinkHealth() {
    TzProject *p = fEditor.Project();
    if (!p) return;
    const bool filling = fFilling;
    fFilling = true; // colours and icons are no check-box changes
    // Cleared here and set by every failing line and device, including those without a node.
    fMarkedFailing = false;
    // The texts are made only when a node's mark or the time it started changes.
    const auto mark = [this](QTreeWidgetItem *node, bool failing, const QDateTime &since, const auto &tip) {
        fMarkedFailing |= failing;
        if (!node) return false;
        // The result is true only when the failing flag flipped; a new since time alone rewrites
        // colour and tooltip but reports no change.
        const bool changed = node->data(0, FailingRole).toBool() != failing;
        if (!changed && node->data(0, FailingSinceRole).toDateTime() == since) return false;
        node->setData(0, FailingRole, failing);
        node->setData(0, FailingSinceRole, since);
        node->setForeground(0, failing ? QBrush(QColor(LinkLostColor)) : QBrush());
        // tip is called only here, after both early returns, so unchanged nodes build no text.
        node->setToolTip(0, tip());
        return changed;
    };
    for (const auto &l : p->Lines()) {
        const bool lineFailing = fEditor.IsLineFailing(*l);
        const TzLine &line = *l;
        mark(NodeOf(l.get()), lineFailing, lineFailing ? LineLostSince(line) : QDateTime(), [&] {
            const QString tip = TzProjectEditor::LineToolTip(line);
            return lineFailing ? tip + u'\n' + LineLostText(line) : tip;
        });
        for (const auto &d : l->DeviceList()) {
            const bool failing = TzProjectEditor::IsDeviceFailing(*d);
            QTreeWidgetItem *node = NodeOf(d.get());
            if (mark(node, failing, failing ? d->Link.Since() : QDateTime(),
                     [&] { return failing ? LinkLostText(d->Link) : QString(); }))
                node->setIcon(0,
                              TzImageStorage::Icon(
                                  failing ? QStringLiteral("deviceFailing") : QStringLiteral("device"), 20));
        }
    }
    fFilling = filling;
}

void TfrmProject::StartStopClick() {
    if (!fEditor.Project()) return;
    if (fEditor.IsWorking())
        fEditor.StopPolling();
    else
        fEditor.StartPolling();
    // Marks and status follow at once rather than on the next timer tick.
    RefreshLinkHealth();
    updateStatus();
}

void TfrmProject::updateStatus() {
    const bool working = fEditor.IsWorking();
    fBtnStartStop->setIcon(
        TzImageStorage::Icon(working ? QStringLiteral("stop") : QStringLiteral("start"), 22));
    fBtnStartStop->setText(working ? QStringLiteral(" Стоп") : QStringLiteral(" Старт"));
    fBtnStartStop->setToolTip(working ? QStringLiteral("Остановить опрос")
                                      : QStringLiteral("Запустить опрос"));
    fBtnStartStop->setEnabled(fEditor.Project() != nullptr);
    QString text;
    bool error = false;
    if (!fEditor.Project()) {
        text = QStringLiteral("Проект не открыт");
    } else if (!working) {
        text = QStringLiteral("Опрос остановлен");
        // Load warnings are shown only while polling is stopped.
        if (const QStringList left = fEditor.Project()->LoadWarnings(); !left.isEmpty()) {
            text += QStringLiteral("; загружено не всё (%1): ").arg(left.size()) +
                    left.join(QStringLiteral("; "));
            error = true;
        }
    } else {
        // Counts the connected lines, not all the lines.
        int running = 0;
        for (const auto &l : fEditor.Project()->Lines())
            if (l->Connected) ++running;
        text = QStringLiteral("Идёт опрос: линий %1").arg(running);
        // The count of silent devices is worded by CountText from its three given forms.
        if (const int failing = fEditor.FailingDeviceCount())
            text += QStringLiteral(", нет связи: ") + CountText(failing, QStringLiteral("устройство"),
                                                                QStringLiteral("устройства"),
                                                                QStringLiteral("устройств"));
        const QStringList errors = fEditor.LastStartErrors();
        if (!errors.isEmpty()) {
            text += QStringLiteral("; не запущены: ") + errors.join(QStringLiteral("; "));
            error = true;
        }
    }
    fStatus->setText(text);
    fStatus->setProperty("error", error);
    // The error property switches the label's style, so it is polished again.
    fStatus->style()->unpolish(fStatus);
    fStatus->style()->polish(fStatus);
}

void TfrmProject::updateTitle() {
    fTitle->setText(TzProjectEditor::TitleText(fEditor.Project()));
    emit TitleChanged(fTitle->text());
}

// --- project ------------------------------------------------------------------------------

void TfrmProject::projectOpened(TzProject *project) {
    fEditor.SetProject(project);
    // Every connection to the project is cut at once in projectClosing.
    connect(project, &TzProject::StatusChanged, this, &TfrmProject::updateStatus);
    // The chart view draws while the project polls.
    connect(project, &TzProject::StatusChanged, this, [this](TzProjectStatus s) {
        if (s == psWorking)
            fViews->ChartView()->Start();
        else
            fViews->ChartView()->Stop();
    });
    connect(project, &TzProject::DeviceRemoving, this, &TfrmProject::deviceRemoving);
    connect(project, &TzProject::LineRemoving, this, &TfrmProject::lineRemoving);
    fillTree();
    updateTitle();
    updateStatus();
    // When the project has no lines, the hint says how to add one.
    hideDeviceView(
        project->Lines().empty()
            ? QStringLiteral("В проекте нет линий.\nДобавьте линию кнопкой «Линия» под деревом проекта.")
            : QStringLiteral("Выберите устройство в дереве проекта"));
    // Nothing is selected after a fill, so no device can be added yet.
    fBtnDevice->setEnabled(false);
}

void TfrmProject::projectClosing(TzProject *project) {
    HidePanels();
    // A running search is stopped through the finder's own button handler.
    if (fFinder && fFinder->InProgress()) fFinder->btnFindClick();
    disconnect(project, nullptr, this, nullptr);
    fViews->ChartView()->Stop();
    fObserver->SetDevice(nullptr);
    for (const auto &l : project->Lines()) {
        // Callbacks that capture this page are cleared and the device views are released before
        // the project goes.
        l->OnChange = nullptr;
        for (const auto &d : l->DeviceList()) {
            fViews->Release(d.get());
            d->OnChange = nullptr;
        }
    }
    fCurrentController = nullptr;
    // Clearing the tree from code must not read as check changes.
    fFilling = true;
    fTree->ClearNodes();
    fFilling = false;
    // The editor lets go of the project last, after everything that used it.
    fEditor.SetProject(nullptr);
    hideDeviceView(QString());
    updateTitle();
    updateStatus();
}

bool TfrmProject::eventFilter(QObject *watched, QEvent *event) {
    // Each workspace resize refits the monitor.
    if (watched == fWorkspace && event->type() == QEvent::Resize) {
        fMonitor->Place();
    } else if ((watched == fTitle || watched == fTitle->parent()) &&
               event->type() == QEvent::MouseButtonDblClick) {
        if (TzProject *p = fEditor.Project()) QDesktopServices::openUrl(QUrl::fromLocalFile(p->Path));
        // The double click is consumed and goes no further.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
