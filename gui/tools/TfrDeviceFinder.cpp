/*
 * A device search page: the user ticks COM ports, Modbus line formats and baud rates, sets an
 * address range, a timeout mode and a CRC check, and the Find button hands these to the embedded
 * finder engine fFinder, becoming a Stop button while it runs. The engine reports back through
 * four callbacks set in the constructor. Progress rewrites a port node's text and the per-port
 * counters in fProgressByPort, each find adds a device node under its port, port errors add
 * message nodes, and finishing runs stopSearch. The tree holds one top-level node per searched
 * port, tagged with its port number, and device nodes hold an index into the engine's found list,
 * passed to the host through OnFindedDeviceSelect and OnFindedDeviceAdd. The host may supply
 * IsPortPolled and StopPolling so a search can take ports the program itself polls, and
 * DoSearchByLine presets the page for one line and starts at once.
 */
#include "gui/tools/TfrDeviceFinder.h"

#include "core/port/TzPortMap.h"
#include "core/port/TzSerialPort.h"
#include "core/project/TzProjectEditor.h"
#include "core/util/NumberText.h"
#include "gui/widgets/TzBlinker.h"
#include "gui/widgets/TzCheckItems.h"
#include "gui/widgets/TzGlowPulse.h"
#include "gui/widgets/TzImageStorage.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// What a result node stands for.
enum NodeKind { nkPort = 1, nkDevice = 2, nkMessage = 3 };
// Port nodes keep their port number and device nodes their found-list index under this same role;
// the kind role set beside it tells which one a node holds.
constexpr int FoundIndexRole = TzTagRole; // index into the finder's found list

// Checks or unchecks every item of a list; each "all" box calls it when toggled, so the fill
// functions block those boxes' signals before setting them.
void setAll(QListWidget *list, bool checked) {
    for (int i = 0; i < list->count(); ++i)
        SetChecked(list->item(i), checked);
}

} // namespace

