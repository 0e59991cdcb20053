/*
 * Shows a converter's zone, relay and section tables as three read-only grids, each under a title
 * and over a "Запросить" button that asks the device's controller to read that table. A view binds
 * the page to a device with Bind; SetDevice clears the grids whenever the device changes, and
 * Update fills them only with tables that belong to the bound device. A 100 ms timer enables the
 * buttons only while the bound device's line is connected. A device-destroy listener unbinds the
 * page, so the stored device pointer does not outlive its device.
 */
#include "gui/panels/q500gw/TfrQ500GwConfig.h"

#include "core/devices/q500gw/TzQ500GwController.h"
#include "core/model/TzDevice.h"
#include "core/model/TzDeviceLine.h"
#include "gui/widgets/TzSharedPage.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Every cell gets its own enabled, selectable, non-editable item up front, so ClearGrids, fillRow
// and Update can call item(r, c)->setText without checking for null.
QTableWidget *makeGrid(QWidget *parent, int rows, const QStringList &captions) {
    auto *g = new QTableWidget(rows, int(captions.size()), parent);
    g->setHorizontalHeaderLabels(captions);
    g->horizontalHeader()->setMinimumHeight(40);
    g->verticalHeader()->hide();
    g->verticalHeader()->setDefaultSectionSize(22);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setWordWrap(false);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < captions.size(); ++c) {
            auto *item = new QTableWidgetItem;
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            g->setItem(r, c, item);
        }
    return g;
}

// A titled column: the title, its grid and its request button.
QPushButton *addColumn(QHBoxLayout *row, QWidget *parent, const QString &title, QTableWidget *grid) {
    auto *col = new QVBoxLayout;
    auto *label = new QLabel(title, parent);
    label->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 12pt;"));
    auto *button = new QPushButton(QStringLiteral("Запросить"), parent);
    col->addWidget(label);
    col->addWidget(grid, 1);
    col->addWidget(button);
    row->addLayout(col);
    return button;
}

// Column 0 always shows the 1-based row number and cells[0] is never drawn; row 0 shows "1".
template <size_t N> void fillRow(QTableWidget *grid, int row, const std::array<QString, N> &cells) {
    grid->item(row, 0)->setText(QString::number(row + 1));
    for (size_t c = 1; c < N; ++c)
        grid->item(row, int(c))->setText(cells[c]);
}

} // namespace

TfrQ500GwConfig::TfrQ500GwConfig(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TfrQ500GwConfig"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    fZones = makeGrid(this, ZoneRows,
                      {QStringLiteral("№ зоны\nModbus"), QStringLiteral("Адрес\nприбора"),
                       QStringLiteral("Номер\nШС"), QStringLiteral("№ разд.\nModbus"),
                       QStringLiteral("Тип\nзоны")});
    fRelays = makeGrid(
        this, RelayRows,
        {QStringLiteral("№ реле\nModbus"), QStringLiteral("Адрес\nприбора"), QStringLiteral("Номер\nреле")});
    fRazdels = makeGrid(this, RazdelRows,
                        {QStringLiteral("№ раздела\nModbus"), QStringLiteral("Идентификатор\nраздела")});
    fBtnZones = addColumn(row, this, QStringLiteral("Таблица зон"), fZones);
    fBtnRelays = addColumn(row, this, QStringLiteral("Таблица реле"), fRelays);
    fBtnRazdels = addColumn(row, this, QStringLiteral("Разделы"), fRazdels);
    row->addStretch(1);
    // Fills the number column before the widths below are measured, so ResizeToContents sizes the
    // first column with the row numbers in place.
    ClearGrids();
    // Every column as wide as its caption, so that the two-line captions stay whole; a grid
    // is as wide as its columns where there is room, and narrower, scrolling sideways, where
    // there is not (a small window, a large scale factor) rather than lie over its neighbour.
    for (QTableWidget *g : {fZones, fRelays, fRazdels}) {
        g->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        // The natural width is the header's length plus the vertical scrollbar's width plus 4
        // pixels; the minimum is that width capped at 160, so a 300-pixel grid may shrink to 160
        // while a 120-pixel grid stays at 120.
        const int natural = g->horizontalHeader()->length() + g->verticalScrollBar()->sizeHint().width() + 4;
        g->setMaximumWidth(natural);
        g->setMinimumWidth(std::min(natural, 160));
    }

    connect(fBtnZones, &QPushButton::clicked, this, [this] { request(TzQ500GwTable::Zones); });
    connect(fBtnRelays, &QPushButton::clicked, this, [this] { request(TzQ500GwTable::Relays); });
    connect(fBtnRazdels, &QPushButton::clicked, this, [this] { request(TzQ500GwTable::Sections); });
    fTimer.setInterval(InterfaceMs);
    connect(&fTimer, &QTimer::timeout, this, &TfrQ500GwConfig::InterfaceTimerTick);
    fTimer.start();
    // First tick at once, so the buttons start disabled while no device is bound, instead of after
    // the first interval.
    InterfaceTimerTick();
    // Dropping a destroyed device keeps fDevice from dangling; the destructor removes this
    // listener.
    fDestroyListener = TzDevice::AddDestroyListener([this](TzDevice *d) {
        if (d == fDevice) SetDevice(nullptr);
    });
}

