/*
 * Builds the sensor configuration page: an entry panel for a new pack's API key and eight field
 * texts, a red note label, and a read-only table of packs fed from the collector. The constructor
 * wires the add button and Enter in any edit to AddFieldBlock, and wires the collector's
 * PacksChanged to LoadConfig. The add and remove handlers only change the collector and let that
 * signal refill the table. Uncollected (kept) packs get greyed rows carrying their index in
 * KeptPacks, which the remove action uses; collected rows are removed by key.
 */
#include "gui/sensors/TfrSensorConfig.h"

#include "core/sensors/TzSensorCollector.h"
#include "gui/widgets/TzBlinker.h"
#include "gui/widgets/TzConfirm.h"
#include "gui/widgets/TzEditTools.h"
#include "gui/widgets/TzTheme.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

TfrSensorConfig::TfrSensorConfig(TzSensorCollector &collector, QWidget *parent)
    : QWidget(parent), fCollector(collector) {
    setObjectName(QStringLiteral("TfrSensorConfig"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    // The entry panel, in the panel and header colours of the theme.
    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("panSensorAdd"));
    panel->setStyleSheet(QStringLiteral("#panSensorAdd { background: %1; border-radius: 4px; }")
                             .arg(QColor(ThemePanelColor).name()));
    auto *pl = new QVBoxLayout(panel);
    pl->setContentsMargins(0, 0, 0, 8);
    auto *title = new QLabel(QStringLiteral("Добавление блока входов/выходов"), panel);
    title->setObjectName(QStringLiteral("labSensorAddTitle"));
    title->setStyleSheet(QStringLiteral("background: %1; padding: 4px 8px; font-weight: bold;")
                             .arg(QColor(ThemeHeaderColor).name()));
    pl->addWidget(title);
    auto *form = new QGridLayout;
    form->setContentsMargins(8, 4, 8, 0);
    fApiKey = new QLineEdit(panel);
    fApiKey->setObjectName(QStringLiteral("txtApiKey"));
    fApiKey->setPlaceholderText(QStringLiteral("16 латинских букв и цифр"));
    form->addWidget(CaptionLabel(QStringLiteral("API ключ"), panel), 0, 0);
    form->addWidget(fApiKey, 0, 1, 1, 3);
    // Eight edits sit two per row below the key row: edit i goes to row 1 + (i-1)/2, its caption
    // in column (i-1)%2*2 and the edit one column right. For example, Field 3 takes row 2, columns
    // 0 and 1, and Field 4 takes row 2, columns 2 and 3.
    for (int i = 1; i <= 8; ++i) {
        auto *e = new QLineEdit(panel);
        e->setObjectName(QStringLiteral("txtField_%1").arg(i));
        e->setMaxLength(FieldMaxLength);
        e->setPlaceholderText(i == 1   ? QStringLiteral("com3, addr_5, ain_2")
                              : i == 2 ? QStringLiteral("e192.168.1.10:4001, addr_17, dout_1")
                                       : QString());
        fFields[size_t(i - 1)] = e;
        const int row = 1 + (i - 1) / 2, col = (i - 1) % 2 * 2;
        form->addWidget(CaptionLabel(QStringLiteral("Field %1").arg(i), panel), row, col);
        form->addWidget(e, row, col + 1);
        // Enter in any field edit tries the add, as the button does.
        connect(e, &QLineEdit::returnPressed, this, &TfrSensorConfig::AddFieldBlock);
    }
    // Only the edit columns (1 and 3) take spare width; the caption columns stay as wide as their
    // text.
    form->setColumnStretch(1, 1);
    form->setColumnStretch(3, 1);
    pl->addLayout(form);
    fBtnAdd = new QPushButton(QStringLiteral("Добавить"), panel);
    fBtnAdd->setObjectName(QStringLiteral("btnBlockAdd"));
    auto *bl = new QHBoxLayout;
    bl->setContentsMargins(8, 0, 8, 0);
    bl->addStretch(1);
    bl->addWidget(fBtnAdd);
    pl->addLayout(bl);
    outer->addWidget(panel);

    fNote = new QLabel(this);
    fNote->setObjectName(QStringLiteral("labConfigNote"));
    fNote->setWordWrap(true);
    fNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fNote->setStyleSheet(QStringLiteral("color: #d04040;"));
    // Stays hidden until a refused add or a load with problems gives it text.
    fNote->hide();
    outer->addWidget(fNote);

    // Ten columns: the key in column 0, fields 1..8 in columns 1..8, and the note in NoteColumn.
    fGrid = new QTableWidget(0, NoteColumn + 1, this);
    fGrid->setObjectName(QStringLiteral("Grid"));
    QStringList headers{QStringLiteral("API Key")};
    for (int i = 1; i <= 8; ++i)
        headers << QStringLiteral("Field %1").arg(i);
    headers << QStringLiteral("Примечание");
    fGrid->setHorizontalHeaderLabels(headers);
    fGrid->verticalHeader()->hide();
    fGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    fGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    // Read-only: rows change only through the entry panel, the menu and LoadConfig.
    fGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fGrid->setContextMenuPolicy(Qt::CustomContextMenu);
    outer->addWidget(fGrid, 1);

    fMenu = new QMenu(this);
    fMenu->addAction(QStringLiteral("Удалить строку"), this, &TfrSensorConfig::miRemoveOneClick);
    fMenu->addSeparator();
    QMenu *clear = fMenu->addMenu(QStringLiteral("Очистить"));
    clear->addAction(QStringLiteral("Удалить всё"), this, [this] {
        if (ConfirmRemoval(this, QStringLiteral("Удалить все блоки входов/выходов?"),
                           QStringLiteral("Записанные значения остаются в базе данных.")))
            miRemoveAllClick();
    });
    // A right click on a row selects it before the menu opens; a click on empty space keeps the
    // earlier selection.
    connect(fGrid, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        if (QTableWidgetItem *item = fGrid->itemAt(pos)) fGrid->selectRow(item->row());
        fMenu->popup(fGrid->viewport()->mapToGlobal(pos));
    });
    connect(fBtnAdd, &QPushButton::clicked, this, &TfrSensorConfig::AddFieldBlock);
    connect(fApiKey, &QLineEdit::returnPressed, this, &TfrSensorConfig::AddFieldBlock);
    connect(&fCollector, &TzSensorCollector::PacksChanged, this, &TfrSensorConfig::LoadConfig);
    // Fills the table once for the packs the collector already holds; later fills come from
    // PacksChanged.
    LoadConfig();
}

