#include "gui/project/TfrmProject.h"

#include "gui/project/TzProjectTree.h"
#include "core/devices/TzFrameRegistry.h"
#include "core/model/TzDeviceType.h"
#include "gui/panels/TzDeviceView.h"
#include "core/port/TzPortMap.h"
#include "core/port/TzSerialPort.h"
#include "core/project/TzProjectHolder.h"
#include "gui/widgets/TzBlinker.h"
#include "gui/widgets/TzCheckItems.h"
#include "gui/widgets/TzFloatingPanel.h"
#include "gui/widgets/TzImageStorage.h"
#include "gui/widgets/TzMouseEvent.h"
#include "gui/tools/TfrDeviceFinder.h"
#include "gui/tools/TfrPortObserver.h"
#include "gui/tools/TfrmDevAddrChange.h"

#include <QComboBox>
#include <QCursor>
#include <QDesktopServices>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int CheckStateRole = TzTagRole + 10; // the check state the node had last
constexpr int MonitorAnimMs = 250;
constexpr int MonitorCaptionHeight = 28;

QLabel *caption(const QString &text, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    l->setProperty("caption", true);
    return l;
}

} // namespace

TfrmProject::TfrmProject(TzProjectHolder &holder, QWidget *parent) : QWidget(parent), fHolder(holder) {
    setObjectName(QStringLiteral("TfrmProject"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Title bar: the project and its folder; a double click opens the folder.
    auto *titleBar = new QWidget(this);
    titleBar->setProperty("titleStrip", true);
    titleBar->setAttribute(Qt::WA_StyledBackground);
    titleBar->setFixedHeight(30);
    auto *tbl = new QHBoxLayout(titleBar);
    tbl->setContentsMargins(12, 0, 12, 0);
    fTitle = new QLabel(TzProjectEditor::TitleText(nullptr), titleBar);
    fTitle->setToolTip(QStringLiteral("Двойной щелчок открывает папку проекта"));
    tbl->addWidget(fTitle, 1);
    titleBar->installEventFilter(this);
    fTitle->installEventFilter(this);
    outer->addWidget(titleBar);

    auto *body = new QHBoxLayout;
    body->setContentsMargins(6, 6, 6, 6);
    body->setSpacing(6);
    outer->addLayout(body, 1);

    // Left: the tree and its buttons.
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
    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    split->setHandleWidth(6);
    split->addWidget(left);
    body->addWidget(split, 1);

    // Right: the workspace.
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
    QAction *sensors = services->addAction(QStringLiteral("Sensor Collector"));
    sensors->setEnabled(false); // the sensor collector pages come with the sensor subsystem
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
    fPages->addWidget(fPageDevice);
    fPages->addWidget(fPageFinder);
    fPages->addWidget(fPageSensors);
    wl->addWidget(fPages, 1);
    split->addWidget(fWorkspace);
    split->setStretchFactor(1, 1);
    split->setSizes({400, 1000});
    fViews = std::make_unique<TzDeviceViewRegistry>(fPageDevice);

    buildLinePanel();
    buildDevicePanel();
    buildMonitor();
    fAddrDialog = new TfrmDevAddrChange(this);

    connect(fTree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) { NodeClicked(item); });
    connect(fTree, &TzProjectTree::NodeChosenByKey, this, &TfrmProject::NodeClicked);
    connect(fTree, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem *item) { nodeCheckChanged(item); });
    connect(fTree, &QTreeWidget::customContextMenuRequested, this, &TfrmProject::showContextMenu);
    connect(fTree, &TzProjectTree::DeviceDropped, this, &TfrmProject::DropDevice);
    connect(fBtnLine, &QPushButton::clicked, this, [this] {
        if (fLinePanel->isVisible() && fLineMode == plamAdd)
            HidePanels();
        else
            ShowLinePanel(plamAdd);
    });
    connect(fBtnDevice, &QPushButton::clicked, this, [this] {
        if (fDevicePanel->isVisible())
            HidePanels();
        else
            ShowDevicePanel();
    });
    connect(fBtnFinder, &QPushButton::clicked, this, &TfrmProject::ShowFinderPage);
    connect(fBtnStartStop, &QPushButton::clicked, this, &TfrmProject::StartStopClick);
    connect(fBtnMonitor, &QPushButton::clicked, this, &TfrmProject::ToggleMonitor);

    fEditor.OnDeviceRemoving = [this](TzDevice *d) { deviceRemoving(d); };
    fEditor.OnLineRemoving = [this](TzLine *l) { lineRemoving(l); };
    fEditor.OnSaveFailed = [this](const QString &why) {
        fStatus->setText(QStringLiteral("Не удалось сохранить проект: ") + why);
        fStatus->setProperty("error", true);
        fStatus->style()->polish(fStatus);
    };
    fHolder.OnProjectOpened = [this](TzProject *p) { projectOpened(p); };
    fHolder.OnProjectClosing = [this](TzProject *p) { projectClosing(p); };

    fWorkspace->installEventFilter(this);
    hideDeviceView(QStringLiteral("Выберите устройство в дереве проекта"));
    updateStatus();
    if (fHolder.Project()) projectOpened(fHolder.Project());
}

