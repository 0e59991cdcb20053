/*
 * Shows the event records of one bound device in two views, a table and a text log, which are
 * filled by the same steps. Records arrive through the hub's EventAdded signal and are read from
 * the device's event list by serial number. fShown is the next serial to show and is shared by
 * SetDevice and showNew. A timer refreshes the count of unread events, and a destroy listener
 * drops the binding when its device goes away. The button flips the device's CanReadEvents flag
 * and then asks for the project to be saved.
 */
#include "gui/events/TfrEventObserver.h"

#include "core/devices/TzDeviceController.h"
#include "core/events/EventCodeText.h"
#include "core/events/TzEventHub.h"
#include "core/events/TzEventList.h"
#include "core/model/TzDevice.h"
#include "gui/widgets/TzSharedPage.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The grid and the log line both use this text, so the two views show the same time; the date
// parts are separated by colons.
QString timeText(const TzEvent &e) {
    return e.Timestamp.toString(QStringLiteral("dd:MM:yyyy hh:mm:ss"));
}

// Items are enabled and selectable but not editable, and the table takes ownership of each one.
void setCell(QTableWidget *grid, int row, int col, const QString &text) {
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    grid->setItem(row, col, item);
}

} // namespace

TfrEventObserver::TfrEventObserver(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TfrEventObserver"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    auto *top = new QHBoxLayout;
    fBtnEvents = new QPushButton(QStringLiteral("    Запрашивать события"), this);
    fBtnEvents->setObjectName(QStringLiteral("btnEvents"));
    fBtnEvents->setMinimumWidth(220);
    // The check box sits inside the button and only mirrors the flag: the button takes the click.
    fChkEvents = new QCheckBox(fBtnEvents);
    fChkEvents->setObjectName(QStringLiteral("chkEvents"));
    fChkEvents->setAttribute(Qt::WA_TransparentForMouseEvents);
    fChkEvents->setFocusPolicy(Qt::NoFocus);
    fChkEvents->move(8, 6);
    top->addWidget(fBtnEvents);
    top->addSpacing(16);
    top->addWidget(new QLabel(QStringLiteral("Всего непрочитанных событий:"), this));
    fCount = new QLabel(QStringLiteral("0"), this);
    fCount->setObjectName(QStringLiteral("labCount"));
    fCount->setStyleSheet(QStringLiteral("font-weight: bold;"));
    top->addWidget(fCount);
    top->addStretch(1);
    layout->addLayout(top);

    fTabs = new QTabWidget(this);
    fGrid = new QTableWidget(0, ColumnCount, fTabs);
    fGrid->setHorizontalHeaderLabels({QStringLiteral("##"), QStringLiteral("Дата/Время"),
                                      QStringLiteral("Код"), QStringLiteral("Событие"),
                                      QStringLiteral("Адрес Ардан"), QStringLiteral("Раздел")});
    fGrid->verticalHeader()->hide();
    fGrid->verticalHeader()->setDefaultSectionSize(22);
    fGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    fGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    fGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fGrid->setWordWrap(false);
    fGrid->setColumnWidth(colIndex, 60);
    fGrid->setColumnWidth(colTime, 150);
    fGrid->setColumnWidth(colCode, 50);
    fGrid->setColumnWidth(colAddr, 110);
    fGrid->horizontalHeader()->setSectionResizeMode(colText, QHeaderView::Stretch);
    fTabs->addTab(fGrid, QStringLiteral("Таблица"));
    fMemo = new QPlainTextEdit(fTabs);
    fMemo->setReadOnly(true);
    // Capped at the same count as the table, which removes its first row once it is over
    // MaxEvents, so both views keep the newest records.
    fMemo->setMaximumBlockCount(TzEventList::MaxEvents);
    fMemo->setStyleSheet(QStringLiteral("color: #32CD32; font-size: 14pt;"));
    fTabs->addTab(fMemo, QStringLiteral("Текст"));
    layout->addWidget(fTabs, 1);

    connect(fBtnEvents, &QPushButton::clicked, this, &TfrEventObserver::btnEventsClick);
    connect(&TzEventHub::Instance(), &TzEventHub::EventAdded, this, &TfrEventObserver::eventAdded);
    fTimer.setInterval(InterfaceMs);
    connect(&fTimer, &QTimer::timeout, this, &TfrEventObserver::InterfaceTimerTick);
    fTimer.start();
    // Drops the binding when the bound device is destroyed, so fDevice never points at a freed
    // device; the destructor removes this listener.
    fDestroyListener = TzDevice::AddDestroyListener([this](TzDevice *d) {
        if (d == fDevice) SetDevice(nullptr);
    });
}

TfrEventObserver::~TfrEventObserver() {
    TzDevice::RemoveDestroyListener(fDestroyListener);
}

void TfrEventObserver::Bind(TzDevice *device, QWidget *parent) {
    PlaceSharedPage(this, parent);
    SetDevice(device);
}

