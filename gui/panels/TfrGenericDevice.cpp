/*
 * Shows one device as a title, a lost-link mark, an address line, a summary and a read-only tag
 * table. UpdateByDevice rebuilds the row order and the name and register cells whenever the device
 * changes. RefreshValues then rewrites only the value and quality cells and the summary, and the
 * timer repeats it every RefreshMs while the view is shown. fRows maps each table row to an index
 * in the device's tag list, and RefreshValues rebuilds everything when the tag count no longer
 * matches it.
 */
#include "gui/panels/TfrGenericDevice.h"

#include "core/engine/TzLine.h"
#include "core/model/TzDevice.h"
#include "core/project/TzProjectEditor.h"
#include "gui/panels/TzLinkMark.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Text colour for a quality: good and waiting each have their own, and every other value,
// including decode errors, no link and unknown codes, falls to the third colour.
QColor qualityColour(int quality) {
    switch (quality) {
    case tqGood:
        return QColor(0x5C, 0xD6, 0x5C);
    case tqWaiting:
        return QColor(0x8F, 0xA6, 0xBC);
    default:
        return QColor(0xFF, 0x7A, 0x6E);
    }
}

// Writes a cell, creating it on first use as selectable but not editable. Text and colour are set
// only when they differ, so the 500 ms refresh leaves unchanged cells untouched; an invalid fg,
// the default, keeps the cell's current colour.
void setCell(QTableWidget *t, int row, int col, const QString &text, const QColor &fg = QColor()) {
    QTableWidgetItem *item = t->item(row, col);
    if (!item) {
        item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        t->setItem(row, col, item);
    }
    if (item->text() != text) item->setText(text);
    if (fg.isValid() && item->foreground().color() != fg) item->setForeground(fg);
}

} // namespace