// Builds the page, wires the "all" boxes, the Find button and the tree, then routes the engine's
// callbacks into this widget; the lists are filled last, once the "all" boxes they set exist.
TfrDeviceFinder::TfrDeviceFinder(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TfrDeviceFinder"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *title = new QLabel(QStringLiteral("Поиск устройств"), this);
    title->setProperty("titleStrip", true);
    title->setAttribute(Qt::WA_StyledBackground);
    title->setContentsMargins(12, 6, 12, 6);
    outer->addWidget(title);

    auto *page = new QHBoxLayout;
    page->setContentsMargins(8, 8, 3, 3);
    page->setSpacing(8);
    outer->addLayout(page, 1);

    // Left: the three selection lists and the options.
    auto *left = new QVBoxLayout;
    left->setSpacing(6);
    auto *lists = new QHBoxLayout;
    QToolButton *refresh = nullptr;
    // Only the port list gets a refresh button; makeList writes it through the pointer, and the
    // connect to FillComPorts below relies on it being set here.
    fPorts = makeList(QStringLiteral("Порт"), fPortAll, this, lists, &refresh);
    fFormats = makeList(QStringLiteral("Формат"), fFormatAll, this, lists);
    fBauds = makeList(QStringLiteral("Скорость"), fBaudAll, this, lists);
    left->addLayout(lists, 1);

    auto *options = new QGroupBox(QStringLiteral("Опции"), this);
    auto *ol = new QVBoxLayout(options);
    auto *addrRow = new QHBoxLayout;
    auto *addrLabel = new QLabel(QStringLiteral("Адреса"), options);
    // The default range; startSearch puts it back when the field is left empty.
    fAddr = new QLineEdit(QStringLiteral("1-247"), options);
    fAddr->setToolTip(AddressHint);
    auto *info = new QLabel(options);
    info->setPixmap(TzImageStorage::Picture(QStringLiteral("info"), 18));
    info->setToolTip(AddressHint);
    addrRow->addWidget(addrLabel);
    addrRow->addWidget(fAddr, 1);
    addrRow->addWidget(info);
    ol->addLayout(addrRow);

    auto *timeoutBox = new QGroupBox(QStringLiteral("Тайм-аут ответа"), options);
    auto *tl = new QHBoxLayout(timeoutBox);
    fAdaptive = new QRadioButton(QStringLiteral("Адаптивный"), timeoutBox);
    fAdaptive->setToolTip(QStringLiteral(
        "Адаптивный режим автоматически подбирает \r\nмаксимальное время ожидания ответа от устройства"));
    fAdaptive->setChecked(true);
    fManual = new QRadioButton(QStringLiteral("Ручной"), timeoutBox);
    // Four characters at most, so at most 9999 ms can be typed.
    fTimeout = new QLineEdit(QStringLiteral("50"), timeoutBox);
    fTimeout->setMaxLength(4);
    fTimeout->setFixedWidth(60);
    fTimeout->setToolTip(QStringLiteral("Максимальное время ожидания ответа от устройства"));
    tl->addWidget(fAdaptive);
    tl->addWidget(fManual);
    tl->addWidget(fTimeout);
    tl->addWidget(new QLabel(QStringLiteral("мс"), timeoutBox));
    tl->addStretch(1);
    ol->addWidget(timeoutBox);

    auto *bottom = new QHBoxLayout;
    fCrc = new QCheckBox(QStringLiteral("Проверять CRC"), options);
    fCrc->setChecked(true);
    fCrc->setToolTip(QStringLiteral("Позволяет отсекать ошибочные ответы линии"));
    fFind = new QPushButton(CaptionFind, options);
    fFind->setProperty("accent", true);
    fFind->setIcon(TzImageStorage::Icon(QStringLiteral("finder"), 16));
    fFind->setMinimumWidth(120);
    bottom->addWidget(fCrc);
    bottom->addStretch(1);
    bottom->addWidget(fFind);
    ol->addLayout(bottom);
    left->addWidget(options);
    page->addLayout(left, 3);

    // Right: progress and the result tree.
    auto *right = new QVBoxLayout;
    fProgressText = new QLabel(this);
    fProgressText->setProperty("hint", true);
    fProgress = new QProgressBar(this);
    // A range of 1000 lets the bar move in tenths of a percent while its text still shows whole
    // percent.
    fProgress->setRange(0, 1000);
    fProgress->setValue(0);
    fProgress->setFormat(QStringLiteral("%p%"));
    fTree = new QTreeWidget(this);
    fTree->setHeaderHidden(true);
    fTree->setIconSize(QSize(20, 20));
    right->addWidget(fProgressText);
    right->addWidget(fProgress);
    right->addWidget(fTree, 1);
    page->addLayout(right, 2);

    connect(refresh, &QToolButton::clicked, this, &TfrDeviceFinder::FillComPorts);
    connect(fPortAll, &QCheckBox::toggled, this, [this](bool on) { setAll(fPorts, on); });
    connect(fFormatAll, &QCheckBox::toggled, this, [this](bool on) { setAll(fFormats, on); });
    connect(fBaudAll, &QCheckBox::toggled, this, [this](bool on) { setAll(fBauds, on); });
    connect(fFind, &QPushButton::clicked, this, &TfrDeviceFinder::btnFindClick);
    connect(fTree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) {
        // Only device nodes yield a found entry, so clicks on port and message nodes do nothing.
        if (const TzFindDevice *d = FoundDeviceOf(item); d && OnFindedDeviceSelect) OnFindedDeviceSelect(*d);
    });
    connect(fTree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
        if (const TzFindDevice *d = FoundDeviceOf(item); d && OnFindedDeviceAdd) {
            const TzFindDevice copy = *d; // the host may start another search meanwhile
            OnFindedDeviceAdd(copy);
        }
    });

    // These capture this; the destructor clears them before stopping the engine.
    fFinder.OnDeviceFindProgress = [this](const TzFindProgressRec &p) { onProgress(p); };
    fFinder.OnDeviceFinded = [this](const TzFindDevice &d) { onFound(d); };
    fFinder.OnPortError = [this](int port, int code, const QString &text) { onPortError(port, code, text); };
    fFinder.OnFinished = [this] { stopSearch(); };

    FillComPorts();
    FillFormats();
    FillBaudRates();
    // The find button glows green once the page has settled.
    QTimer::singleShot(1000, fFind, [this] { TzGlowPulse::Start(fFind, QColor(0x32, 0xCD, 0x32)); });
}

