/*
 * Builds the port observer page (a toolbar with filters, clear and pause, a hidden filter panel
 * and a read-only grid) and keeps the grid in step with the model. The model fModel owns the rows
 * and the view settings; each public action (Bind, Unbind, SetDevice, Refresh, Clear) first
 * changes the model and then calls syncGrid to copy the model's rows into the grid. A one-second
 * timer calls Refresh. The filter controls write into the model through readFilters without a
 * resync, so their effect shows at the next refresh.
 */
#include "gui/tools/TfrPortObserver.h"

#include "core/model/TzDevice.h"
#include "gui/widgets/TzGlowPulse.h"
#include "gui/widgets/TzImageStorage.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTableWidget>
#include <QVBoxLayout>

TfrPortObserver::TfrPortObserver(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TfrPortObserver"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);

    auto *bar = new QHBoxLayout;
    fFiltersButton = new QPushButton(QStringLiteral("      Фильтры"), this);
    fFiltersButton->setCheckable(true);
    fClear = new QPushButton(QStringLiteral("       Очистить"), this);
    fClear->setIcon(TzImageStorage::Icon(QStringLiteral("delete"), 16));
    fPause = new QPushButton(this);
    fPause->setCheckable(true);
    fPause->setIcon(TzImageStorage::Icon(QStringLiteral("pause"), 16));
    fPause->setToolTip(QStringLiteral("Пауза"));
    bar->addWidget(fFiltersButton);
    bar->addWidget(fClear);
    bar->addWidget(fPause);
    bar->addStretch(1);
    layout->addLayout(bar);

    auto *body = new QHBoxLayout;
    fFilterPanel = new QFrame(this);
    fFilterPanel->setProperty("panel", true);
    auto *fl = new QVBoxLayout(fFilterPanel);
    auto *view = new QGroupBox(QStringLiteral("Представление"), fFilterPanel);
    auto *vl = new QHBoxLayout(view);
    fHex = new QRadioButton(QStringLiteral("Hex"), view);
    fHex->setToolTip(QStringLiteral("Шестнадцатеричный вид"));
    fHex->setChecked(true);
    fDec = new QRadioButton(QStringLiteral("Dec"), view);
    fDec->setToolTip(QStringLiteral("Десятичный вид"));
    vl->addWidget(fHex);
    vl->addWidget(fDec);
    fl->addWidget(view);
    fFuncFilter = new QCheckBox(QStringLiteral("Функция"), fFilterPanel);
    fFuncList = new QComboBox(fFilterPanel);
    fFuncList->addItems(
        {QStringLiteral("01h  Read Coils"), QStringLiteral("02h  Read Discrete Inputs"),
         QStringLiteral("03h  Read Holding Registers"), QStringLiteral("04h  Read Input Registers"),
         QStringLiteral("05h  Write Single Coil"), QStringLiteral("06h  Write Single Register")});
    fFuncList->setCurrentIndex(0);
    fl->addWidget(fFuncFilter);
    fl->addWidget(fFuncList);
    fRegFilter = new QCheckBox(QStringLiteral("Регистр"), fFilterPanel);
    fRegEdit = new QLineEdit(QStringLiteral("0"), fFilterPanel);
    fRegEdit->setMaxLength(5);
    fl->addWidget(fRegFilter);
    fl->addWidget(fRegEdit);
    fl->addStretch(1);
    // The panel starts hidden, which matches the Filters button starting unchecked; the toggled
    // connection below keeps the two in step from then on.
    fFilterPanel->setFixedWidth(230);
    fFilterPanel->hide();
    body->addWidget(fFilterPanel);

    fGrid = new QTableWidget(0, TzRowTick::ColumnCount, this);
    fGrid->setHorizontalHeaderLabels(TzPortObserverModel::ColumnTitles());
    fGrid->verticalHeader()->hide();
    fGrid->verticalHeader()->setDefaultSectionSize(22);
    fGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    fGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fGrid->setAlternatingRowColors(true);
    fGrid->setWordWrap(false);
    fGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    fGrid->horizontalHeader()->setStretchLastSection(true);
    fGrid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // One width per column. The array has ColumnCount entries, so if ColumnCount were larger than
    // the nine listed, the extra columns would get width 0 from zero-initialisation.
    const int widths[TzRowTick::ColumnCount] = {60, 150, 120, 60, 80, 90, 220, 230, 230};
    for (int c = 0; c < TzRowTick::ColumnCount; ++c)
        fGrid->setColumnWidth(c, widths[c]);
    body->addWidget(fGrid, 1);
    layout->addLayout(body, 1);

    connect(fFiltersButton, &QPushButton::toggled, fFilterPanel, &QWidget::setVisible);
    connect(fClear, &QPushButton::clicked, this, &TfrPortObserver::Clear);
    // Only the model's Paused flag and the button's look change here. The timer keeps ticking and
    // Refresh still runs through the model.
    connect(fPause, &QPushButton::toggled, this, [this](bool paused) {
        fModel.Paused = paused;
        fPause->setIcon(TzImageStorage::Icon(paused ? QStringLiteral("play") : QStringLiteral("pause"), 16));
        if (paused)
            TzGlowPulse::Start(fPause, QColor(0x32, 0xCD, 0x32));
        else
            TzGlowPulse::Stop(fPause);
    });
    // The casts give the initializer list one element type. A Hex/Dec switch toggles both radios
    // and calls readFilters twice, which is harmless because it rereads all five controls each
    // time.
    for (QAbstractButton *b :
         {static_cast<QAbstractButton *>(fHex), static_cast<QAbstractButton *>(fDec),
          static_cast<QAbstractButton *>(fFuncFilter), static_cast<QAbstractButton *>(fRegFilter)})
        connect(b, &QAbstractButton::toggled, this, &TfrPortObserver::readFilters);
    connect(fFuncList, &QComboBox::currentIndexChanged, this, &TfrPortObserver::readFilters);
    connect(fRegEdit, &QLineEdit::textChanged, this, &TfrPortObserver::readFilters);

    fTimer.setInterval(RefreshMs);
    connect(&fTimer, &QTimer::timeout, this, &TfrPortObserver::Refresh);
    fTimer.start();
    // The model lets a freed device go on its own (it listened first); the grid follows at once.
    fDestroyListener = TzDevice::AddDestroyListener([this](TzDevice *) {
        // Runs for every destroyed device, not only the bound one. It resyncs only when the model
        // now holds no device but the grid still shows rows, so freeing an unrelated device leaves
        // the grid alone.
        if (!fModel.Device() && fGrid->rowCount() > 0) syncGrid();
    });
}

