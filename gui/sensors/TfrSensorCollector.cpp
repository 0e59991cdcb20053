/*
 * Builds the sensor collector page and drives its statistics reads. The tree mirrors the
 * collector's packs, and fPacks holds one entry per top-level item in the same order, so a tree
 * index is a pack index. Refresh and both exports start one asynchronous read per pack through the
 * collector. Each callback is filtered by session and lands in rowsArrived, which gathers rows and
 * progress. When the last pack's read ends, readEnded reports the outcome. showPack then feeds the
 * current pack's rows to the table model or rebuilds the chart.
 */
#include "gui/sensors/TfrSensorCollector.h"

#include "core/sensors/TzSensorCollector.h"
#include "core/sensors/TzSensorExport.h"
#include "gui/sensors/TfrHistorianStatus.h"
#include "gui/sensors/TfrSensorConfig.h"
#include "gui/sensors/TzChartLine.h"

#include <QAbstractTableModel>
#include <QDateEdit>
#include <QDateTimeAxis>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QUuid>
#include <QValueAxis>
#include <QtCharts/QChartView>

// The rows of one pack as the statistics table shows them: the local time, then the eight
// values with two decimals ("." as separator; empty for NULL). The rows are not owned.
class TzSensorRowsModel : public QAbstractTableModel {
public:
    explicit TzSensorRowsModel(QObject *parent) : QAbstractTableModel(parent) {}
    // Only the pointer is kept, so the list must outlive the model or be swapped out first with
    // SetRows(nullptr); the reset makes the view drop its cached rows.
    void SetRows(const QList<TzSensPackRec> *rows) {
        beginResetModel();
        fRows = rows;
        endResetModel();
    }
    int rowCount(const QModelIndex &parent) const override {
        // A flat table: only the invisible root has rows.
        return parent.isValid() || !fRows ? 0 : int(fRows->size());
    }
    int columnCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : 9; }
    QVariant data(const QModelIndex &index, int role) const override {
        if (!fRows || role != Qt::DisplayRole) return {};
        const TzSensPackRec &r = fRows->at(index.row());
        if (index.column() == 0)
            return TzSensorDatabase::LocalTimeOf(r.UnixTime).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        // Column c shows field c-1: column 1 is Fields[0] and column 8 is Fields[7].
        const size_t f = size_t(index.column() - 1);
        return r.FieldNull[f] ? QString() : QString::number(double(r.Fields[f]), 'f', 2);
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
        // Section 3 is headed "Field 3", the field index plus one, the same names fillGraph gives
        // its series.
        return section == 0 ? QStringLiteral("Дата/Время") : QStringLiteral("Field %1").arg(section);
    }

private:
    const QList<TzSensPackRec> *fRows = nullptr;
};

