/*
 * Builds the Q500-GW device view. Its header shows address, firmware, date and time with a clock
 * button, and a column of page buttons switches a stacked widget between the zones grid, the relay
 * list and pages shared with other views (events, charts, and with a configuration profile also
 * config and web). When the shown device changes, UpdateByDevice rebuilds everything and rebinds
 * the shared pages; controller signals redraw one part, and only for the device shown. While
 * visible, an interface timer refreshes the link mark, dims live values and enables either list
 * editing or arm/clock controls. Floating panels are hidden children of the view placed under
 * their anchors; list changes save the project at once, relay descriptions after a delay.
 */
#include "gui/panels/q500gw/TfrQ500Gw.h"

#include "core/devices/q500gw/TzQ500GwController.h"
#include "core/devices/q500gw/TzQ500GwWebTargets.h"
#include "core/model/TzDevice.h"
#include "gui/events/TfrEventObserver.h"
#include "gui/panels/TzLinkMark.h"
#include "gui/panels/q500gw/TfrQ500GwConfig.h"
#include "gui/panels/q500gw/TfrQ500GwWebView.h"
#include "gui/panels/q500gw/TzRelayPanel.h"
#include "gui/sensors/TfrChartView.h"
#include "gui/widgets/TzBlinker.h"
#include "gui/widgets/TzImageStorage.h"
#include "gui/widgets/TzMouseEvent.h"
#include "gui/widgets/TzTheme.h"

#include <QButtonGroup>
#include <QDateEdit>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Tooltip of the info mark in both add panels.
const QString InfoHint = QStringLiteral(
    "Допускается перечисление через запятую и интервалы\r\nНапример: 1-10, 20, 30, 40, 50-100\r\n");

// Every cell is enabled and selectable; only cells asked for as editable (the description column)
// can be edited.
QTableWidgetItem *cell(const QString &text, bool editable = false) {
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable |
                   (editable ? Qt::ItemIsEditable : Qt::NoItemFlags));
    return item;
}

QLabel *caption(const QString &text, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    l->setProperty("caption", true);
    return l;
}

QLabel *value(QWidget *parent) {
    auto *l = new QLabel(QStringLiteral("..."), parent);
    l->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 12pt; color: #FFFFFF;"));
    l->setMinimumWidth(70);
    return l;
}

// A drop-down next to a button whose menu holds one entry.
QToolButton *dropDown(QWidget *parent, const QString &entry, const QString &entryName) {
    // InstantPopup opens the menu on any click; the default indicator is hidden because the arrow
    // is drawn as text. The entry's object name lets it be found by name.
    auto *b = new QToolButton(parent);
    b->setText(QStringLiteral("▼"));
    b->setPopupMode(QToolButton::InstantPopup);
    b->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    auto *menu = new QMenu(b);
    menu->addAction(entry)->setObjectName(entryName);
    b->setMenu(menu);
    return b;
}

// Not placed in any layout: callers position it by hand, and the filled background hides what lies
// under it.
QFrame *floatingFrame(QWidget *parent) {
    auto *f = new QFrame(parent);
    f->setProperty("floating", true);
    f->setAutoFillBackground(true);
    f->hide();
    return f;
}

} // namespace

// nullptr when the controller is not a Q500-GW controller.
TzDeviceView *TfrQ500Gw::Create(TzDeviceController *controller, TzDeviceViewRegistry &registry,
                                QWidget *parent) {
    auto *c = dynamic_cast<TzQ500GwController *>(controller);
    return c ? new TfrQ500Gw(c, registry, parent) : nullptr;
}

TfrQ500GwConfig *TfrQ500Gw::ConfigPage() const {
    return fConfig;
}

