#pragma once

#include "core/sensors/TzSensorDatabase.h"

#include <QWidget>

#include <vector>

class QChartView;
class QDateEdit;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTabWidget;
class QTableView;
class QTimeEdit;
class QTreeWidget;
class QTreeWidgetItem;
class TfrSensorConfig;
class TzSensorCollector;
class TzSensorRowsModel;

// The sensor collector page: the configuration page in one tab, the statistics in the other.
// Statistics: a tree with one item per pack (its enabled sensors below it); "Обновить" reads
// every pack's rows of the period from the project's database, and the pack chosen in the
// tree is shown as a table (time and eight values) or as graphs (one line per enabled
// sensor, broken at a NULL value and between rows further apart than GapIntervals collection
// intervals: nothing was collected there). The period runs from the start date and time to
// the stop date and time, both inclusive; the stop time starts at 23:59:59, so a period ends
// with the end of its last day. "Экспорт" writes the period's rows of every pack to csv/<key>.csv (rows
// already in the file are not added again) or json/<key>.json in the sensors folder. Main thread only; the
// collector is not owned and must outlive the page.
class TfrSensorCollector : public QWidget {
    Q_OBJECT
public:
    enum Tab { tabConfig, tabStats };
    static constexpr int GapIntervals = 3;

    explicit TfrSensorCollector(TzSensorCollector &collector, QWidget *parent = nullptr);
    ~TfrSensorCollector() override;

    // --- operator actions (also used by tests) ----------------------------------------
    // Rebuilds the tree from the collector's packs (rows read before are dropped).
    void ReloadStatsTree();
    // Reads the period's rows of every pack.
    void btnStatsRefreshClick();
    void ExportCsv();
    void ExportJson();
    // The period the edits give.
    QDateTime PeriodStart() const;
    QDateTime PeriodStop() const;
    // The pack shown in the table and the graphs, or empty.
    QString ShownKey() const;
    // Rows read for a pack by the last refresh.
    QList<TzSensPackRec> RowsOf(const QString &key) const;
    // Whether a refresh or an export still waits for rows.
    bool Reading() const { return fPending > 0; }

    // --- controls ---------------------------------------------------------------------
    QTabWidget *Tabs() const { return fTabs; }
    TfrSensorConfig *ConfigPage() const { return fConfig; }
    QTreeWidget *TreeStats() const { return fTree; }
    QTableView *GridStats() const { return fGrid; }
    QChartView *Graph() const { return fGraph; }
    QDateEdit *DateStart() const { return fDateStart; }
    QTimeEdit *TimeStart() const { return fTimeStart; }
    QDateEdit *DateStop() const { return fDateStop; }
    QTimeEdit *TimeStop() const { return fTimeStop; }
    QRadioButton *TableRadio() const { return fRbTable; }
    QRadioButton *GraphRadio() const { return fRbGraph; }
    QPushButton *RefreshButton() const { return fBtnRefresh; }
    QPushButton *ExportButton() const { return fBtnExport; }
    QMenu *ExportMenu() const { return fExportMenu; }
    QProgressBar *Progress() const { return fProgress; }
    QLabel *StatusLabel() const { return fStatus; }

signals:
    // A refresh or an export has delivered its last rows.
    void ReadFinished();

private:
    // What the tree keeps per pack: the session of its newest read and the rows it gave.
    struct TzApiObject {
        QString Session_ID;
        QString ApiKey;
        QList<TzSensPackRec> RowList;
    };
    enum class Purpose { Show, Csv, Json };
    void read(Purpose purpose);
    void rowsArrived(size_t pack, Purpose purpose, const QList<TzSensPackRec> &rows, bool last);
    void readEnded();
    void showPack();
    void fillGraph(const TzApiObject &pack);
    int packOfItem(QTreeWidgetItem *item) const;

    TzSensorCollector &fCollector;
    std::vector<TzApiObject> fPacks; // in tree order
    std::vector<QList<TzSensPackRec>> fExportRows;
    int fPending = 0;          // reads still to end
    quint64 fRowsExpected = 0; // by the reads of this refresh, as far as known
    quint64 fRowsIn = 0;
    QStringList fExportNotes;

    QTabWidget *fTabs;
    TfrSensorConfig *fConfig;
    QTreeWidget *fTree;
    QDateEdit *fDateStart, *fDateStop;
    QTimeEdit *fTimeStart, *fTimeStop;
    QRadioButton *fRbTable, *fRbGraph;
    QPushButton *fBtnRefresh, *fBtnExport;
    QMenu *fExportMenu;
    QProgressBar *fProgress;
    QLabel *fStatus;
    QStackedWidget *fShow;
    QTableView *fGrid;
    TzSensorRowsModel *fModel;
    QChartView *fGraph;
};