TfrDeviceFinder::~TfrDeviceFinder() {
    // The callbacks go first, so nothing the engine reports while stopping can reach a widget
    // being destroyed.
    fFinder.OnDeviceFindProgress = nullptr;
    fFinder.OnDeviceFinded = nullptr;
    fFinder.OnPortError = nullptr;
    fFinder.OnFinished = nullptr;
    fFinder.Stop();
}

// Builds one framed list headed by a caption check box, returning the list and handing the box
// back through all; a refresh button is made only when refresh is non-null. Items cannot be
// selected, only checked.
QListWidget *TfrDeviceFinder::makeList(const QString &caption, QCheckBox *&all, QWidget *parent,
                                       QLayout *into, QToolButton **refresh) {
    auto *box = new QFrame(parent);
    box->setProperty("panel", true);
    auto *l = new QVBoxLayout(box);
    l->setContentsMargins(6, 6, 6, 6);
    auto *header = new QHBoxLayout;
    all = new QCheckBox(caption, box);
    all->setProperty("caption", true);
    header->addWidget(all, 1);
    if (refresh) {
        *refresh = new QToolButton(box);
        (*refresh)->setIcon(TzImageStorage::Icon(QStringLiteral("refresh"), 16));
        (*refresh)->setToolTip(QStringLiteral("Обновить список портов"));
        header->addWidget(*refresh);
    }
    l->addLayout(header);
    auto *list = new QListWidget(box);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    l->addWidget(list, 1);
    into->addWidget(box);
    return list;
}

// Rebuilds the port list from the system's ports, every one checked, with the port's description
// as its tooltip.
void TfrDeviceFinder::FillComPorts() {
    fPorts->clear();
    QStringList names;
    EnumComPorts(&names);
    int added = 0;
    for (const QString &n : names) {
        int number = 0;
        if (!DigitsToInt(n, number)) continue; // a name without a number is skipped
        AddCheckListBoxItem(n, fPorts, true)->setToolTip(TzProjectEditor::ComPortText(n));
        ++added;
    }
    // With no numbered port found, COM1 to COM255 are offered instead, so a search can still be
    // run blind.
    if (added == 0)
        for (int i = 1; i <= 255; ++i)
            AddCheckListBoxItem(QStringLiteral("COM%1").arg(i), fPorts, true);
    // Blocked so ticking the box does not run setAll; every item is already checked.
    const QSignalBlocker block(fPortAll);
    fPortAll->setChecked(true);
}

// Lists only the Modbus line formats, each tagged with its index into LineFormats so startSearch
// and DoSearchByLine can read the format back; only index 0 starts checked, and only when it is a
// Modbus format.
void TfrDeviceFinder::FillFormats() {
    fFormats->clear();
    for (int i = 0; i < LineFormats().size(); ++i)
        if (LineFormats()[i].LineType == ltModbus)
            AddCheckListBoxItem(LineFormats()[i].Text, fFormats, i == 0)->setData(TzTagRole, i);
    // Blocked so unticking the box does not clear the one checked format.
    const QSignalBlocker block(fFormatAll);
    fFormatAll->setChecked(false);
}

void TfrDeviceFinder::FillBaudRates() {
    fBauds->clear();
    // Only 115200 starts checked.
    for (int rate : LineBaudRates())
        AddCheckListBoxItem(QString::number(rate), fBauds, rate == 115200);
    const QSignalBlocker block(fBaudAll);
    fBaudAll->setChecked(false);
}

// The one button both starts and stops, chosen by whether the engine is running.
void TfrDeviceFinder::btnFindClick() {
    if (fFinder.InProgress())
        stopSearch();
    else
        startSearch();
}