TfrQ500Gw::TfrQ500Gw(TzQ500GwController *controller, TzDeviceViewRegistry &registry, QWidget *parent)
    : TzDeviceView(controller, parent), fQ500(controller), fRegistry(registry),
      fHasConfig(controller->Profile().HasConfiguration) {
    setObjectName(controller->FrameName());
    // -1 marks a zone that has no grid row.
    fRowByZone.fill(-1);
    fEvents = registry.EventObserver();
    fCharts = registry.ChartView();
    if (fHasConfig) {
        // The configuration and web-sending pages are this view's own: only firmware 2.00
        // has them, and its one view shows them.
        fConfig = new TfrQ500GwConfig(this);
        fConfig->hide();
        fWeb = new TfrQ500GwWebView(this);
        // The web page saves through the registry hook, and only when one is set.
        fWeb->SaveProject = [this] {
            if (fRegistry.SaveProject) fRegistry.SaveProject();
        };
        fWeb->hide();
    }

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(6);
    buildHeader(outer);

    auto *body = new QHBoxLayout;
    body->setSpacing(8);
    auto *buttons = new QVBoxLayout;
    buttons->setSpacing(6);
    fPages = new QStackedWidget(this);
    auto *group = new QButtonGroup(this);
    const QStringList texts{QStringLiteral("Зоны,\r\nСтатусы"), QStringLiteral("Дискретные\r\nвыходы"),
                            QStringLiteral("События"),          QStringLiteral("Графики"),
                            QStringLiteral("Конфигурация"),     QStringLiteral("Web-HTTP")};
    // Config and web are skipped without a configuration profile, leaving their button and page
    // slots empty, so stack positions no longer match Page numbers; ShowPage therefore selects by
    // widget, not by index.
    for (int p = 0; p < PageCount; ++p) {
        if (!fHasConfig && (p == pgConfig || p == pgWeb)) continue;
        auto *b =
            new QPushButton(QString(texts[p]).replace(QStringLiteral("\r\n"), QStringLiteral("\n")), this);
        b->setCheckable(true);
        b->setFixedSize(136, 56);
        group->addButton(b);
        buttons->addWidget(b);
        fPageButtons[size_t(p)] = b;
        QWidget *page = nullptr;
        if (p == pgZones) {
            page = buildZonesPage();
        } else if (p == pgRelays) {
            page = buildRelaysPage();
        } else {
            page = new QWidget(fPages);
            // Empty page with a margin-free layout that a shared page view fills once bound.
            new QVBoxLayout(page); // the shared page view bound to this device fills it
            page->layout()->setContentsMargins(0, 0, 0, 0);
        }
        fPageWidgets[size_t(p)] = page;
        fPages->addWidget(page);
        connect(b, &QPushButton::clicked, this, [this, p] { ShowPage(Page(p)); });
    }
    buttons->addStretch(1);
    body->addLayout(buttons);
    body->addWidget(fPages, 1);
    outer->addLayout(body, 1);

    // A single glow effect is shared by all page buttons: Qt removes an installed effect from its
    // old widget when it is set on another, so it follows the current page.
    fGlow = new QGraphicsDropShadowEffect(this);
    fGlow->setOffset(0, 0);
    fGlow->setBlurRadius(22);
    fGlow->setColor(QColor(0x2A, 0x8F, 0xD4));

    // Each add panel runs the given member on "Применить".
    fPanZoneAdd = buildAddPanel(QStringLiteral("Укажите список зон"), fMemoZoneAdd, &TfrQ500Gw::ZoneAddApply);
    fPanRelayAdd =
        buildAddPanel(QStringLiteral("Укажите список реле"), fMemoRelayAdd, &TfrQ500Gw::RelayAddApply);
    buildDateTimePanel();
    fPanZoneHint = floatingFrame(this);
    // Mouse events pass through the hint to whatever lies under it.
    fPanZoneHint->setAttribute(Qt::WA_TransparentForMouseEvents);
    fLabZoneHint = new QLabel(fPanZoneHint);
    (new QVBoxLayout(fPanZoneHint))->addWidget(fLabZoneHint);

    fInterfaceTimer.setInterval(InterfaceMs);
    connect(&fInterfaceTimer, &QTimer::timeout, this, &TfrQ500Gw::InterfaceTimerTick);
    fSaveProjectTimer.setInterval(SaveDelayMs);
    // Single-shot and restarted by each edit, so a burst of typing saves once, SaveDelayMs after
    // the last change.
    fSaveProjectTimer.setSingleShot(true);
    connect(&fSaveProjectTimer, &QTimer::timeout, this, &TfrQ500Gw::save);

    connect(fQ500, &TzQ500GwController::ZonesChanged, this, &TfrQ500Gw::zonesChanged);
    connect(fQ500, &TzQ500GwController::ZoneUpdated, this, &TfrQ500Gw::zoneUpdated);
    connect(fQ500, &TzQ500GwController::RelaysChanged, this, &TfrQ500Gw::relaysChanged);
    connect(fQ500, &TzQ500GwController::HeaderChanged, this, &TfrQ500Gw::headerChanged);
    connect(fQ500, &TzQ500GwController::ConfigChanged, this, &TfrQ500Gw::configChanged);

    // The zones page is shown first, then the view is filled for the current device.
    ShowPage(pgZones);
    UpdateByDevice();
}

// --- building -----------------------------------------------------------------------------