TfrmProject::~TfrmProject() {
    fHolder.OnProjectOpened = nullptr;
    fHolder.OnProjectClosing = nullptr;
    if (fEditor.Project()) projectClosing(fEditor.Project());
}

// --- panels -------------------------------------------------------------------------------

void TfrmProject::buildLinePanel() {
    fLinePanel = new TzFloatingPanel(QStringLiteral("Сетевые настройки"), this);
    fLinePanel->setObjectName(QStringLiteral("panLine"));
    QVBoxLayout *l = fLinePanel->BodyLayout();

    auto *tabs = new QHBoxLayout;
    fBtnTabCom = new QPushButton(QStringLiteral("COM-порт"), fLinePanel);
    fBtnTabEth = new QPushButton(QStringLiteral("Ethernet"), fLinePanel);
    tabs->addWidget(fBtnTabCom);
    tabs->addWidget(fBtnTabEth);
    l->addLayout(tabs);

    fLineTabs = new QStackedWidget(fLinePanel);
    auto *com = new QWidget(fLineTabs);
    auto *cf = new QFormLayout(com);
    cf->setContentsMargins(0, 4, 0, 0);
    auto *portRow = new QHBoxLayout;
    fCbPort = new QComboBox(com);
    fCbPort->setMinimumWidth(140);
    fBtnRefreshPorts = new QToolButton(com);
    fBtnRefreshPorts->setIcon(TzImageStorage::Icon(QStringLiteral("refresh"), 16));
    fBtnRefreshPorts->setToolTip(QStringLiteral("Обновить список портов"));
    portRow->addWidget(fCbPort, 1);
    portRow->addWidget(fBtnRefreshPorts);
    cf->addRow(caption(QStringLiteral("COM-порт"), com), portRow);
    fCbBaud = new QComboBox(com);
    fCbBaud->addItems(TzProjectEditor::BaudRateNames());
    fCbBaud->setCurrentIndex(TzProjectEditor::DefaultBaudRateIndex);
    cf->addRow(caption(QStringLiteral("Скорость"), com), fCbBaud);
    fCbFormatCom = new QComboBox(com);
    for (const TzLineFormat &f : TzProjectEditor::LineFormats())
        fCbFormatCom->addItem(f.Text);
    cf->addRow(caption(QStringLiteral("Формат"), com), fCbFormatCom);
    fLineTabs->addWidget(com);

    auto *eth = new QWidget(fLineTabs);
    auto *ef = new QFormLayout(eth);
    ef->setContentsMargins(0, 4, 0, 0);
    // Digits and dots only, as typed.
    auto *digitsDots = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.]*")), eth);
    fEdIp = new QLineEdit(QStringLiteral("127.0.0.1"), eth);
    fEdIp->setMaxLength(15);
    fEdIp->setValidator(digitsDots);
    ef->addRow(caption(QStringLiteral("IP-Адрес"), eth), fEdIp);
    fEdEthPort = new QLineEdit(QStringLiteral("40001"), eth);
    fEdEthPort->setMaxLength(5);
    fEdEthPort->setValidator(digitsDots);
    ef->addRow(caption(QStringLiteral("Порт"), eth), fEdEthPort);
    fEdEthTimeout = new QLineEdit(QStringLiteral("50"), eth);
    fEdEthTimeout->setMaxLength(4);
    fEdEthTimeout->setValidator(digitsDots);
    ef->addRow(caption(QStringLiteral("Таймаут"), eth), fEdEthTimeout);
    fCbFormatEth = new QComboBox(eth);
    for (const TzLineFormat &f : TzProjectEditor::LineFormats())
        fCbFormatEth->addItem(f.Text);
    ef->addRow(caption(QStringLiteral("Формат"), eth), fCbFormatEth);
    fLineTabs->addWidget(eth);
    l->addWidget(fLineTabs);

    auto *actions = new QHBoxLayout;
    fBtnLineApply = new QPushButton(QStringLiteral("Добавить"), fLinePanel);
    fBtnLineApply->setProperty("accent", true);
    fBtnLineCancel = new QPushButton(QStringLiteral("Отменить"), fLinePanel);
    actions->addWidget(fBtnLineApply);
    actions->addWidget(fBtnLineCancel);
    l->addLayout(actions);
    fLinePanel->setFixedWidth(330);

    connect(fBtnTabCom, &QPushButton::clicked, this, [this] { SetLineTab(tabCom); });
    connect(fBtnTabEth, &QPushButton::clicked, this, [this] { SetLineTab(tabEthernet); });
    connect(fBtnRefreshPorts, &QToolButton::clicked, this, &TfrmProject::RefreshPortList);
    connect(fBtnLineApply, &QPushButton::clicked, this, &TfrmProject::btnLineApplyClick);
    connect(fBtnLineCancel, &QPushButton::clicked, this, &TfrmProject::HidePanels);
    connect(fLinePanel, &TzFloatingPanel::CloseRequested, this, &TfrmProject::HidePanels);
    fillComPorts(false);
    SetLineTab(tabCom);
}