// Reads the form into finder settings, lets the user deal with polled ports, asks the engine to
// start and, only when it accepts, rebuilds the tree and progress for the chosen ports.
void TfrDeviceFinder::startSearch() {
    TzFinderSettings s;
    s.Adaptive = fAdaptive->isChecked();
    bool ok = false;
    s.ManualTimeout = fTimeout->text().trimmed().toInt(&ok);
    // Text that is no integer becomes 0, left to the engine to accept or refuse.
    if (!ok) s.ManualTimeout = 0;
    // An empty address field blinks and falls back to the full range, and the search goes on with
    // it.
    if (fAddr->text().trimmed().isEmpty()) {
        TzBlinker::BlinkRed(fAddr);
        fAddr->setText(QStringLiteral("1-247"));
    }
    s.AddressText = fAddr->text();
    s.Check_CRC = fCrc->isChecked();
    // A port is taken only when checked and its tag is positive.
    for (int i = 0; i < fPorts->count(); ++i)
        if (IsChecked(fPorts->item(i)) && CheckListItemTag(fPorts->item(i)) > 0)
            s.ComPorts << CheckListItemTag(fPorts->item(i));
    for (int i = 0; i < fFormats->count(); ++i)
        if (IsChecked(fFormats->item(i))) s.Formats << fFormats->item(i)->data(TzTagRole).toInt();
    for (int i = 0; i < fBauds->count(); ++i)
        if (IsChecked(fBauds->item(i))) s.BaudRates << CheckListItemTag(fBauds->item(i));
    // The user may cancel here, or the polled ports may be dropped from s.ComPorts before the
    // engine sees them.
    if (!letGoOfPolledPorts(s.ComPorts)) return;

    switch (fFinder.Start(s)) {
    case TzFinderRefusal::Timeout:
        TzBlinker::BlinkRed(fTimeout);
        return;
    case TzFinderRefusal::Addresses:
        // Also addresses outside 1..247: the request carries one byte, so 300 would poll 44.
        TzBlinker::BlinkRed(fAddr);
        return;
    case TzFinderRefusal::Nothing:
        clearResults(); // the engine has let go of the previous results
        fProgressText->setText(QStringLiteral("Не выбраны порты, форматы или скорости"));
        return;
    case TzFinderRefusal::None:
        break;
    }
    // Cleared only once the engine has accepted: device nodes hold indices into the found list, so
    // old nodes must not stay and point into the new one.
    clearResults();
    QList<int> addresses;
    // The addresses are parsed here only to count them for the progress bar.
    TzDeviceFinder::ParseAddresses(s.AddressText, addresses);
    for (int port : s.ComPorts) {
        auto *node =
            AddCheckTreeViewItem(QStringLiteral("COM%1").arg(port), fTree, nullptr, nullptr, false, false);
        node->setIcon(0, TzImageStorage::Icon(QStringLiteral("comport"), 20));
        node->setData(0, TzKindRole, nkPort);
        node->setData(0, TzTagRole, port);
        // Each port's share is one task per format and rate pair, e.g. 2 formats and 3 rates give
        // 6, each task going through every parsed address.
        fProgressByPort.insert(
            port, PortProgress{0, int(s.Formats.size() * s.BaudRates.size()), 0, int(addresses.size())});
    }
    fTree->expandAll();
    fFind->setText(CaptionStop);
    fFind->setIcon(TzImageStorage::Icon(QStringLiteral("stop"), 16));
    updateProgress();
}

// Finds which of ports the host reports as polled (none when IsPortPolled is unset) and asks what
// to do: stop polling and search all, search only the other ports, or cancel. Returns false on
// cancel or Escape. E.g. ports 3 and 5 with 5 polled offer all three choices, and the second
// leaves only 3; with only 5 selected the second choice is not offered.
bool TfrDeviceFinder::letGoOfPolledPorts(QList<int> &ports) {
    QList<int> polled;
    if (IsPortPolled)
        for (int port : std::as_const(ports))
            if (IsPortPolled(port)) polled << port;
    if (polled.isEmpty()) return true;
    QStringList names;
    for (int port : std::as_const(polled))
        names << QStringLiteral("COM%1").arg(port);
    QMessageBox box(QMessageBox::Question, QStringLiteral("Поиск устройств"),
                    QStringLiteral("%1 сейчас опрашивает эта программа: поиск не может открыть %2.")
                        .arg(names.join(QStringLiteral(", ")),
                             polled.size() == 1 ? QStringLiteral("этот порт") : QStringLiteral("эти порты")),
                    QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("portsPolled"));
    box.setInformativeText(QStringLiteral("Остановить опрос и начать поиск?"));
    QPushButton *stop = box.addButton(QStringLiteral("Остановить опрос"), QMessageBox::AcceptRole);
    QPushButton *others =
        ports.size() > polled.size()
            ? box.addButton(QStringLiteral("Искать на других портах"), QMessageBox::ActionRole)
            : nullptr;
    QPushButton *cancel = box.addButton(QStringLiteral("Отменить"), QMessageBox::RejectRole);
    box.setDefaultButton(stop);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == stop) {
        // The port list stays as it is; stopping the polling is left to the host's StopPolling.
        if (StopPolling) StopPolling();
        return true;
    }
    if (others && box.clickedButton() == others) {
        for (int port : std::as_const(polled))
            ports.removeAll(port);
        return true;
    }
    return false;
}