bool TfrSensorConfig::AddFieldBlock() {
    // The checks run in order, and each failure returns false with nothing added: key format, then
    // a key already in the table, then every field, then the collector's bound.
    const QString key = fApiKey->text().trimmed();
    if (!TzSensorPack::IsValidApiKey(key)) {
        TzBlinker::BlinkRed(fApiKey);
        return false;
    }
    // RowOfKey scans every row, greyed kept rows included, so a key found only among uncollected
    // packs is refused too.
    if (const int row = RowOfKey(key); row >= 0) {
        fGrid->selectRow(row);
        fGrid->scrollToItem(fGrid->item(row, 0));
        TzBlinker::BlinkControl(fGrid, BlinkAttention, 3);
        return false;
    }
    QStringList texts;
    bool ok = true;
    // Every edit is parsed rather than stopping at the first bad one, so all bad fields blink
    // together; texts keeps all eight in order for AddSensorPack.
    for (QLineEdit *e : fFields) {
        texts << e->text();
        if (!TzSensor::TryParseField(e->text())) {
            TzBlinker::BlinkRed(e);
            ok = false;
        }
    }
    if (!ok) return false;
    // At MaxPacks packs or more the add is refused here with a note, before the collector is
    // asked.
    if (int(fCollector.PackList().size()) >= TzSensorCollector::MaxPacks) {
        fNote->setText(QStringLiteral("Блок не добавлен: собирается не более %1 блоков.")
                           .arg(TzSensorCollector::MaxPacks));
        fNote->show();
        TzBlinker::BlinkRed(fBtnAdd);
        return false;
    }
    // A refusal from the collector shows nothing further here.
    if (!fCollector.AddSensorPack(key, texts)) return false;
    // The collector's change has refilled the table.
    fGrid->scrollToBottom();
    // The key edit keeps its text.
    for (QLineEdit *e : fFields)
        e->clear();
    return true;
}