void TfrmProject::buildDevicePanel() {
    fDevicePanel = new TzFloatingPanel(QStringLiteral("Выбор устройства"), this);
    fDevicePanel->setObjectName(QStringLiteral("panDevice"));
    QVBoxLayout *l = fDevicePanel->BodyLayout();
    fLbTypes = new QListWidget(fDevicePanel);
    fLbTypes->setIconSize(QSize(20, 20));
    for (const TzDeviceType &t : DeviceTypes())
        new QListWidgetItem(TzImageStorage::Icon(QStringLiteral("device"), 20), t.DevName, fLbTypes);
    if (fLbTypes->count() > 0) fLbTypes->setCurrentRow(0);
    fLbTypes->setFixedHeight(150);
    l->addWidget(fLbTypes);
    auto *row = new QHBoxLayout;
    row->addWidget(caption(QStringLiteral("Адрес Modbus"), fDevicePanel));
    fEdDevAddr = new QLineEdit(QStringLiteral("1"), fDevicePanel);
    fEdDevAddr->setMaxLength(3);
    fEdDevAddr->setFixedWidth(70);
    row->addWidget(fEdDevAddr);
    row->addStretch(1);
    l->addLayout(row);
    auto *actions = new QHBoxLayout;
    fBtnDeviceAdd = new QPushButton(QStringLiteral("Добавить"), fDevicePanel);
    fBtnDeviceAdd->setProperty("accent", true);
    fBtnDeviceCancel = new QPushButton(QStringLiteral("Отменить"), fDevicePanel);
    actions->addWidget(fBtnDeviceAdd);
    actions->addWidget(fBtnDeviceCancel);
    l->addLayout(actions);
    fDevicePanel->setFixedWidth(300);

    connect(fBtnDeviceAdd, &QPushButton::clicked, this, &TfrmProject::btnDeviceAddClick);
    connect(fLbTypes, &QListWidget::itemDoubleClicked, this, &TfrmProject::btnDeviceAddClick);
    connect(fBtnDeviceCancel, &QPushButton::clicked, this, &TfrmProject::HidePanels);
    connect(fDevicePanel, &TzFloatingPanel::CloseRequested, this, &TfrmProject::HidePanels);
}