TfrQ500GwConfig::~TfrQ500GwConfig() {
    TzDevice::RemoveDestroyListener(fDestroyListener);
}

void TfrQ500GwConfig::Bind(TzDevice *device, QWidget *parent) {
    PlaceSharedPage(this, parent);
    SetDevice(device);
}

void TfrQ500GwConfig::Unbind(TzDevice *device) {
    // Only the bound device unbinds the page; a null device or any other device leaves it alone,
    // so a view releasing a device the page has since been rebound away from clears nothing.
    if (device && device == fDevice) SetDevice(nullptr);
}

void TfrQ500GwConfig::SetDevice(TzDevice *device) {
    // Rebinding the same device keeps its grids; another device starts empty until its tables
    // arrive through Update.
    if (device != fDevice) {
        fDevice = device;
        ClearGrids();
    }
    // Ticks even when the device is unchanged, so the buttons follow the current link at once.
    InterfaceTimerTick();
}

void TfrQ500GwConfig::ClearGrids() {
    for (QTableWidget *g : {fZones, fRelays, fRazdels})
        for (int r = 0; r < g->rowCount(); ++r) {
            g->item(r, 0)->setText(QString::number(r + 1));
            for (int c = 1; c < g->columnCount(); ++c)
                g->item(r, c)->setText(QString());
        }
}

void TfrQ500GwConfig::Update(const TzQ500GwDevConfig *info) {
    // Ignores tables when nothing is bound or when they belong to another device.
    if (!info || !fDevice || info->Device != fDevice) return;
    for (int r = 0; r < ZoneRows; ++r)
        fillRow(fZones, r, info->ZoneList[size_t(r)]);
    for (int r = 0; r < RelayRows; ++r)
        fillRow(fRelays, r, info->RelayList[size_t(r)]);
    for (int r = 0; r < RazdelRows; ++r) {
        // Sections show only column 1 of each entry, the identifier, prefixed by two spaces; an
        // empty identifier leaves the cell empty.
        const QString &id = info->RazdelList[size_t(r)][1];
        fRazdels->item(r, 0)->setText(QString::number(r + 1));
        fRazdels->item(r, 1)->setText(id.isEmpty() ? QString() : QStringLiteral("  ") + id);
    }
}

void TfrQ500GwConfig::InterfaceTimerTick() {
    // A missing device or a missing line counts as not connected.
    const bool connected = fDevice && fDevice->Line && fDevice->Line->IsConnected();
    for (QPushButton *b : {fBtnZones, fBtnRelays, fBtnRazdels})
        b->setEnabled(connected);
}

void TfrQ500GwConfig::request(TzQ500GwTable table) {
    // Does nothing when no device is bound or when its controller is not a converter controller.
    auto *c = fDevice ? dynamic_cast<TzQ500GwController *>(fDevice->Controller) : nullptr;
    if (c) c->RequestConfig(fDevice, table);
}