void TfrQ500Gw::buildHeader(QVBoxLayout *outer) {
    auto *header = new QFrame(this);
    header->setObjectName(QStringLiteral("q500Header"));
    header->setStyleSheet(QStringLiteral("#q500Header { background: %1; border-radius: 4px; }")
                              .arg(QColor(ThemeHeaderColor).name()));
    QHBoxLayout *h = HeaderRows(header, fLinkMark);
    auto *title = new QLabel(QStringLiteral("Q500-GW"), header);
    title->setStyleSheet(QStringLiteral("font-size: 18pt; font-weight: bold; color: #FFFFFF;"));
    h->addWidget(title);
    h->addSpacing(24);
    fLabAddr = value(header);
    fLabVer = value(header);
    fLabDate = value(header);
    fLabTime = value(header);
    // Each caption is followed by its value label and a 12 px gap.
    for (auto [text, label] : {std::pair{QStringLiteral("Адрес"), fLabAddr},
                               {QStringLiteral("Версия ПО"), fLabVer},
                               {QStringLiteral("Дата"), fLabDate},
                               {QStringLiteral("Время"), fLabTime}}) {
        h->addWidget(caption(text, header));
        h->addWidget(label);
        h->addSpacing(12);
    }
    fBtnClock = new QToolButton(header);
    fBtnClock->setObjectName(QStringLiteral("imgChangeDateTime"));
    fBtnClock->setIcon(TzImageStorage::Icon(QStringLiteral("clock"), 24));
    fBtnClock->setIconSize(QSize(24, 24));
    fBtnClock->setAutoRaise(true);
    fBtnClock->setToolTip(QStringLiteral("Время и дата"));
    h->addWidget(fBtnClock);
    h->addStretch(1);
    outer->addWidget(header);
    connect(fBtnClock, &QToolButton::clicked, this, &TfrQ500Gw::ToggleDateTimePanel);
}

QWidget *TfrQ500Gw::buildZonesPage() {
    auto *page = new QWidget(fPages);
    auto *v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QHBoxLayout;
    bar->setSpacing(0);
    fBtnZoneAdd = new QPushButton(QStringLiteral("Добавить зоны"), page);
    fBtnZoneRemove = new QPushButton(QStringLiteral("Удалить"), page);
    fBtnZoneRemoveMenu = dropDown(page, QStringLiteral("Удалить все"), QStringLiteral("muClearGrid"));
    fBtnArm = new QPushButton(page);
    fBtnArm->setIcon(TzImageStorage::Icon(QStringLiteral("circleOn"), 20));
    fBtnArm->setToolTip(QStringLiteral("Взять шлейф под охрану"));
    fBtnDisarm = new QPushButton(page);
    fBtnDisarm->setIcon(TzImageStorage::Icon(QStringLiteral("circleOff"), 20));
    fBtnDisarm->setToolTip(QStringLiteral("Снять шлейф с охраны"));
    bar->addWidget(fBtnZoneAdd);
    bar->addSpacing(8);
    bar->addWidget(fBtnZoneRemove);
    bar->addWidget(fBtnZoneRemoveMenu);
    bar->addStretch(1);
    bar->addWidget(fBtnArm);
    bar->addSpacing(6);
    bar->addWidget(fBtnDisarm);
    v->addLayout(bar);

    fGrid = new QTableWidget(0, ZoneColumnCount, page);
    fGrid->setHorizontalHeaderLabels({QStringLiteral("##"), QStringLiteral("Значение"),
                                      QStringLiteral("Статус #1"), QStringLiteral("Статус #2"),
                                      QStringLiteral("Описание")});
    fGrid->verticalHeader()->hide();
    fGrid->verticalHeader()->setDefaultSectionSize(24);
    fGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    fGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    // AnyKeyPressed lets typing start an edit, but only description cells accept one.
    fGrid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::AnyKeyPressed);
    fGrid->setWordWrap(false);
    fGrid->setColumnWidth(colZone, 50);
    fGrid->setColumnWidth(colValue, 100);
    fGrid->setColumnWidth(colStatus1, 230);
    fGrid->setColumnWidth(colStatus2, 230);
    fGrid->horizontalHeader()->setStretchLastSection(true);
    // Mouse tracking makes the viewport report moves with no button pressed; the event filter
    // turns them into zone hints.
    fGrid->setMouseTracking(true);
    fGrid->viewport()->installEventFilter(this);
    v->addWidget(fGrid, 1);

    connect(fBtnZoneAdd, &QPushButton::clicked, this, [this] { toggleUnder(fPanZoneAdd, fBtnZoneAdd); });
    connect(fBtnZoneRemove, &QPushButton::clicked, this, &TfrQ500Gw::ZoneRemoveClick);
    // The menu's single entry, "Удалить все".
    connect(fBtnZoneRemoveMenu->menu()->actions().constFirst(), &QAction::triggered, this,
            &TfrQ500Gw::RemoveAllZones);
    connect(fBtnArm, &QPushButton::clicked, this, [this] { ZoneSecurityClick(true); });
    connect(fBtnDisarm, &QPushButton::clicked, this, [this] { ZoneSecurityClick(false); });
    return page;
}