void TfrmProject::buildMonitor() {
    fMonitor = new QFrame(fWorkspace);
    fMonitor->setObjectName(QStringLiteral("panMonitor"));
    fMonitor->setProperty("floating", true);
    auto *ml = new QVBoxLayout(fMonitor);
    ml->setContentsMargins(1, 1, 1, 1);
    ml->setSpacing(0);
    fMonitorCaption = new QWidget(fMonitor);
    fMonitorCaption->setProperty("titleStrip", true);
    fMonitorCaption->setAttribute(Qt::WA_StyledBackground);
    fMonitorCaption->setFixedHeight(MonitorCaptionHeight);
    fMonitorCaption->setCursor(Qt::SizeVerCursor);
    auto *cl = new QHBoxLayout(fMonitorCaption);
    cl->setContentsMargins(10, 0, 4, 0);
    cl->addWidget(new QLabel(QStringLiteral("Мониторинг порта"), fMonitorCaption), 1);
    auto *close = new QToolButton(fMonitorCaption);
    close->setText(QStringLiteral("X"));
    close->setProperty("closeBox", true);
    cl->addWidget(close);
    ml->addWidget(fMonitorCaption);
    fObserver = new TfrPortObserver(fMonitor);
    ml->addWidget(fObserver, 1);
    fMonitorCaption->installEventFilter(this);
    connect(close, &QToolButton::clicked, this, [this] {
        if (fMonitorShown) ToggleMonitor();
    });
    fMonitor->hide();
}

void TfrmProject::SetLineTab(LineTab tab) {
    fLineTab = tab;
    fLineTabs->setCurrentIndex(tab == tabCom ? 0 : 1);
    fBtnTabCom->setIcon(
        TzImageStorage::Icon(tab == tabCom ? QStringLiteral("circleOn") : QStringLiteral("circleOff"), 12));
    fBtnTabEth->setIcon(TzImageStorage::Icon(
        tab == tabEthernet ? QStringLiteral("circleOn") : QStringLiteral("circleOff"), 12));
}

void TfrmProject::fillComPorts(bool blink) {
    const QString before = fCbPort->currentText();
    fCbPort->clear();
    QStringList names;
    EnumComPorts(&names);
    const bool listed = !names.isEmpty();
    if (!listed)
        for (int i = 1; i <= 255; ++i)
            names << QStringLiteral("COM%1").arg(i);
    fCbPort->addItems(names);
    const int keep = fCbPort->findText(before);
    fCbPort->setCurrentIndex(keep >= 0 ? keep : 0);
    if (blink) {
        if (listed)
            TzBlinker::BlinkControl(fCbPort, BlinkAttention, 3);
        else
            TzBlinker::BlinkRed(fCbPort);
    }
}

void TfrmProject::RefreshPortList() {
    fillComPorts(true);
    if (fFinder) fFinder->FillComPorts();
}

void TfrmProject::ShowLinePanel(LineAddMode mode) {
    fDevicePanel->hide();
    fLineMode = mode;
    fBtnLineApply->setText(mode == plamAdd ? QStringLiteral("Добавить") : QStringLiteral("Изменить"));
    if (mode == plamEdit && fEditor.CurrentLine) fillLinePanelFrom(*fEditor.CurrentLine);
    fLinePanel->ShowAt(fWorkspace->mapTo(this, QPoint(12, 44)));
}

void TfrmProject::ShowDevicePanel() {
    if (!fEditor.CurrentLine) return;
    fLinePanel->hide();
    fDevicePanel->ShowAt(fWorkspace->mapTo(this, QPoint(12, 44)));
    fEdDevAddr->setFocus();
}

void TfrmProject::HidePanels() {
    fLinePanel->hide();
    fDevicePanel->hide();
}

void TfrmProject::fillLinePanelFrom(const TzLine &line) {
    if (line.IsEthernet()) {
        SetLineTab(tabEthernet);
        fEdIp->setText(line.EthernetAddr);
        fEdEthPort->setText(QString::number(line.EthernetPort));
        fEdEthTimeout->setText(QString::number(line.EthernetTimeout));
        fCbFormatEth->setCurrentIndex(TzProjectEditor::LineFormatIndex(line));
    } else {
        SetLineTab(tabCom);
        const int port = fCbPort->findText(QStringLiteral("COM%1").arg(line.ComPort()));
        if (port >= 0) fCbPort->setCurrentIndex(port);
        const int baud = fCbBaud->findText(QString::number(line.BaudRate()));
        if (baud >= 0) fCbBaud->setCurrentIndex(baud);
        fCbFormatCom->setCurrentIndex(TzProjectEditor::LineFormatIndex(line));
    }
}

TzComLineInput TfrmProject::comInput() const {
    return {fCbPort->currentText(), fCbBaud->currentText(), fCbFormatCom->currentIndex()};
}