TfrSensorCollector::TfrSensorCollector(TzSensorCollector &collector, QWidget *parent)
    : QWidget(parent), fCollector(collector) {
    setObjectName(QStringLiteral("TfrSensorCollector"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    fTabs = new QTabWidget(this);
    outer->addWidget(fTabs);
    outer->addWidget(new TfrHistorianStatus(this));
    fConfig = new TfrSensorConfig(collector, fTabs);
    fTabs->addTab(fConfig, QStringLiteral("Конфигурация"));

    auto *stats = new QWidget(fTabs);
    fTabs->addTab(stats, QStringLiteral("Статистика"));
    auto *sl = new QHBoxLayout(stats);
    auto *split = new QSplitter(Qt::Horizontal, stats);
    sl->addWidget(split);
    fTree = new QTreeWidget(split);
    fTree->setObjectName(QStringLiteral("TreeStats"));
    fTree->setHeaderHidden(true);
    fTree->setExpandsOnDoubleClick(false);
    split->addWidget(fTree);

    auto *right = new QWidget(split);
    auto *rl = new QVBoxLayout(right);
    rl->setContentsMargins(0, 0, 0, 0);
    auto *controls = new QGridLayout;
    // Both dates start at today, so the default period is the whole of the current day.
    const QDate today = QDate::currentDate();
    fDateStart = new QDateEdit(today, right);
    fTimeStart = new QTimeEdit(QTime(0, 0, 0), right);
    fDateStop = new QDateEdit(today, right);
    fTimeStop = new QTimeEdit(QTime(23, 59, 59), right);
    for (QDateEdit *d : {fDateStart, fDateStop}) {
        d->setCalendarPopup(true);
        d->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    }
    for (QTimeEdit *t : {fTimeStart, fTimeStop})
        t->setDisplayFormat(QStringLiteral("hh:mm:ss"));
    controls->addWidget(new QLabel(QStringLiteral("Начало периода"), right), 0, 0);
    controls->addWidget(fDateStart, 0, 1);
    controls->addWidget(fTimeStart, 0, 2);
    controls->addWidget(new QLabel(QStringLiteral("Конец периода"), right), 1, 0);
    controls->addWidget(fDateStop, 1, 1);
    controls->addWidget(fTimeStop, 1, 2);
    fRbTable = new QRadioButton(QStringLiteral("Таблица"), right);
    fRbGraph = new QRadioButton(QStringLiteral("Графики"), right);
    fRbTable->setChecked(true);
    controls->addWidget(fRbTable, 0, 3);
    controls->addWidget(fRbGraph, 1, 3);
    fBtnRefresh = new QPushButton(QStringLiteral("Обновить"), right);
    fBtnRefresh->setObjectName(QStringLiteral("btnStatsRefresh"));
    fBtnExport = new QPushButton(QStringLiteral("Экспорт"), right);
    fBtnExport->setObjectName(QStringLiteral("btnStatsExport"));
    fExportMenu = new QMenu(fBtnExport);
    fExportMenu->addAction(QStringLiteral("Экспорт в CSV"), this, &TfrSensorCollector::ExportCsv);
    fExportMenu->addAction(QStringLiteral("Экспорт в JSON"), this, &TfrSensorCollector::ExportJson);
    fBtnExport->setMenu(fExportMenu);
    controls->addWidget(fBtnRefresh, 0, 4);
    controls->addWidget(fBtnExport, 1, 4);
    fProgress = new QProgressBar(right);
    fProgress->setObjectName(QStringLiteral("pbReadTask"));
    fProgress->setTextVisible(false);
    fProgress->hide();
    controls->addWidget(fProgress, 0, 5);
    // The progress bar's column takes all spare width.
    controls->setColumnStretch(5, 1);
    rl->addLayout(controls);
    fStatus = new QLabel(right);
    fStatus->setWordWrap(true);
    fStatus->setProperty("hint", true);
    rl->addWidget(fStatus);

    fShow = new QStackedWidget(right);
    fGrid = new QTableView(fShow);
    fGrid->setObjectName(QStringLiteral("GridStats"));
    // The model is a child of the grid and is deleted with it.
    fModel = new TzSensorRowsModel(fGrid);
    fGrid->setModel(fModel);
    fGrid->verticalHeader()->hide();
    fGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    fGrid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    fGraph = new QChartView(fShow);
    fGraph->setObjectName(QStringLiteral("GraphStats"));
    fGraph->setRenderHint(QPainter::Antialiasing);
    fShow->addWidget(fGrid);
    fShow->addWidget(fGraph);
    rl->addWidget(fShow, 1);
    split->addWidget(right);
    split->setStretchFactor(1, 1);
    split->setSizes({360, 900});

    connect(fBtnRefresh, &QPushButton::clicked, this, &TfrSensorCollector::btnStatsRefreshClick);
    // toggled fires on both check and uncheck, so this one connection follows either radio button.
    connect(fRbGraph, &QRadioButton::toggled, this, &TfrSensorCollector::showPack);
    connect(fTree, &QTreeWidget::currentItemChanged, this, &TfrSensorCollector::showPack);
    // Double-click expansion is turned off above, so this handler alone decides: an expanded item
    // collapses by itself, and a collapsed one opens together with everything below it.
    connect(fTree, &QTreeWidget::itemDoubleClicked, this, [](QTreeWidgetItem *item) {
        if (item->isExpanded())
            item->setExpanded(false);
        else
            item->treeWidget()->expandRecursively(item->treeWidget()->indexFromItem(item));
    });
    // Each change of the packs rebuilds the tree and drops the rows read so far.
    connect(&fCollector, &TzSensorCollector::PacksChanged, this, &TfrSensorCollector::ReloadStatsTree);
    ReloadStatsTree();
}

TfrSensorCollector::~TfrSensorCollector() {
    // fPacks, whose lists the model points at, is destroyed before QWidget's destructor deletes
    // the model, so the model is detached first.
    fModel->SetRows(nullptr);
}

void TfrSensorCollector::ReloadStatsTree() {
    // The shown key is taken before the tree is cleared, so that the same pack can be selected
    // again.
    const QString shown = ShownKey();
    // Reads still running belong to packs dropped here; their rows match no session.
    fPending = 0;
    fProgress->hide();
    // The model is detached before fPacks is cleared, so it never points at a freed list.
    fModel->SetRows(nullptr);
    fTree->clear();
    fPacks.clear();
    QTreeWidgetItem *current = nullptr;
    for (const auto &p : fCollector.PackList()) {
        auto *item = new QTreeWidgetItem(fTree, {p->ApiKey});
        for (const TzSensor &s : p->SensorList)
            if (s.Enabled) new QTreeWidgetItem(item, {QStringLiteral("%1: %2").arg(s.ID).arg(s.ToString())});
        // Entries are pushed in the same order as the top-level items, which packOfItem and
        // ShownKey rely on.
        fPacks.push_back({QString(), p->ApiKey, {}});
        // Selects the pack shown before, and otherwise the first one. With packs A, B and C where
        // B was shown, B is selected; with no match, A is selected.
        if (p->ApiKey == shown || !current) current = item;
    }
    fTree->expandAll();
    if (current) fTree->setCurrentItem(current);
    // Also runs when there are no packs and no item becomes current, so the view still drops its
    // rows.
    showPack();
}

QDateTime TfrSensorCollector::PeriodStart() const {
    return QDateTime(fDateStart->date(), fTimeStart->time());
}

QDateTime TfrSensorCollector::PeriodStop() const {
    return QDateTime(fDateStop->date(), fTimeStop->time());
}

int TfrSensorCollector::packOfItem(QTreeWidgetItem *item) const {
    // Climbs from a sensor item to its pack item. A null item gives -1.
    while (item && item->parent())
        item = item->parent();
    return item ? fTree->indexOfTopLevelItem(item) : -1;
}

QString TfrSensorCollector::ShownKey() const {
    const int p = packOfItem(fTree->currentItem());
    // -1, or an index past fPacks, gives an empty key.
    return p >= 0 && size_t(p) < fPacks.size() ? fPacks[size_t(p)].ApiKey : QString();
}

QList<TzSensPackRec> TfrSensorCollector::RowsOf(const QString &key) const {
    // An unknown key, or a pack not yet read, gives an empty list.
    for (const TzApiObject &p : fPacks)
        if (p.ApiKey == key) return p.RowList;
    return {};
}

void TfrSensorCollector::btnStatsRefreshClick() {
    read(Purpose::Show);
}

void TfrSensorCollector::ExportCsv() {
    read(Purpose::Csv);
}

void TfrSensorCollector::ExportJson() {
    read(Purpose::Json);
}

// One read per pack; each gets a new session, so that rows of an older read of the same
// pack still arriving are ignored.
void TfrSensorCollector::read(Purpose purpose) {
    if (fPacks.empty()) {
        fStatus->setText(QStringLiteral("Нет блоков входов/выходов: добавьте их на вкладке «Конфигурация»."));
        return;
    }
    // Earlier reads are cancelled before the counters are reset. Any of their rows that still come
    // in carry an old session and are dropped by the check in the callback.
    fCollector.Database().CancelReads();
    fPending = int(fPacks.size());
    fRowsExpected = fRowsIn = 0;
    fExportRows.assign(fPacks.size(), {});
    fExportNotes.clear();
    // A range of 0..0 shows a busy bar until the first batch gives a row total.
    fProgress->setRange(0, 0);
    fProgress->show();
    fStatus->clear();
    // Only a refresh empties the shown rows. An export leaves the table as it was and gathers its
    // rows in fExportRows.
    if (purpose == Purpose::Show) {
        fModel->SetRows(nullptr);
        for (TzApiObject &p : fPacks)
            p.RowList.clear();
    }
    for (size_t i = 0; i < fPacks.size(); ++i) {
        fPacks[i].Session_ID = QUuid::createUuid().toString();
        fCollector.ReadRows(fPacks[i].ApiKey, fPacks[i].Session_ID, PeriodStart(), PeriodStop(),
                            [page = QPointer(this), i, purpose,
                             session = fPacks[i].Session_ID](const QList<TzSensPackRec> &rows, bool last) {
                                if (page && i < page->fPacks.size() && page->fPacks[i].Session_ID == session)
                                    page->rowsArrived(i, purpose, rows, last);
                            });
    }
}

void TfrSensorCollector::rowsArrived(size_t pack, Purpose purpose, const QList<TzSensPackRec> &rows,
                                     bool last) {
    // The first batch of each read (RecIndex 1) carries that read's total in RecCount, and the
    // totals add up across packs. For example, packs of 300 and 700 rows expect 1000.
    if (!rows.isEmpty() && rows.first().RecIndex == 1) fRowsExpected += rows.first().RecCount;
    fRowsIn += quint64(rows.size());
    if (fRowsExpected > 0) {
        fProgress->setRange(0, 1000);
        // The bar counts in thousandths: 250 rows in of 1000 expected gives a value of 250.
        fProgress->setValue(int(fRowsIn * 1000 / fRowsExpected));
    }
    if (purpose == Purpose::Show)
        fPacks[pack].RowList += rows;
    else
        fExportRows[pack] += rows;
    // This pack's read has more batches to come.
    if (!last) return;
    if (purpose != Purpose::Show) {
        const TzApiObject &p = fPacks[pack];
        const QString folder = fCollector.SensorsFolder();
        QString error;
        if (purpose == Purpose::Csv) {
            // With folder F and key K the file is F/csv/K.csv. MergeCsv reports in added how many
            // rows were new to the file.
            const QString file = folder + QStringLiteral("/csv/") + p.ApiKey + QStringLiteral(".csv");
            int added = 0;
            // Each pack adds one note: its count and file on success, the error text otherwise.
            fExportNotes
                << (TzSensorExport::MergeCsv(file, fExportRows[pack], added, error)
                        ? QStringLiteral("%1: новых строк %2 (%3)").arg(p.ApiKey).arg(added).arg(file)
                        : error);
        } else {
            const QString file = folder + QStringLiteral("/json/") + p.ApiKey + QStringLiteral(".json");
            fExportNotes << (TzSensorExport::WriteJson(file, fExportRows[pack], error)
                                 ? QStringLiteral("%1: строк %2 (%3)")
                                       .arg(p.ApiKey)
                                       .arg(fExportRows[pack].size())
                                       .arg(file)
                                 : error);
        }
        // A pack's rows are dropped as soon as they are written, not held until every pack ends.
        fExportRows[pack].clear();
    }
    // The read that ends last closes the whole refresh or export.
    if (--fPending == 0) readEnded();
}

void TfrSensorCollector::readEnded() {
    fProgress->hide();
    // No notes means a refresh: the status gives the total rows read and the shown pack is redrawn
    // with them. An export lists the note of each pack instead.
    if (fExportNotes.isEmpty()) {
        fStatus->setText(QStringLiteral("Прочитано строк: %1").arg(fRowsIn));
        showPack();
    } else {
        fStatus->setText(QStringLiteral("Экспорт. ") + fExportNotes.join(QStringLiteral("; ")));
    }
    emit ReadFinished();
}

void TfrSensorCollector::showPack() {
    const int p = packOfItem(fTree->currentItem());
    // -1, or an index past fPacks, leaves the table empty.
    const TzApiObject *pack = p >= 0 && size_t(p) < fPacks.size() ? &fPacks[size_t(p)] : nullptr;
    fModel->SetRows(pack ? &pack->RowList : nullptr);
    fShow->setCurrentWidget(fRbGraph->isChecked() ? static_cast<QWidget *>(fGraph) : fGrid);
    // The chart is rebuilt only while the graph is shown; switching to the table leaves the last
    // chart in place.
    if (fRbGraph->isChecked() && pack) fillGraph(*pack);
}

// One line per enabled sensor of the pack over the rows read, broken where it has no data.
void TfrSensorCollector::fillGraph(const TzApiObject &pack) {
    auto *chart = new QChart;
    chart->setTitle(pack.ApiKey);
    chart->setTheme(QChart::ChartThemeDark);
    auto *x = new QDateTimeAxis;
    // daysTo counts the midnights passed, so any period that crosses midnight, even 23:00 to
    // 01:00, gets the day in its labels.
    x->setFormat(PeriodStart().daysTo(PeriodStop()) >= 1 ? QStringLiteral("dd.MM hh:mm")
                                                         : QStringLiteral("hh:mm:ss"));
    auto *y = new QValueAxis;
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    // When the collector has no pack with this key, every field gets a line.
    const TzSensorPack *p = fCollector.FindSensorPack(pack.ApiKey);
    // Every line's first series goes on the chart before any break adds another: the theme
    // colours series in the order they come.
    std::vector<std::pair<size_t, TzChartLine>> lines;
    for (size_t f = 0; f < size_t(TzSensorDatabase::FieldCount); ++f) {
        if (p && !p->SensorList[f].Enabled) continue;
        auto *series = new QLineSeries;
        series->setName(QStringLiteral("Field %1").arg(f + 1));
        lines.emplace_back(f, TzChartLine(chart, series));
    }
    // The largest UnixTime step still drawn joined: Interval() divided by 1000, at least 1, times
    // GapIntervals. For example, 5000 gives 3 * 5 = 15, so rows more than 15 apart start a new
    // segment.
    const qint64 longestStep = qint64(GapIntervals) * std::max(1, fCollector.Interval() / 1000);
    double lo = 0, hi = 0;
    bool any = false;
    for (auto &[f, line] : lines) {
        QList<QPointF> segment;
        qint64 previous = 0;
        for (const TzSensPackRec &r : pack.RowList) {
            const bool null = r.FieldNull[f];
            // A NULL value closes the segment and adds no point. A step past longestStep closes
            // the segment, and this row then opens the next one.
            if (null || (!segment.isEmpty() && r.UnixTime - previous > longestStep)) {
                line.AppendSegment(segment);
                segment.clear();
            }
            // previous is updated on NULL rows too, so a gap is measured from the last row, not
            // from the last point drawn.
            previous = r.UnixTime;
            if (!null)
                segment << QPointF(double(TzSensorDatabase::LocalTimeOf(r.UnixTime).toMSecsSinceEpoch()),
                                   double(r.Fields[f]));
        }
        line.AppendSegment(segment);
        // The y range covers every line: lo is the least top and hi the greatest bottom of their
        // bounds.
        if (const std::optional<QRectF> b = line.Bounds()) {
            lo = any ? std::min(lo, b->top()) : b->top();
            hi = any ? std::max(hi, b->bottom()) : b->bottom();
            any = true;
        }
    }
    // The x axis spans the rows read, or the period asked for when there are none.
    if (!pack.RowList.isEmpty()) {
        x->setRange(TzSensorDatabase::LocalTimeOf(pack.RowList.first().UnixTime),
                    TzSensorDatabase::LocalTimeOf(pack.RowList.last().UnixTime));
    } else {
        x->setRange(PeriodStart(), PeriodStop());
    }
    // The margin is 5% of the value span, at least 0.5. Values 10..30 give 1, so y runs 9..31;
    // values all at 7 give 6.5..7.5; no points at all give -1..1.
    const double margin = any ? std::max(0.5, (hi - lo) * 0.05) : 1;
    y->setRange(lo - margin, hi + margin);
    // setChart hands the previous chart back to the caller, so it is deleted here once the view
    // holds the new one.
    QChart *old = fGraph->chart();
    fGraph->setChart(chart);
    delete old;
}