QWidget *TfrQ500Gw::buildRelaysPage() {
    auto *page = new QWidget(fPages);
    auto *v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QHBoxLayout;
    bar->setSpacing(0);
    fBtnRelayAdd = new QPushButton(QStringLiteral("Добавить реле"), page);
    // A checkable mode, not an action: it shows or hides every row's delete button.
    fBtnRelayRemove = new QPushButton(QStringLiteral("    Режим удаления"), page);
    fBtnRelayRemove->setCheckable(true);
    fBtnRelayRemove->setIcon(TzImageStorage::Icon(QStringLiteral("delete"), 16));
    fBtnRelayRemoveMenu = dropDown(page, QStringLiteral("Удалить все"), QStringLiteral("muClearRelays"));
    bar->addWidget(fBtnRelayAdd);
    bar->addSpacing(8);
    bar->addWidget(fBtnRelayRemove);
    bar->addWidget(fBtnRelayRemoveMenu);
    bar->addStretch(1);
    v->addLayout(bar);

    auto *scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    // Drawn stale as a whole, inside the viewport that paints under it: a scroll area does
    // not repaint what lies under it, so an effect on it would blend with what was there.
    auto *list = fRelayList = new QWidget(scroll);
    list->setObjectName(QStringLiteral("RelayListBox"));
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    // All RelayCount rows are created once and hidden; relay r sits at index r - 1, and drawRelays
    // shows the ones in use.
    for (int r = 1; r <= RelayCount; ++r) {
        auto *row = new TzRelayPanel(r, list);
        row->hide();
        rows->addWidget(row);
        fRelayRows.push_back(row);
        connect(row, &TzRelayPanel::DeleteClicked, this, &TfrQ500Gw::RelayDeleteClick);
        connect(row, &TzRelayPanel::PictureClicked, this, &TfrQ500Gw::RelayPictureClick);
        connect(row, &TzRelayPanel::DescriptionEdited, this, &TfrQ500Gw::RelayDescriptionEdited);
    }
    rows->addStretch(1);
    scroll->setWidget(list);
    v->addWidget(scroll, 1);

    connect(fBtnRelayAdd, &QPushButton::clicked, this, [this] { toggleUnder(fPanRelayAdd, fBtnRelayAdd); });
    connect(fBtnRelayRemove, &QPushButton::clicked, this, &TfrQ500Gw::SetDeleteMode);
    connect(fBtnRelayRemoveMenu->menu()->actions().constFirst(), &QAction::triggered, this,
            &TfrQ500Gw::RemoveAllRelays);
    return page;
}

QFrame *TfrQ500Gw::buildAddPanel(const QString &title, QPlainTextEdit *&memo, bool (TfrQ500Gw::*apply)()) {
    QFrame *panel = floatingFrame(this);
    auto *v = new QVBoxLayout(panel);
    v->setContentsMargins(10, 8, 10, 8);
    v->addWidget(new QLabel(title, panel));
    auto *row = new QHBoxLayout;
    // Starts with a sample list in the accepted syntax.
    memo = new QPlainTextEdit(QStringLiteral("1-10, 20, 30"), panel);
    memo->setFixedSize(260, 70);
    auto *info = new QLabel(panel);
    info->setPixmap(TzImageStorage::Picture(QStringLiteral("info"), 22));
    info->setToolTip(InfoHint);
    row->addWidget(memo);
    row->addWidget(info, 0, Qt::AlignTop);
    v->addLayout(row);
    auto *buttons = new QHBoxLayout;
    auto *ok = new QPushButton(QStringLiteral("Применить"), panel);
    auto *cancel = new QPushButton(QStringLiteral("Отменить"), panel);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    v->addLayout(buttons);
    // Whatever apply returns is ignored here; on failure the memo blinks and the panel stays open.
    connect(ok, &QPushButton::clicked, this, [this, apply] { (this->*apply)(); });
    // Cancel only hides the panel; the typed text stays for next time.
    connect(cancel, &QPushButton::clicked, panel, &QWidget::hide);
    return panel;
}