TzEthLineInput TfrmProject::ethInput() const {
    return {fEdIp->text(), fEdEthPort->text(), fEdEthTimeout->text(), fCbFormatEth->currentIndex()};
}

void TfrmProject::blinkRefused(TzEditField field) {
    switch (field) {
    case TzEditField::PortList:
        TzBlinker::BlinkRed(fCbPort);
        break;
    case TzEditField::IpAddress:
        TzBlinker::BlinkRed(fEdIp);
        break;
    case TzEditField::EthPort:
        TzBlinker::BlinkRed(fEdEthPort);
        break;
    case TzEditField::EthTimeout:
        TzBlinker::BlinkRed(fEdEthTimeout);
        break;
    case TzEditField::DevAddr:
        TzBlinker::BlinkRed(fEdDevAddr);
        break;
    case TzEditField::DevType:
    case TzEditField::Template:
        TzBlinker::BlinkRed(fLbTypes);
        break;
    case TzEditField::NoLine:
        TzBlinker::BlinkRed(fTree);
        break;
    case TzEditField::None:
        break;
    }
}

void TfrmProject::btnLineApplyClick() {
    if (!fEditor.Project()) return;
    TzEditResult r;
    if (fLineMode == plamAdd)
        r = fLineTab == tabCom ? fEditor.AddComLine(comInput()) : fEditor.AddEthernetLine(ethInput());
    else
        r = fLineTab == tabCom ? fEditor.EditComLine(fEditor.CurrentLine, comInput())
                               : fEditor.EditEthernetLine(fEditor.CurrentLine, ethInput());
    if (r.Refused != TzEditField::None) {
        blinkRefused(r.Refused);
        return;
    }
    if (r.SelectedExisting) {
        HighlightNode(NodeOf(r.Line));
        HidePanels();
        return;
    }
    QTreeWidgetItem *node = NodeOf(r.Line);
    if (!node) node = addLineNode(r.Line);
    node->setText(0, TzProjectEditor::LineNodeText(*r.Line));
    node->setIcon(0, TzImageStorage::Icon(
                         r.Line->IsEthernet() ? QStringLiteral("ethernet") : QStringLiteral("comport"), 20));
    sortTree();
    HighlightNode(node);
    fBtnDevice->setEnabled(true);
    HidePanels();
    if (!fCurrentView || !fCurrentView->isVisible())
        hideDeviceView(QStringLiteral("%1\nустройств: %2\n\nДобавьте устройство кнопкой «Устройство».")
                           .arg(TzProjectEditor::LineNodeText(*r.Line))
                           .arg(r.Line->DeviceList().size()));
    updateStatus();
}

void TfrmProject::btnDeviceAddClick() {
    TzLine *line = fEditor.CurrentLine;
    const TzEditResult r = fEditor.AddDevice(line, fEdDevAddr->text(), fLbTypes->currentRow());
    if (r.Refused == TzEditField::DevAddr || r.Refused == TzEditField::DevType) {
        blinkRefused(r.Refused);
        return;
    }
    HidePanels();
    if (r.Refused != TzEditField::None) {
        blinkRefused(r.Refused);
        return;
    }
    QTreeWidgetItem *node = addDeviceNode(NodeOf(r.Line), r.Device);
    sortTree();
    NodeClicked(node);
}

// --- tree ---------------------------------------------------------------------------------

QTreeWidgetItem *TfrmProject::NodeOf(const TzLine *line) const {
    return line ? static_cast<QTreeWidgetItem *>(line->TreeItem) : nullptr;
}

QTreeWidgetItem *TfrmProject::NodeOf(const TzDevice *device) const {
    return device ? static_cast<QTreeWidgetItem *>(device->TreeItem) : nullptr;
}

QTreeWidgetItem *TfrmProject::addLineNode(TzLine *line) {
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
    line->TreeItem = node;
    line->OnChange = [this](TzLine *l) {
        if (QTreeWidgetItem *n = NodeOf(l)) n->setText(0, TzProjectEditor::LineNodeText(*l));
    };
    fFilling = filling;
    return node;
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
    device->TreeItem = node;
    device->OnChange = [this](TzDevice *d) {
        if (QTreeWidgetItem *n = NodeOf(d)) n->setText(0, TzProjectEditor::DeviceNodeText(*d));
    };
    if (lineNode) lineNode->setExpanded(true);
    fFilling = filling;
    return node;
}