// Only the currently bound device unbinds; null or any other device is ignored.
void TfrEventObserver::Unbind(TzDevice *device) {
    if (device && device == fDevice) SetDevice(nullptr);
}

void TfrEventObserver::SetDevice(TzDevice *device) {
    // Rebinding the same device returns here and keeps the shown rows; any other device clears
    // both views and starts fShown over.
    if (device == fDevice) return;
    fDevice = device;
    ClearAll();
    fShown = 0;
    if (!fDevice) return;
    fChkEvents->setChecked(fDevice->CanReadEvents);
    // Shows the unread count at once instead of waiting up to InterfaceMs for the timer.
    InterfaceTimerTick();
    const TzEventList *list = EventsOf(fDevice);
    if (!list) return;
    // A device that is off or not loaded shows no records, and later ones from where it is.
    if (!fDevice->Enabled() || !fDevice->Ready) {
        fShown = list->TotalAdded();
        return;
    }
    // Starts at the oldest record the list still holds, so every stored record is shown.
    fShown = list->FirstSerial();
    showNew();
    fGrid->scrollToBottom();
}

void TfrEventObserver::ClearAll() {
    fGrid->setRowCount(0);
    fMemo->clear();
    fCount->setText(QStringLiteral("0"));
}

void TfrEventObserver::eventAdded(TzDevice *device) {
    if (device && device == fDevice) showNew();
}

// Shows the bound device's records from fShown on; records dropped from the list meanwhile
// are skipped.
void TfrEventObserver::showNew() {
    const TzEventList *list = EventsOf(fDevice);
    if (!list) return;
    // If fShown is 10 and FirstSerial is 15, records 10 to 14 are gone and showing starts at 15;
    // serial 15 is then At(0).
    fShown = std::max(fShown, list->FirstSerial());
    // Repainting is held back only for a batch of two or more records, so the table redraws once.
    const bool many = list->TotalAdded() - fShown > 1;
    if (many) fGrid->setUpdatesEnabled(false);
    for (; fShown < list->TotalAdded(); ++fShown)
        ShowEvent(list->At(int(fShown - list->FirstSerial())));
    if (many) fGrid->setUpdatesEnabled(true);
}

QString TfrEventObserver::EventLine(const TzEvent &e) {
    QString line = QStringLiteral("#%1:  %2:  [%3]  \"%4\"")
                       .arg(e.Index)
                       .arg(timeText(e))
                       .arg(e.Code)
                       .arg(EventCodeToText(e.Code));
    // The address part is added only for a positive address, and the section part only for a
    // section number of zero or more.
    if (e.AddrArdan > 0) line += QStringLiteral("  Адрес Ардан: %1").arg(e.AddrArdan);
    if (e.Razdel_ID >= 0) line += QStringLiteral("  Раздел: %1").arg(e.Razdel_ID);
    return line;
}

void TfrEventObserver::ShowEvent(const TzEvent &e) {
    fMemo->appendPlainText(EventLine(e));
    // The table follows new records only while the operator stays on its last row.
    const int rows = fGrid->rowCount();
    const int selected = fGrid->currentRow();
    // This is read before the row is inserted, while rows - 1 is still the last row.
    const bool onLast = rows > 0 && selected == rows - 1 && fGrid->selectionModel()->hasSelection();
    fGrid->insertRow(rows);
    setCell(fGrid, rows, colIndex, QString::number(e.Index));
    setCell(fGrid, rows, colTime, timeText(e));
    setCell(fGrid, rows, colCode, QString::number(e.Code));
    setCell(fGrid, rows, colText, EventCodeToText(e.Code));
    setCell(fGrid, rows, colAddr, e.AddrArdan > 0 ? QString::number(e.AddrArdan) : QString());
    setCell(fGrid, rows, colRazdel, e.Razdel_ID >= 0 ? QString::number(e.Razdel_ID) : QString());
    // The first row is removed after the insert, so the table holds at most MaxEvents rows;
    // rowCount() - 1 below still finds the new last row.
    if (fGrid->rowCount() > TzEventList::MaxEvents) fGrid->removeRow(0);
    if (onLast) {
        fGrid->selectRow(fGrid->rowCount() - 1);
        fGrid->scrollToBottom();
    }
}

void TfrEventObserver::btnEventsClick() {
    // With no device bound the click does nothing; otherwise the flag is flipped, the check box
    // mirrors it, and the project is saved only if a SaveProject callback is set.
    if (!fDevice) return;
    fDevice->CanReadEvents = !fDevice->CanReadEvents;
    fChkEvents->setChecked(fDevice->CanReadEvents);
    if (SaveProject) SaveProject();
}

void TfrEventObserver::InterfaceTimerTick() {
    // Runs every InterfaceMs and shows the device's EventsRemain count; with no device the label
    // keeps its text.
    if (fDevice) fCount->setText(QString::number(fDevice->EventsRemain));
}