void TfrSensorConfig::miRemoveOneClick() {
    const int row = fGrid->currentRow();
    // Nothing happens without a current row or when that row lacks its key item.
    if (row < 0 || !fGrid->item(row, 0)) return;
    // A kept pack carries its index; a collected one is found by its key.
    const QVariant kept = fGrid->item(row, 0)->data(Qt::UserRole);
    if (kept.isValid())
        fCollector.RemoveKeptPack(size_t(kept.toULongLong()));
    else
        fCollector.RemoveSensorPack(fGrid->item(row, 0)->text());
}

void TfrSensorConfig::miRemoveAllClick() {
    // The confirmation is asked by the menu's lambda, not here.
    fCollector.RemoveAllPacks();
}

void TfrSensorConfig::LoadConfig() {
    // Rows are rebuilt from scratch each time, so the selection and scroll position are lost.
    fGrid->setRowCount(0);
    const auto addRow = [this](const QString &key, const std::array<QString, TzSensorPack::SlotCount> &fields,
                               const QString &note) {
        const int row = fGrid->rowCount();
        fGrid->insertRow(row);
        fGrid->setItem(row, 0, new QTableWidgetItem(key));
        for (int i = 1; i <= TzSensorPack::SlotCount; ++i)
            fGrid->setItem(row, i, new QTableWidgetItem(fields[size_t(i - 1)]));
        fGrid->setItem(row, NoteColumn, new QTableWidgetItem(note));
        return row;
    };
    // In file order: the kept packs where they stand among the collected ones.
    const auto &packs = fCollector.PackList();
    const auto &kept = fCollector.KeptPacks();
    size_t k = 0;
    int beyondBound = 0;
    // Before collected pack i come the kept packs whose Before is at most i; the extra pass at i
    // == packs.size() adds the rest. Example: collected A, B and kept k0 (Before 0), k1 (Before
    // 2), k2 (Before 5) give rows k0, A, B, k1, k2.
    for (size_t i = 0; i <= packs.size(); ++i) {
        for (; k < kept.size() && (kept[k].Before <= i || i == packs.size()); ++k) {
            // Packs beyond the bound may be many thousands: the note above counts them all.
            if (kept[k].Reason == TzSensorCollector::krTooMany && ++beyondBound > MaxRowsBeyondBound)
                continue;
            const int row =
                addRow(kept[k].ApiKey, kept[k].Fields, TzSensorCollector::KeptReasonText(kept[k].Reason));
            // The kept row's index into KeptPacks, read back by miRemoveOneClick; collected rows
            // leave this role unset.
            fGrid->item(row, 0)->setData(Qt::UserRole, quint64(k));
            for (int c = 0; c < fGrid->columnCount(); ++c) {
                fGrid->item(row, c)->setForeground(Qt::gray);
                fGrid->item(row, c)->setToolTip(TzSensorCollector::KeptReasonText(kept[k].Reason));
            }
        }
        // The final pass only adds the remaining kept packs; no collected pack has this index.
        if (i == packs.size()) break;
        std::array<QString, TzSensorPack::SlotCount> fields;
        for (int s = 1; s <= TzSensorPack::SlotCount; ++s)
            fields[size_t(s - 1)] = packs[i]->Slot(s).ToString();
        addRow(packs[i]->ApiKey, fields, QString());
    }
    const QStringList problems = fCollector.ConfigProblems();
    // Replaces whatever a refused add left in the note; an empty problem list hides it.
    fNote->setText(problems.isEmpty() ? QString()
                                      : QStringLiteral("Конфигурация датчиков загружена не полностью:\n") +
                                            problems.join(u'\n'));
    fNote->setVisible(!problems.isEmpty());
    // Column widths follow the new content on each refill.
    gridColsResize();
}

int TfrSensorConfig::RowOfKey(const QString &key) const {
    for (int r = 0; r < fGrid->rowCount(); ++r)
        if (fGrid->item(r, 0) && fGrid->item(r, 0)->text() == key) return r;
    return -1;
}

// Every column as wide as its widest text, plus a margin.
void TfrSensorConfig::gridColsResize() {
    fGrid->resizeColumnsToContents();
    for (int c = 0; c < fGrid->columnCount(); ++c)
        fGrid->setColumnWidth(c, fGrid->columnWidth(c) + 15);
}