// Runs from the button, from the engine's finish callback and before DoSearchByLine restarts, so
// it calls Stop even when the engine has already finished.
void TfrDeviceFinder::stopSearch() {
    fFind->setEnabled(false);
    fFinder.Stop();
    fFind->setText(CaptionFind);
    fFind->setIcon(TzImageStorage::Icon(QStringLiteral("finder"), 16));
    fFind->setEnabled(true);
    // The port nodes show their bare names again.
    for (int i = 0; i < fTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *node = fTree->topLevelItem(i);
        node->setText(0, QStringLiteral("COM%1").arg(node->data(0, TzTagRole).toInt()));
    }
    // With the engine stopped, updateProgress fills the bar and shows the found count.
    updateProgress();
    emit SearchFinished();
}

// Empties the tree together with the per-port counters, since updateProgress sums only those
// counters.
void TfrDeviceFinder::clearResults() {
    fTree->clear();
    fProgressByPort.clear();
    fProgress->setValue(0);
    fProgressText->clear();
}

// Linear search of the top-level nodes by port tag; null when the port is not in the current
// search, which turns late callbacks for it into no-ops.
QTreeWidgetItem *TfrDeviceFinder::PortNode(int comPort) const {
    for (int i = 0; i < fTree->topLevelItemCount(); ++i)
        if (fTree->topLevelItem(i)->data(0, TzTagRole).toInt() == comPort) return fTree->topLevelItem(i);
    return nullptr;
}

// Gives the engine's entry for a device node, or null for other nodes or for an index the current
// found list does not have; the pointer lives in the engine's list, which a new search replaces,
// hence the copy before OnFindedDeviceAdd.
const TzFindDevice *TfrDeviceFinder::FoundDeviceOf(const QTreeWidgetItem *item) const {
    if (!item || item->data(0, TzKindRole).toInt() != nkDevice) return nullptr;
    const int index = item->data(0, FoundIndexRole).toInt();
    const auto &found = fFinder.FindedList();
    return index >= 0 && index < int(found.size()) ? found[size_t(index)].get() : nullptr;
}

void TfrDeviceFinder::onProgress(const TzFindProgressRec &p) {
    QTreeWidgetItem *node = PortNode(p.ComPort);
    if (!node) return;
    // The last report of a task restores the bare name; earlier ones show the address position,
    // rate and format being tried.
    if (p.IsLast)
        node->setText(0, QStringLiteral("COM%1").arg(p.ComPort));
    else
        node->setText(0, QStringLiteral("COM%1 [%2] [%3, %4]")
                             .arg(p.ComPort)
                             .arg(p.Position)
                             .arg(p.BaudRate)
                             .arg(p.FormatStr));
    PortProgress &pp = fProgressByPort[p.ComPort];
    pp.TasksDone = p.TasksDone;
    pp.TasksTotal = p.TasksTotal;
    // After the last report the finished task counts through TasksDone alone, so its addresses are
    // not counted twice.
    pp.AddressesDone = p.IsLast ? 0 : p.AddressesDone;
    pp.AddressesTotal = p.AddressesTotal;
    fProgressText->setText(QStringLiteral("COM%1: %2, %3 бод, адрес %4 — комбинация %5 из %6")
                               .arg(p.ComPort)
                               .arg(p.FormatStr)
                               .arg(p.BaudRate)
                               .arg(p.Position)
                               .arg(std::min(p.TasksDone + 1, p.TasksTotal))
                               .arg(p.TasksTotal));
    updateProgress();
}

// Adds a device node under its port; its index is the last entry of the engine's found list, which
// this relies on being the device just reported.
void TfrDeviceFinder::onFound(const TzFindDevice &d) {
    QTreeWidgetItem *root = PortNode(d.ComPort);
    if (!root) return;
    auto *node =
        AddCheckTreeViewItem(QStringLiteral("Адр: %1, %2, %3").arg(d.Addr).arg(d.BaudRate).arg(d.FormatStr),
                             fTree, root, nullptr, false, false);
    node->setIcon(0, TzImageStorage::Icon(QStringLiteral("device"), 20));
    node->setData(0, TzKindRole, nkDevice);
    node->setData(0, FoundIndexRole, int(fFinder.FindedList().size()) - 1);
    root->setExpanded(true);
}