void TfrmProject::fillTree() {
    fFilling = true;
    fEditor.Loading = true;
    fTree->clear();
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
    while (fTree->topLevelItemCount() > 0)
        lines << fTree->takeTopLevelItem(0);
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
    item->setData(0, CheckStateRole, checked);
    if (TzLine *l = TzProjectTree::LineOf(item))
        fEditor.SetLineEnabled(l, checked);
    else if (TzDevice *d = TzProjectTree::DeviceOf(item))
        fEditor.SetDeviceEnabled(d, checked);
    updateStatus();
}

void TfrmProject::NodeClicked(QTreeWidgetItem *item) {
    HidePanels();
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
        changeDeviceFrame(d);
    }
    fBtnDevice->setEnabled(fEditor.CurrentLine != nullptr);
}

void TfrmProject::HighlightNode(QTreeWidgetItem *item) {
    if (!item) return;
    const bool filling = fFilling;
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
    HighlightNode(item);
    QMenu menu(this);
    if (TzLine *l = TzProjectTree::LineOf(item)) {
        menu.addAction(QStringLiteral("Поиск устройств"), this, [this, l] { SearchOnLine(l); });
        menu.addAction(QStringLiteral("Изменить настройки"), this, [this] { ShowLinePanel(plamEdit); });
        menu.addSeparator();
        menu.addAction(QStringLiteral("Удалить"), this, [this, item] { RemoveNode(item); });
    } else {
        menu.addAction(QStringLiteral("Изменить адрес"), this, &TfrmProject::ChangeCurrentDevAddr);
        menu.addSeparator();
        menu.addAction(QStringLiteral("Удалить"), this, [this, item] { RemoveNode(item); });
    }
    menu.exec(fTree->viewport()->mapToGlobal(pos));
}

void TfrmProject::RemoveNode(QTreeWidgetItem *item) {
    HidePanels();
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
    if (fCurrentView && fCurrentView->Device() == nullptr)
        hideDeviceView(QStringLiteral("Выберите устройство в дереве проекта"));
    if (fCurrentFrame && fCurrentFrame->GetDevice() == device) fCurrentFrame->SetDevice(nullptr);
    const bool filling = fFilling;
    fFilling = true;
    delete NodeOf(device);
    device->TreeItem = nullptr;
    fFilling = filling;
}

void TfrmProject::lineRemoving(TzLine *line) {
    const bool filling = fFilling;
    fFilling = true;
    delete NodeOf(line);
    line->TreeItem = nullptr;
    fFilling = filling;
    if (!fCurrentView || !fCurrentView->isVisible())
        hideDeviceView(QStringLiteral("Выберите устройство в дереве проекта"));
}