void TfrQ500Gw::buildDateTimePanel() {
    fPanDateTime = floatingFrame(this);
    auto *g = new QGridLayout(fPanDateTime);
    g->setContentsMargins(10, 8, 10, 8);
    fDate = new QDateEdit(fPanDateTime);
    fDate->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    fDate->setCalendarPopup(true);
    fTime = new QTimeEdit(fPanDateTime);
    fTime->setDisplayFormat(QStringLiteral("hh:mm:ss"));
    fBtnDateTimeApply = new QPushButton(QStringLiteral("     Применить"), fPanDateTime);
    g->addWidget(new QLabel(QStringLiteral("Дата"), fPanDateTime), 0, 0);
    g->addWidget(fDate, 0, 1);
    g->addWidget(new QLabel(QStringLiteral("Время"), fPanDateTime), 1, 0);
    g->addWidget(fTime, 1, 1);
    g->addWidget(fBtnDateTimeApply, 2, 0, 1, 2);
    connect(fBtnDateTimeApply, &QPushButton::clicked, this, &TfrQ500Gw::DateTimeApply);
}

// A second toggle hides the panel. Otherwise it opens 4 px below the anchor with x clamped to fit
// the view: a view 800 wide, a panel 300 wide and an anchor at x 650 give x 500, and a panel wider
// than the view gets x 0.
void TfrQ500Gw::toggleUnder(QFrame *panel, QWidget *anchor) {
    if (panel->isVisible()) {
        panel->hide();
        return;
    }
    // Size is settled first so the clamp uses the panel's real width.
    panel->adjustSize();
    QPoint pos = anchor->mapTo(this, QPoint(0, anchor->height() + 4));
    pos.setX(std::clamp(pos.x(), 0, std::max(0, width() - panel->width())));
    panel->move(pos);
    panel->raise();
    panel->show();
}

// --- drawing ------------------------------------------------------------------------------

void TfrQ500Gw::UpdateByDevice() {
    // Header values restart at "..." so nothing from the previous device remains.
    for (QLabel *l : {fLabAddr, fLabVer, fLabDate, fLabTime})
        l->setText(QStringLiteral("..."));
    fPanZoneHint->hide();
    // With no device the shared pages are unbound and the grid, relay rows and floating panels are
    // emptied or hidden.
    if (!fDevice) {
        refreshLink();
        releaseSharedPages();
        fRowByZone.fill(-1);
        fGrid->setRowCount(0);
        for (TzRelayPanel *row : fRelayRows)
            row->hide();
        for (QFrame *f : {fPanZoneAdd, fPanRelayAdd, fPanDateTime})
            f->hide();
        return;
    }
    // Shared pages follow the new device before anything is drawn.
    bindSharedPages();
    fLabAddr->setText(QString::number(fDevice->DevAddr));
    drawHeader();
    // rebuildGrid keeps descriptions from existing rows, so the grid is emptied first to stop them
    // passing to this device.
    fGrid->setRowCount(0); // the descriptions belong to the device shown before
    // Link state is refreshed before the zones are drawn so that drawZone knows whether the device
    // is lost.
    refreshLink();
    rebuildGrid();
    drawRelays();
    if (fConfig)
        if (TzQ500Gw200AltObject *s = fQ500->State200(fDevice)) fConfig->Update(&s->DevConfig);
    if (fWeb) fWeb->Update(WebTargetsOf(fDevice));
    // Sets the enabled controls now rather than at the next tick.
    InterfaceTimerTick();
}

// fPagesDevice remembers the bound device so releaseSharedPages unbinds that one, even after
// fDevice has moved on.
void TfrQ500Gw::bindSharedPages() {
    if (fEvents) fEvents->Bind(fDevice, fPageWidgets[pgEvents]);
    if (fConfig) fConfig->Bind(fDevice, fPageWidgets[pgConfig]);
    if (fWeb) fWeb->Bind(fDevice, fPageWidgets[pgWeb]);
    if (fCharts) fCharts->Bind(fDevice, fPageWidgets[pgCharts]);
    fPagesDevice = fDevice;
}

void TfrQ500Gw::releaseSharedPages() {
    if (!fPagesDevice) return;
    if (fEvents) fEvents->Unbind(fPagesDevice);
    if (fConfig) fConfig->Unbind(fPagesDevice);
    if (fWeb) fWeb->Unbind(fPagesDevice);
    if (fCharts) fCharts->Unbind(fPagesDevice);
    fPagesDevice = nullptr;
}