TfrGenericDevice::TfrGenericDevice(TzDeviceController *controller, QWidget *parent)
    : TzDeviceView(controller, parent) {
    setObjectName(QStringLiteral("TfrGenericDevice"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(4);
    fTitle = new QLabel(this);
    fTitle->setStyleSheet(QStringLiteral("font-size: 15pt; font-weight: bold; color: #FFFFFF;"));
    fSubtitle = new QLabel(this);
    fSubtitle->setProperty("caption", true);
    fSummary = new QLabel(this);
    fSummary->setProperty("hint", true);
    fLinkMark = new TzLinkMark(this);
    layout->addWidget(fTitle);
    layout->addWidget(fLinkMark, 0, Qt::AlignLeft);
    layout->addWidget(fSubtitle);
    layout->addWidget(fSummary);

    fTable = new QTableWidget(0, ColumnCount, this);
    fTable->setHorizontalHeaderLabels({QStringLiteral("Название"), QStringLiteral("Регистр"),
                                       QStringLiteral("Значение"), QStringLiteral("Качество")});
    fTable->verticalHeader()->hide();
    fTable->verticalHeader()->setDefaultSectionSize(22);
    fTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    fTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fTable->setAlternatingRowColors(true);
    fTable->setWordWrap(false);
    QHeaderView *h = fTable->horizontalHeader();
    // Only the name column stretches; the other three keep the widths set below and can be
    // dragged.
    h->setSectionResizeMode(colName, QHeaderView::Stretch);
    h->setSectionResizeMode(colReg, QHeaderView::Interactive);
    h->setSectionResizeMode(colValue, QHeaderView::Interactive);
    h->setSectionResizeMode(colQuality, QHeaderView::Interactive);
    fTable->setColumnWidth(colReg, 135);
    fTable->setColumnWidth(colValue, 150);
    fTable->setColumnWidth(colQuality, 150);
    layout->addWidget(fTable, 1);

    // The timer is only configured here; showEvent starts it and hideEvent stops it.
    fTimer.setInterval(RefreshMs);
    connect(&fTimer, &QTimer::timeout, this, &TfrGenericDevice::RefreshValues);
}

// Known qualities get a number and a word; any other value is shown as its bare number.
QString TfrGenericDevice::QualityText(int quality) {
    switch (quality) {
    case tqGood:
        return QStringLiteral("192 норма");
    case tqWaiting:
        return QStringLiteral("32 ожидание");
    case tqDecodeError:
        return QStringLiteral("16 ошибка данных");
    case tqBad:
        return QStringLiteral("0 нет связи");
    default:
        return QString::number(quality);
    }
}

// The first matching case wins: a Modbus error with a code text, then waiting, then raw data with
// no text of its own, then a timeout, and last the tag's text or, when that is empty, its
// formatted value. Example: 10 data bytes starting 01 AB with no ValueStr show their first eight
// bytes as "01 AB …" in upper-case hex, followed by " …".
QString TfrGenericDevice::ValueText(const TzTag &tag) {
    if (tag.ModbusError && !tag.ModbusErrorCodeStr().isEmpty()) return tag.ModbusErrorCodeStr();
    if (tag.Quality() == tqWaiting) return QStringLiteral("—");
    if (!tag.Data().isEmpty() && tag.ValueStr.isEmpty()) {
        // A raw register block: its first bytes in hex.
        const QByteArray head = tag.Data().left(8);
        return QString::fromLatin1(head.toHex(' ').toUpper()) +
               (tag.Data().size() > 8 ? QStringLiteral(" …") : QString());
    }
    if (tag.TimeoutError && tag.ValueStr.isEmpty()) return QStringLiteral("нет ответа");
    return tag.ValueStr.isEmpty() ? FormatTagValue(tag.Value()) : tag.ValueStr;
}

void TfrGenericDevice::UpdateByDevice() {
    fTable->setRowCount(0);
    fRows.clear();
    // With no device every label is emptied and the mark hidden, and the table is left with no
    // rows.
    if (!fDevice) {
        fLinkMark->Refresh(nullptr);
        fTitle->clear();
        fSubtitle->clear();
        fSummary->clear();
        return;
    }
    fTitle->setText(fDevice->DevName);
    const auto *line = dynamic_cast<const TzLine *>(fDevice->Line);
    fSubtitle->setText(QStringLiteral("Адрес Modbus: %1   ·   %2")
                           .arg(fDevice->DevAddr)
                           .arg(line ? TzProjectEditor::LineNodeText(*line) : QString()));
    // The polled tags first: they are the ones whose values move.
    fRows.clear();
    const auto &tags = fDevice->TagList();
    // Two passes keep the tag list's own order inside each group: regular readable tags first,
    // then the rest. Example: tags 0..3 where only tag 2 is polled give rows 2, 0, 1, 3.
    for (size_t i = 0; i < tags.size(); ++i)
        if (tags[i]->Regular && tags[i]->CanRead()) fRows.push_back(i);
    for (size_t i = 0; i < tags.size(); ++i)
        if (!(tags[i]->Regular && tags[i]->CanRead())) fRows.push_back(i);
    fTable->setRowCount(int(fRows.size()));
    for (int row = 0; row < int(fRows.size()); ++row) {
        const TzTag &t = *tags[fRows[size_t(row)]];
        setCell(fTable, row, colName, t.OPCName());
        // Register as decimal and four-digit upper-case hex: register 300 shows as "300 (0x012C)";
        // wider values keep all their digits.
        setCell(fTable, row, colReg,
                QStringLiteral("%1 (0x%2)")
                    .arg(t.Reg())
                    .arg(QString::number(t.Reg(), 16).rightJustified(4, u'0').toUpper()));
    }
    // Fills the value and quality columns at once instead of waiting for the next tick.
    RefreshValues();
}

void TfrGenericDevice::RefreshValues() {
    if (!fDevice) return;
    const auto &tags = fDevice->TagList();
    // A tag count that changed since the last rebuild means fRows is out of date; the rebuild ends
    // by calling back here with matching sizes.
    if (fRows.size() != tags.size()) {
        UpdateByDevice();
        return;
    }
    // The values a lost device answered last are drawn stale.
    const bool lost = fLinkMark->Refresh(fDevice);
    int good = 0, polled = 0;
    for (int row = 0; row < int(fRows.size()); ++row) {
        const TzTag &t = *tags[fRows[size_t(row)]];
        // polled counts regular readable tags; good counts tags of good quality, whether polled or
        // not.
        if (t.Regular && t.CanRead()) ++polled;
        if (t.Quality() == tqGood) ++good;
        // A lost device draws both columns in the stale colour; otherwise a good value is white,
        // and every other value, like its quality cell, takes the quality colour.
        const QColor c = lost ? QColor(StaleTextColor) : qualityColour(t.Quality());
        setCell(fTable, row, colValue, ValueText(t),
                t.Quality() == tqGood && !lost ? QColor(0xFF, 0xFF, 0xFF) : c);
        setCell(fTable, row, colQuality, QualityText(t.Quality()), c);
    }
    const auto *line = dynamic_cast<const TzLine *>(fDevice->Line);
    // The first true case names the state: a disabled device, then a lost link, then whether the
    // line is connected.
    const QString state = !fDevice->Enabled() ? QStringLiteral("устройство отключено")
                          : lost              ? QStringLiteral("нет связи")
                          : line && line->Connected ? QStringLiteral("идёт опрос")
                                                    : QStringLiteral("опрос остановлен");
    fSummary->setText(QStringLiteral("Тегов: %1, опрашиваемых: %2, с хорошим качеством: %3   ·   %4")
                          .arg(tags.size())
                          .arg(polled)
                          .arg(good)
                          .arg(state));
}

// Redraws before starting the timer so a view shown again does not sit on old values until the
// first tick.
void TfrGenericDevice::showEvent(QShowEvent *event) {
    TzDeviceView::showEvent(event);
    RefreshValues();
    fTimer.start();
}

void TfrGenericDevice::hideEvent(QHideEvent *event) {
    // Stopping first means no tick redraws a hidden view.
    fTimer.stop();
    TzDeviceView::hideEvent(event);
}