bool TfrmProject::DropDevice(QTreeWidgetItem *deviceNode, QTreeWidgetItem *lineNode) {
    TzDevice *d = TzProjectTree::DeviceOf(deviceNode);
    TzLine *target = TzProjectTree::LineOf(TzProjectTree::DropLineNode(lineNode));
    if (!d || !target || !fEditor.MoveDevice(d, target)) return false;
    const bool filling = fFilling;
    fFilling = true;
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
    auto *line = d ? dynamic_cast<TzLine *>(d->Line) : nullptr;
    if (!line) return;
    HidePanels();
    fAddrDialog->adjustSize();
    fAddrDialog->move(QCursor::pos());
    fAddrDialog->SetDevAddrOld(d->DevAddr);
    fAddrDialog->IsAcceptable = [line](int addr) { return !line->FindDevice(addr); };
    if (fAddrDialog->exec() != QDialog::Accepted) return;
    if (fEditor.CurrentDevice != d) return; // removed meanwhile
    if (fEditor.ChangeDevAddr(d, fAddrDialog->DevAddrNew())) {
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

void TfrmProject::changeDeviceFrame(TzDevice *device) {
    TzFrame *frame = device->Frame ? device->Frame : TzFrameRegistry::Instance().FrameFor(device->DevGUID);
    if (!frame) {
        hideDeviceView(QStringLiteral("Нет панели для типа устройства %1").arg(device->DevGUID));
        return;
    }
    device->Frame = frame;
    frame->SetDevice(device);
    frame->DoDeviceBinding(device);
    TzDeviceView *view = fViews->ViewFor(device->DevGUID, frame);
    if (fCurrentView && fCurrentView != view) fCurrentView->hide();
    if (fPageDevice->layout()->indexOf(view) < 0) fPageDevice->layout()->addWidget(view);
    view->SetDevice(device);
    fDeviceHint->hide();
    view->show();
    fObserver->Bind(device);
    fCurrentView = view;
    fCurrentFrame = frame;
    fPages->setCurrentWidget(fPageDevice);
    setActivePage(fPageDevice);
}

void TfrmProject::setActivePage(QWidget *page) {
    fBtnFinder->setProperty("activePage", page == fPageFinder);
    fBtnFinder->style()->unpolish(fBtnFinder);
    fBtnFinder->style()->polish(fBtnFinder);
}

void TfrmProject::ShowFinderPage() {
    if (!fFinder) {
        fFinder = new TfrDeviceFinder(fPageFinder);
        fPageFinder->layout()->addWidget(fFinder);
        fFinder->OnFindedDeviceSelect = [this](const TzFindDevice &f) { FoundDeviceSelect(f); };
        fFinder->OnFindedDeviceAdd = [this](const TzFindDevice &f) { FoundDeviceAdd(f); };
    }
    HidePanels();
    fPages->setCurrentWidget(fPageFinder);
    setActivePage(fPageFinder);
}

void TfrmProject::SearchOnLine(TzLine *line) {
    if (!line) return;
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
    if (TzDevice *d = fEditor.FindFoundDevice(found)) HighlightNode(NodeOf(d));
}

void TfrmProject::FoundDeviceAdd(const TzFindDevice &found) {
    const TzFoundPlan plan = fEditor.PlanFoundAdd(found);
    switch (plan.What) {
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
        if (found.PortType == pitEthernet) {
            const TzEthLineInput in = TzProjectEditor::EthInputForFound(found);
            SetLineTab(tabEthernet);
            fEdIp->setText(in.Address);
            fEdEthPort->setText(in.Port);
            fEdEthTimeout->setText(in.Timeout);
            fCbFormatEth->setCurrentIndex(in.FormatIndex);
        } else {
            const TzComLineInput in = TzProjectEditor::ComInputForFound(found);
            SetLineTab(tabCom);
            if (fCbPort->findText(in.PortName) < 0) fCbPort->addItem(in.PortName);
            fCbPort->setCurrentIndex(fCbPort->findText(in.PortName));
            const int baud = fCbBaud->findText(in.BaudRate);
            if (baud >= 0) fCbBaud->setCurrentIndex(baud);
            fCbFormatCom->setCurrentIndex(in.FormatIndex);
        }
        fLineMode = plamAdd;
        btnLineApplyClick();
        if (!fEditor.FindLineForFound(found)) return; // refused; the panel blinked
        break;
    }
    case TzFoundPlan::AddDevice:
        break;
    }
    TzLine *line = fEditor.FindLineForFound(found);
    HighlightNode(NodeOf(line));
    fEdDevAddr->setText(QString::number(found.Addr));
    ShowDevicePanel();
    TzBlinker::BlinkControl(fLbTypes, BlinkAttention, 3);
    TzBlinker::BlinkControl(fBtnDeviceAdd, BlinkAttention, 3);
}

void TfrmProject::StartStopClick() {
    if (!fEditor.Project()) return;
    if (fEditor.IsWorking())
        fEditor.StopPolling();
    else
        fEditor.StartPolling();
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
    } else {
        int running = 0;
        for (const auto &l : fEditor.Project()->Lines())
            if (l->Connected) ++running;
        text = QStringLiteral("Идёт опрос: линий %1").arg(running);
        const QStringList errors = fEditor.LastStartErrors();
        if (!errors.isEmpty()) {
            text += QStringLiteral("; не запущены: ") + errors.join(QStringLiteral("; "));
            error = true;
        }
    }
    fStatus->setText(text);
    fStatus->setProperty("error", error);
    fStatus->style()->unpolish(fStatus);
    fStatus->style()->polish(fStatus);
}

void TfrmProject::updateTitle() {
    fTitle->setText(TzProjectEditor::TitleText(fEditor.Project()));
    emit TitleChanged(fTitle->text());
}

// --- monitor panel ------------------------------------------------------------------------