// Adds a red note under the port, polled or failed, with the system's text as its tooltip, plus a
// hint when that text names the dialout group; the port's share then counts as complete.
void TfrDeviceFinder::onPortError(int comPort, int, const QString &text) {
    QTreeWidgetItem *root = PortNode(comPort);
    if (!root) return;
    // Polling may have started on it since the search began.
    const bool polled = IsPortPolled && IsPortPolled(comPort);
    auto *node =
        AddCheckTreeViewItem(polled ? PortPolledText : PortFailedText, fTree, root, nullptr, false, false);
    node->setData(0, TzKindRole, nkMessage);
    node->setForeground(0, QColor(0xFF, 0x8A, 0x80));
    node->setToolTip(0, text);
    if (text.contains(QStringLiteral("dialout"))) {
        auto *hint = AddCheckTreeViewItem(
            QStringLiteral("нет прав доступа: добавьте пользователя в группу dialout (usermod -aG dialout "
                           "ПОЛЬЗОВАТЕЛЬ) и войдите снова"),
            fTree, root, nullptr, false, false);
        hint->setData(0, TzKindRole, nkMessage);
        hint->setToolTip(0, text);
    }
    PortProgress &pp = fProgressByPort[comPort];
    // A failed port's whole share counts as done, so the bar can still reach its end.
    pp.TasksDone = pp.TasksTotal;
    pp.AddressesDone = 0;
    root->setExpanded(true);
    updateProgress();
}

// Sums each port's progress in address steps, perTask addresses per task, with each count at least
// 1 so empty counts still weigh. E.g. TasksTotal 6, AddressesTotal 247, TasksDone 2 and
// AddressesDone 100 give 594 of 1482, and 594*1000/1482 sets the bar to 400, shown as 40%. The
// long long sums keep done*1000 from overflowing.
void TfrDeviceFinder::updateProgress() {
    long long done = 0, total = 0;
    for (const PortProgress &p : std::as_const(fProgressByPort)) {
        const long long perTask = std::max(p.AddressesTotal, 1);
        total += std::max(p.TasksTotal, 1) * perTask;
        done +=
            std::min<long long>(p.TasksDone * perTask + p.AddressesDone, std::max(p.TasksTotal, 1) * perTask);
    }
    // Once the engine is idle, a search with ports counts as complete whatever its counters say;
    // with no ports the bar stays at 0.
    if (!fFinder.InProgress() && total > 0) done = total;
    fProgress->setValue(total > 0 ? int(done * 1000 / total) : 0);
    if (!fFinder.InProgress() && total > 0) {
        fProgressText->setText(
            QStringLiteral("Поиск завершён: найдено устройств: %1").arg(fFinder.FindedList().size()));
    }
}

// Presets the page for one line and starts it. It sets the default addresses, adaptive timeout and
// CRC, and checks only the line's port when it is a COM port line, otherwise no port. It also
// checks every listed format whose parity and stop bits match, and the line's rate. The manual
// timeout and the "all" boxes are left as they are.
void TfrDeviceFinder::DoSearchByLine(const TzLineForSearch &line) {
    if (fFinder.InProgress()) stopSearch();
    fAddr->setText(QStringLiteral("1-247"));
    fAdaptive->setChecked(true);
    fCrc->setChecked(true);
    for (int i = 0; i < fPorts->count(); ++i)
        SetChecked(fPorts->item(i),
                   line.LineType == pitComPort && CheckListItemTag(fPorts->item(i)) == line.ComPort);
    for (int i = 0; i < fFormats->count(); ++i) {
        const TzLineFormat &f = LineFormats()[fFormats->item(i)->data(TzTagRole).toInt()];
        SetChecked(fFormats->item(i), f.Parity == line.Parity && f.StopBits == line.StopBits);
    }
    for (int i = 0; i < fBauds->count(); ++i)
        SetChecked(fBauds->item(i), CheckListItemTag(fBauds->item(i)) == line.BaudRate);
    // Any running search was stopped above, so this takes the start branch.
    btnFindClick();
}