void TfrQ500Gw::drawHeader() {
    const TzQ500GwState *s = fQ500->State(fDevice);
    // Without a reported version the label shows "...", as it does without a state for date and
    // time.
    fLabVer->setText(fDevice->DevVersionStr.isEmpty() ? QStringLiteral("...") : fDevice->DevVersionStr);
    fLabDate->setText(s ? s->DateText : QStringLiteral("..."));
    fLabTime->setText(s ? s->TimeText : QStringLiteral("..."));
}

// One row per chosen zone, ascending. The descriptions typed into the rows are kept for
// the zones that stay.
void TfrQ500Gw::rebuildGrid() {
    // Descriptions are keyed by zone number, read from the zone column's text.
    QHash<int, QString> notes;
    for (int r = 0; r < fGrid->rowCount(); ++r)
        if (QTableWidgetItem *z = fGrid->item(r, colZone))
            if (QTableWidgetItem *n = fGrid->item(r, colDescription))
                notes.insert(z->text().toInt(), n->text());
    const QList<int> zones = TzQ500GwController::Zones(fDevice);
    fRowByZone.fill(-1);
    // Repainting is held off until all rows are filled.
    fGrid->setUpdatesEnabled(false);
    fGrid->setRowCount(int(zones.size()));
    for (int row = 0; row < zones.size(); ++row) {
        const int z = zones[row];
        // Zone numbers start at 1, so zone z is found at fRowByZone[z - 1].
        fRowByZone[size_t(z - 1)] = row;
        fGrid->setItem(row, colZone, cell(QString::number(z)));
        // Value and status cells start empty; drawZone fills them.
        for (int c = colValue; c <= colStatus2; ++c)
            fGrid->setItem(row, c, cell(QString()));
        // A zone new to the grid gets an empty description, since a missing key yields an empty
        // string.
        fGrid->setItem(row, colDescription, cell(notes.value(z), true));
        drawZone(z);
    }
    fGrid->setUpdatesEnabled(true);
}

void TfrQ500Gw::drawZone(int zone) {
    const TzQ500GwState *s = fQ500->State(fDevice);
    // A zone outside 1..size, or whose row is missing or past the end of the grid, is left
    // undrawn.
    const int row = zone >= 1 && zone <= int(fRowByZone.size()) ? fRowByZone[size_t(zone - 1)] : -1;
    if (!s || row < 0 || row >= fGrid->rowCount()) return;
    const TzAnalogInParams &a = s->AINs[size_t(zone - 1)];
    // A lost device's zones read as its reads end, at once, not from its next cycle on; the
    // state keeps what was decoded.
    fGrid->item(row, colValue)->setText(fLost ? ZoneTimeoutText() : a.ValueText);
    fGrid->item(row, colStatus1)->setText(fLost ? ZoneTimeoutText() : a.Status1Text);
    // Status 2 is blanked rather than given the time-out text.
    fGrid->item(row, colStatus2)->setText(fLost ? QString() : a.Status2Text);
}

void TfrQ500Gw::refreshLink() {
    // Only a change in link state dims or redraws anything.
    const bool lost = fLinkMark->Refresh(fDevice);
    if (lost == fLost) return;
    fLost = lost;
    // Date, time and the whole relay list are dimmed while the link is lost.
    for (QWidget *w : {static_cast<QWidget *>(fLabDate), static_cast<QWidget *>(fLabTime),
                       static_cast<QWidget *>(fRelayList)})
        SetOpacity(w, lost ? StaleOpacity : 1.0);
    // Each zone with a row is redrawn so its cells switch to or from the time-out text.
    for (int z = 1; z <= int(fRowByZone.size()); ++z)
        if (fRowByZone[size_t(z - 1)] >= 0) drawZone(z);
}

void TfrQ500Gw::drawRelays() {
    const TzQ500GwState *s = fQ500->State(fDevice);
    // Relay numbers from the controller start at 1, so relay r marks used[r - 1].
    std::array<bool, RelayCount> used{};
    for (int r : TzQ500GwController::Relays(fDevice))
        used[size_t(r - 1)] = true;
    for (int r = 1; r <= RelayCount; ++r) {
        TzRelayPanel *row = fRelayRows[size_t(r - 1)];
        // Without a state every row is hidden.
        row->setVisible(s && used[size_t(r - 1)]);
        if (!s || !used[size_t(r - 1)]) continue;
        row->SetStatus(s->RelayStatus[size_t(r - 1)]);
        row->SetDescription(TzQ500GwController::RelayDescription(fDevice, r));
        // The row's delete button follows the delete mode.
        row->BtnDel()->setVisible(fBtnRelayRemove->isChecked());
    }
}