void TfrmProject::placeMonitor() {
    const int h = fWorkspace->height();
    if (fMonitorHeight <= 0) fMonitorHeight = std::max(h / 3, 160);
    fMonitorHeight = std::clamp(fMonitorHeight, MonitorCaptionHeight, std::max(MonitorCaptionHeight, h - 40));
    if (!fMonitorAnim || fMonitorAnim->state() != QAbstractAnimation::Running)
        fMonitor->setGeometry(0, fMonitorShown ? h - fMonitorHeight : h, fWorkspace->width(), fMonitorHeight);
}

void TfrmProject::animateMonitor(int toTop, bool hideAfter) {
    if (fMonitorAnim) fMonitorAnim->stop();
    auto *anim = new QPropertyAnimation(fMonitor, "pos", fMonitor);
    anim->setDuration(MonitorAnimMs);
    anim->setStartValue(fMonitor->pos());
    anim->setEndValue(QPoint(0, toTop));
    if (hideAfter) connect(anim, &QPropertyAnimation::finished, fMonitor, &QWidget::hide);
    fMonitorAnim = anim;
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

void TfrmProject::ToggleMonitor() {
    const int h = fWorkspace->height();
    fMonitorShown = !fMonitorShown;
    fBtnMonitor->setChecked(fMonitorShown);
    if (fMonitorShown) {
        placeMonitor();
        fMonitor->setGeometry(0, h, fWorkspace->width(), fMonitorHeight);
        fMonitor->show();
        fMonitor->raise();
        animateMonitor(h - fMonitorHeight, false);
    } else {
        animateMonitor(h, true);
    }
}

// --- project ------------------------------------------------------------------------------

void TfrmProject::projectOpened(TzProject *project) {
    fEditor.SetProject(project);
    project->OnStatusChange = [this](TzProjectStatus) { updateStatus(); };
    fillTree();
    updateTitle();
    updateStatus();
    hideDeviceView(
        project->Lines().empty()
            ? QStringLiteral("В проекте нет линий.\nДобавьте линию кнопкой «Линия» под деревом проекта.")
            : QStringLiteral("Выберите устройство в дереве проекта"));
    fBtnDevice->setEnabled(false);
}

void TfrmProject::projectClosing(TzProject *project) {
    HidePanels();
    if (fFinder && fFinder->InProgress()) fFinder->btnFindClick();
    project->OnStatusChange = nullptr;
    fObserver->SetDevice(nullptr);
    for (const auto &l : project->Lines()) {
        l->OnChange = nullptr;
        l->TreeItem = nullptr;
        for (const auto &d : l->DeviceList()) {
            fViews->Release(d.get());
            if (d->Frame && d->Frame->GetDevice() == d.get()) d->Frame->SetDevice(nullptr);
            d->OnChange = nullptr;
            d->TreeItem = nullptr;
        }
    }
    fCurrentFrame = nullptr;
    fFilling = true;
    fTree->clear();
    fFilling = false;
    fEditor.SetProject(nullptr);
    hideDeviceView(QString());
    updateTitle();
    updateStatus();
}

bool TfrmProject::eventFilter(QObject *watched, QEvent *event) {
    if (watched == fWorkspace && event->type() == QEvent::Resize) {
        placeMonitor();
    } else if ((watched == fTitle || watched == fTitle->parent()) &&
               event->type() == QEvent::MouseButtonDblClick) {
        if (TzProject *p = fEditor.Project()) QDesktopServices::openUrl(QUrl::fromLocalFile(p->Path));
        return true;
    } else if (QMouseEvent *me = AsMouseEvent(event); me && watched == fMonitorCaption) {
        // The caption drags the panel up and down; it always reaches the workspace's bottom.
        if (event->type() == QEvent::MouseButtonPress && me->button() == Qt::LeftButton) {
            fMonitorDragOffset = fMonitor->mapFromGlobal(me->globalPosition().toPoint()).y();
            return true;
        }
        if (event->type() == QEvent::MouseMove && fMonitorDragOffset >= 0) {
            const int h = fWorkspace->height();
            int top = fWorkspace->mapFromGlobal(me->globalPosition().toPoint()).y() - fMonitorDragOffset;
            top = std::clamp(top, 40, std::max(40, h - MonitorCaptionHeight));
            fMonitorHeight = h - top;
            fMonitor->setGeometry(0, top, fWorkspace->width(), fMonitorHeight);
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease) fMonitorDragOffset = -1;
    }
    return QWidget::eventFilter(watched, event);
}
