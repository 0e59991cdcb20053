#pragma once

#include "gui/sensors/TzChartLine.h"

#include <QDateTime>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

class QChartView;
class QLineEdit;
class QPushButton;
class QScrollArea;
class TzDevice;
class TzTag;
struct TzTagValue;

// The chart page of the converter views: one small chart per tag of the shown device that is
// enabled and marked for charts (InChart), laid out in 1..10 columns of 100..1000 pixels, and
// one large chart of a tag the operator picks by clicking a small chart's title. The charts
// draw the tags' value histories (ValueList, written on the main thread); while started, a
// 1 s tick adds the entries published since. Where a history marks a break (AfterGap: no
// data came), the line breaks too; a 0 is a value like any other. A small chart keeps the
// newest MaxPointsPerChart points, the large one MaxBigChartPoints, over all its segments.
// One page serves every converter; the view that shows a converter moves it into its charts
// page and binds it to the device. Unbinding leaves the charts on screen, no longer updated.
// Main thread only.
class TfrChartView : public QWidget {
    Q_OBJECT
public:
    static constexpr int MaxPointsPerChart = 100;
    static constexpr int MaxBigChartPoints = 1001;
    static constexpr int UpdateMs = 1000;
    static constexpr QRgb LineColour = 0xFF00C918;

    // One small chart and the tag it draws (not owned).
    struct TzChartItem {
        TzTag *Tag;
        QChartView *Chart; // owned by the scroll box's content
        TzChartLine Line;
        QDateTime Last; // time of the newest entry drawn
    };

    explicit TfrChartView(QWidget *parent = nullptr);
    ~TfrChartView() override;

    // Moves the page into `parent` (filling it) when one is given, then shows the device.
    void Bind(TzDevice *device, QWidget *parent = nullptr);
    // Lets the device go when it is the shown one; its charts stay as they are.
    void Unbind(TzDevice *device);
    void SetDevice(TzDevice *device);
    TzDevice *Device() const { return fDevice; }
    // Rebuilds the charts from the device (none for a device that is disabled or not ready).
    void UpdateByDevice();
    // Rebuilds and runs the update tick while the project polls.
    void Start();
    void Stop();
    bool Started() const { return fTimer.isActive(); }
    // Lays the charts out in `cols` columns of `height` pixels; false (nothing changes)
    // unless cols is 1..10 and height 100..1000.
    bool RePosCharts(int cols, int height);
    // " Столбцов" and " Высота": an integer in range is taken, one out of range blinks the
    // edit red, other text is ignored.
    void btnColsClick();
    void btnHeightClick();
    // "Очистить графики": the histories of the device's tags and every chart are emptied.
    void ClearCharts();
    // Adds what the tags published since the last tick.
    void UpdateTick();
    // The large chart for a small chart's tag; "Закрыть" hides it.
    void ShowBigChart(TzTag *tag);
    void HideBigChart();

    bool Ready() const { return fReady; }
    int ColCount() const { return fColCount; }
    int ChartHeight() const { return fChartHeight; }
    const std::vector<TzChartItem> &ChartList() const { return fCharts; }
    TzTag *BigChartTag() const { return fBigTag; }
    const TzChartLine &BigLine() const { return fBigLine; }
    QWidget *BigChartPanel() const { return fBigPanel; }
    QLineEdit *ColsEdit() const { return fColsEdit; }
    QLineEdit *HeightEdit() const { return fHeightEdit; }
    QPushButton *ClearButton() const { return fBtnClear; }
    QScrollArea *ScrollBox() const { return fScroll; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QChartView *makeChart(QWidget *parent, const QString &title, TzChartLine &line);
    void clearChartList();
    // The integer of a layout edit into `field` (fColCount or fChartHeight) when the layout
    // takes it; red blinks when it does not; other text is ignored.
    void takeLayoutEdit(QLineEdit *edit, int &field);
    // Appends the entry when it is newer than `last`; true when added.
    static bool addEntry(TzChartLine &line, QDateTime &last, const TzTagValue &entry);

    TzDevice *fDevice = nullptr;       // not owned
    TzDevice *fChartsDevice = nullptr; // whose tags the charts draw (kept after Unbind)
    int fDestroyListener = 0;
    bool fReady = false;
    std::vector<TzChartItem> fCharts;
    int fColCount = 2;
    int fChartHeight = 200;
    TzTag *fBigTag = nullptr;
    QDateTime fBigLast;

    QLineEdit *fColsEdit, *fHeightEdit;
    QPushButton *fBtnClear;
    QScrollArea *fScroll;
    QWidget *fContent;
    QWidget *fBigPanel;
    QChartView *fBigChart;
    TzChartLine fBigLine;
    QTimer fTimer;
};