TfrPortObserver::~TfrPortObserver() {
    // Removing the listener here keeps the lambda, which captures this, from running after the
    // page is gone.
    TzDevice::RemoveDestroyListener(fDestroyListener);
}

// Copies every filter control into the model in one pass, whichever control changed.
void TfrPortObserver::readFilters() {
    fModel.Hex = fHex->isChecked();
    fModel.FilterFunc = fFuncFilter->isChecked();
    fModel.FuncIndex = fFuncList->currentIndex();
    fModel.FilterReg = fRegFilter->isChecked();
    fModel.RegText = fRegEdit->text();
}

// Bind, Unbind, SetDevice, Refresh and Clear share one order: the model first, then syncGrid, so
// the grid never shows rows the model no longer has.
void TfrPortObserver::Bind(TzDevice *device) {
    fModel.Bind(device);
    syncGrid();
}

void TfrPortObserver::Unbind(TzDevice *device) {
    fModel.Unbind(device);
    syncGrid();
}

void TfrPortObserver::SetDevice(TzDevice *device) {
    fModel.SetDevice(device);
    syncGrid();
}

void TfrPortObserver::Refresh() {
    fModel.Refresh();
    syncGrid();
}

void TfrPortObserver::Clear() {
    fModel.Clear();
    syncGrid();
}

void TfrPortObserver::syncGrid() {
    const QList<TzRowTick> &rows = fModel.Rows();
    // Updates are disabled while cells change, so the grid repaints once at the end instead of
    // once per cell.
    fGrid->setUpdatesEnabled(false);
    // Shrinking drops the surplus rows with their items. Growing adds empty rows, which the loop
    // below fills.
    if (fGrid->rowCount() != rows.size()) fGrid->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < TzRowTick::ColumnCount; ++c) {
            const QString &text = rows[r].Cells[c];
            QTableWidgetItem *item = fGrid->item(r, c);
            // Existing items are reused, and their text is set only when it differs, so unchanged
            // cells cause no repaint.
            if (!item) {
                item = new QTableWidgetItem(text);
                fGrid->setItem(r, c, item);
            } else if (item->text() != text) {
                item->setText(text);
            }
        }
    }
    // The id and answer columns widen when their text no longer fits.
    const QFontMetrics fm(fGrid->font());
    // These columns only widen, never narrow. For example, an answer text 200 px wide needs 216
    // (16 px padding); a 60 px column becomes 216 and stays 216 after the text gets shorter.
    for (int c : {int(TzRowTick::colIndex), int(TzRowTick::colAnswer)}) {
        int need = 0;
        for (const TzRowTick &row : rows)
            need = std::max(need, fm.horizontalAdvance(row.Cells[c]) + 16);
        if (need > fGrid->columnWidth(c)) fGrid->setColumnWidth(c, need);
    }
    fGrid->setUpdatesEnabled(true);
}