// Each controller signal carries its device; signals about any device but the shown one are
// ignored.
void TfrQ500Gw::zonesChanged(TzDevice *device) {
    if (device == fDevice) rebuildGrid();
}

void TfrQ500Gw::zoneUpdated(TzDevice *device, int zone) {
    if (device == fDevice) drawZone(zone);
}

void TfrQ500Gw::relaysChanged(TzDevice *device) {
    if (device == fDevice) drawRelays();
}

void TfrQ500Gw::headerChanged(TzDevice *device) {
    if (device == fDevice) drawHeader();
}

// Ignored when no configuration page exists.
void TfrQ500Gw::configChanged(TzDevice *device) {
    if (device != fDevice || !fConfig) return;
    if (TzQ500Gw200AltObject *s = fQ500->State200(device)) fConfig->Update(&s->DevConfig);
}

// The button the glow is on, or nullptr before the first ShowPage.
QWidget *TfrQ500Gw::GlowingButton() const {
    for (QPushButton *b : fPageButtons)
        if (b && b->graphicsEffect() == fGlow) return b;
    return nullptr;
}

// --- operator actions ---------------------------------------------------------------------

void TfrQ500Gw::ShowPage(Page page) {
    // A page whose button was skipped (config or web without a profile) is not shown.
    QPushButton *b = fPageButtons[size_t(page)];
    if (!b) return;
    b->setChecked(true);
    b->setGraphicsEffect(fGlow);
    // The view is repainted because the glow spreads beyond the button it leaves.
    update(); // the glow reaches beyond the button it left
    fPages->setCurrentWidget(fPageWidgets[size_t(page)]);
}

// Returns false without a device, or, with the memo blinking red, when the controller rejects the
// list; on success the panel closes and the project saves at once.
bool TfrQ500Gw::ZoneAddApply() {
    if (!fDevice) return false;
    if (!fQ500->AddZones(fDevice, fMemoZoneAdd->toPlainText())) {
        TzBlinker::BlinkRed(fMemoZoneAdd);
        return false;
    }
    fPanZoneAdd->hide();
    save();
    return true;
}

bool TfrQ500Gw::RelayAddApply() {
    if (!fDevice) return false;
    if (!fQ500->AddRelays(fDevice, fMemoRelayAdd->toPlainText())) {
        TzBlinker::BlinkRed(fMemoRelayAdd);
        return false;
    }
    fPanRelayAdd->hide();
    save();
    return true;
}

// -1 when nothing is selected or the current row's zone text is not a number.
int TfrQ500Gw::selectedZone() const {
    if (!fGrid->selectionModel()->hasSelection()) return -1;
    const int row = fGrid->currentRow();
    const QTableWidgetItem *z = row >= 0 && row < fGrid->rowCount() ? fGrid->item(row, colZone) : nullptr;
    bool ok = false;
    const int zone = z ? z->text().toInt(&ok) : 0;
    return ok ? zone : -1;
}

void TfrQ500Gw::ZoneRemoveClick() {
    const int zone = selectedZone();
    if (zone > 0 && fQ500->RemoveZone(fDevice, zone)) save();
}

void TfrQ500Gw::RemoveAllZones() {
    if (fQ500->RemoveAllZones(fDevice)) save();
}

void TfrQ500Gw::ZoneSecurityClick(bool arm) {
    const int zone = selectedZone();
    // Arming is sent to the device only and does not save the project.
    if (zone > 0) fQ500->ArmZone(fDevice, zone, arm);
}

// setChecked keeps the button in step when the mode is changed from code, such as the interface
// tick turning it off.
void TfrQ500Gw::SetDeleteMode(bool on) {
    fBtnRelayRemove->setChecked(on);
    for (TzRelayPanel *row : fRelayRows)
        row->BtnDel()->setVisible(on);
}

void TfrQ500Gw::RelayDeleteClick(int relay) {
    if (fQ500->RemoveRelay(fDevice, relay)) save();
}

void TfrQ500Gw::RemoveAllRelays() {
    if (fQ500->RemoveAllRelays(fDevice)) save();
}

void TfrQ500Gw::RelayPictureClick(int relay) {
    fQ500->ToggleRelay(fDevice, relay);
}

void TfrQ500Gw::RelayDescriptionEdited(int relay, const QString &text) {
    // Saving waits for a pause in typing.
    if (fQ500->SetRelayDescription(fDevice, relay, text)) fSaveProjectTimer.start();
}

void TfrQ500Gw::ToggleDateTimePanel() {
    // Before the panel is toggled, the fields are set to the local time of now.
    const QDateTime now = QDateTime::currentDateTime();
    fDate->setDate(now.date());
    fTime->setTime(now.time());
    toggleUnder(fPanDateTime, fBtnClock);
}

void TfrQ500Gw::DateTimeApply() {
    // The panel stays open when the controller refuses the time.
    if (fDevice && fQ500->SetClock(fDevice, fDate->date(), fTime->time())) fPanDateTime->hide();
}

// Shows a hint only over the value column with a value error, or the first status column with a
// status error, for a zone inside the state's range; anywhere else the hint is hidden.
void TfrQ500Gw::ZoneHintAt(const QPoint &viewportPos) {
    const TzQ500GwState *s = fQ500->State(fDevice);
    const QModelIndex index = fGrid->indexAt(viewportPos);
    const QTableWidgetItem *z = index.isValid() ? fGrid->item(index.row(), colZone) : nullptr;
    const int zone = z ? z->text().toInt() : 0;
    QString text;
    if (s && zone >= 1 && zone <= int(s->AINs.size())) {
        const TzAnalogInParams &a = s->AINs[size_t(zone - 1)];
        if (index.column() == colValue && a.ValueError)
            text = a.ValueErrorStr;
        else if (index.column() == colStatus1 && a.StatusError)
            text = a.StatusErrorStr;
    }
    if (text.isEmpty()) {
        fPanZoneHint->hide();
        return;
    }
    fLabZoneHint->setText(text);
    fPanZoneHint->adjustSize();
    // The hint sits 10 px right of and below the pointer, in view coordinates.
    fPanZoneHint->move(fGrid->viewport()->mapTo(this, viewportPos) + QPoint(10, 10));
    fPanZoneHint->raise();
    fPanZoneHint->show();
}

void TfrQ500Gw::InterfaceTimerTick() {
    if (!fDevice) return;
    refreshLink();
    // Lists are edited while the device is off or the project is being configured; a line that
    // failed to start in a polling project does not make them editable. Without a project
    // state (no project page) the device's line decides, as the controller's own rule does.
    const bool editing = fRegistry.ProjectConfiguring ? !fDevice->Enabled() || fRegistry.ProjectConfiguring()
                                                      : TzQ500GwController::IsEditing(fDevice);
    // List editing controls are enabled only while editing; arm, disarm and clock apply only while
    // not.
    for (QWidget *w : std::initializer_list<QWidget *>{fBtnZoneAdd, fBtnZoneRemove, fBtnZoneRemoveMenu,
                                                       fBtnRelayAdd, fBtnRelayRemove, fBtnRelayRemoveMenu})
        w->setEnabled(editing);
    for (QWidget *w : std::initializer_list<QWidget *>{fBtnArm, fBtnDisarm, fBtnDateTimeApply})
        w->setEnabled(!editing);
    // When editing is not allowed, the add panels close and delete mode is switched off.
    if (!editing) {
        fPanZoneAdd->hide();
        fPanRelayAdd->hide();
        // Removal is refused while the device is polled.
        if (fBtnRelayRemove->isChecked()) SetDeleteMode(false);
    }
}

void TfrQ500Gw::save() {
    if (fRegistry.SaveProject) fRegistry.SaveProject();
}

// Ticks once at once, then runs the timer only while the view is visible; hideEvent stops it.
void TfrQ500Gw::showEvent(QShowEvent *event) {
    TzDeviceView::showEvent(event);
    InterfaceTimerTick();
    fInterfaceTimer.start();
}

void TfrQ500Gw::hideEvent(QHideEvent *event) {
    fInterfaceTimer.stop();
    TzDeviceView::hideEvent(event);
}

// Moves over the grid viewport update the zone hint and leaving hides it; every event is then
// passed on to the base class.
bool TfrQ500Gw::eventFilter(QObject *watched, QEvent *event) {
    if (watched == fGrid->viewport()) {
        if (QMouseEvent *m = AsMouseEvent(event); m && event->type() == QEvent::MouseMove)
            ZoneHintAt(m->position().toPoint());
        else if (event->type() == QEvent::Leave)
            fPanZoneHint->hide();
    }
    return TzDeviceView::eventFilter(watched, event);
}
