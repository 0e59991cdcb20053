/*
 * A sensor page that shows one small chart per enabled, charted tag of the bound device, in a grid
 * inside a scroll area. A large chart of one tag can be laid over the whole view. UpdateByDevice
 * rebuilds the chart list from the device's tags and their history, and a timer calls UpdateTick,
 * which appends only newer values from each tag's ValueList and rescales the axes. Column count
 * and chart height come from two edits and are checked by RePosCharts. A device destroy listener
 * drops the bound device and the charts whose tags belonged to it.
 */
#include "gui/sensors/TfrChartView.h"

#include "core/model/TzDevice.h"
#include "gui/widgets/TzBlinker.h"
#include "gui/widgets/TzSharedPage.h"
#include "gui/widgets/TzTheme.h"

#include <QChartView>
#include <QDateTimeAxis>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QValueAxis>

namespace {

// The look every chart shares: the time axis, green labels and line, thin black grid; the
// chart's line.
TzChartLine styleChart(QChart *chart) {
    const QColor green = QColor::fromRgba(TfrChartView::LineColour);
    chart->setBackgroundBrush(QColor::fromRgba(ThemePanelColor));
    chart->setTitleBrush(QColor(0xD0, 0xD8, 0xE0));
    chart->legend()->hide();
    chart->setMargins(QMargins(4, 4, 4, 4));
    auto *x = new QDateTimeAxis;
    x->setFormat(QStringLiteral("hh:mm:ss"));
    auto *y = new QValueAxis;
    QPen grid(Qt::black);
    grid.setWidthF(0.2);
    for (QAbstractAxis *a : {static_cast<QAbstractAxis *>(x), static_cast<QAbstractAxis *>(y)}) {
        a->setLabelsColor(green);
        a->setGridLinePen(grid);
    }
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    auto *series = new QLineSeries;
    QPen line(green);
    line.setWidthF(1.5);
    series->setPen(line);
    series->setPointsVisible(true);
    series->setMarkerSize(3);
    return TzChartLine(chart, series);
}

// Both axes follow the points (automatic scaling).
void fitAxes(QChart *chart, const TzChartLine &line) {
    const QList<QAbstractAxis *> xs = chart->axes(Qt::Horizontal), ys = chart->axes(Qt::Vertical);
    // A chart without both axes is left alone.
    if (xs.isEmpty() || ys.isEmpty()) return;
    const std::optional<QRectF> b = line.Bounds();
    // With no points, the axes show the last minute and 0..1, so an empty chart still has readable
    // axes.
    if (!b) {
        const QDateTime now = QDateTime::currentDateTime();
        xs.first()->setRange(now.addSecs(-60), now);
        ys.first()->setRange(0, 1);
        return;
    }
    // The y margin is 10% of the value spread, but at least 0.5, and the x span is at least 1000
    // ms. Values 20..30 give margin 1 and y range 19..31. A single point at time t gives x from t
    // to t+1000 and a y margin of 0.5.
    const double margin = std::max(0.5, b->height() * 0.1);
    const double first = b->left(), last = std::max(b->right(), first + 1000);
    xs.first()->setRange(QDateTime::fromMSecsSinceEpoch(qint64(first)),
                         QDateTime::fromMSecsSinceEpoch(qint64(last)));
    ys.first()->setRange(b->top() - margin, b->bottom() + margin);
}

} // namespace

TfrChartView::TfrChartView(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TfrChartView"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QHBoxLayout;
    auto *btnCols = new QPushButton(QStringLiteral(" Столбцов"), this);
    // The edits start from the current fColCount and fChartHeight.
    fColsEdit = new QLineEdit(QString::number(fColCount), this);
    fColsEdit->setObjectName(QStringLiteral("txtColsCount"));
    fColsEdit->setMaximumWidth(60);
    auto *btnHeight = new QPushButton(QStringLiteral(" Высота"), this);
    fHeightEdit = new QLineEdit(QString::number(fChartHeight), this);
    fHeightEdit->setObjectName(QStringLiteral("txtChartHeight"));
    fHeightEdit->setMaximumWidth(60);
    fBtnClear = new QPushButton(QStringLiteral("Очистить графики"), this);
    bar->addWidget(btnCols);
    bar->addWidget(fColsEdit);
    bar->addSpacing(12);
    bar->addWidget(btnHeight);
    bar->addWidget(fHeightEdit);
    bar->addStretch(1);
    bar->addWidget(fBtnClear);
    bar->addSpacing(10);
    outer->addLayout(bar);

    fScroll = new QScrollArea(this);
    fScroll->setObjectName(QStringLiteral("MainScrollBox"));
    // The content is not resized by the scroll area: RePosCharts sets it to the viewport's width
    // and rows times height, so only vertical scrolling is needed.
    fScroll->setWidgetResizable(false);
    fScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fContent = new QWidget;
    fScroll->setWidget(fContent);
    fScroll->viewport()->installEventFilter(this); // the charts follow its width
    outer->addWidget(fScroll, 1);

    // The large chart covers the whole view while it is open.
    fBigPanel = new QWidget(this);
    fBigPanel->setObjectName(QStringLiteral("panBigChart"));
    fBigPanel->setAutoFillBackground(true);
    auto *bl = new QVBoxLayout(fBigPanel);
    fBigChart = makeChart(fBigPanel, QString(), fBigLine);
    bl->addWidget(fBigChart, 1);
    auto *close = new QPushButton(QStringLiteral("Закрыть"), fBigPanel);
    bl->addWidget(close, 0, Qt::AlignRight);
    // The panel stays hidden until ShowBigChart, and resizeEvent keeps it covering the view.
    fBigPanel->hide();

    fTimer.setInterval(UpdateMs);
    connect(&fTimer, &QTimer::timeout, this, &TfrChartView::UpdateTick);
    connect(btnCols, &QPushButton::clicked, this, &TfrChartView::btnColsClick);
    connect(fColsEdit, &QLineEdit::returnPressed, this, &TfrChartView::btnColsClick);
    connect(btnHeight, &QPushButton::clicked, this, &TfrChartView::btnHeightClick);
    connect(fHeightEdit, &QLineEdit::returnPressed, this, &TfrChartView::btnHeightClick);
    connect(fBtnClear, &QPushButton::clicked, this, &TfrChartView::ClearCharts);
    connect(close, &QPushButton::clicked, this, &TfrChartView::HideBigChart);
    fDestroyListener = TzDevice::AddDestroyListener([this](TzDevice *d) {
        // After SetDevice(nullptr) the charts can still belong to fChartsDevice, so that device is
        // checked separately and its charts dropped with their tags.
        if (d == fDevice) SetDevice(nullptr);
        if (d == fChartsDevice) clearChartList(); // their tags are going
    });
}

TfrChartView::~TfrChartView() {
    // Removing the listener keeps the callback from running on a destroyed view.
    TzDevice::RemoveDestroyListener(fDestroyListener);
}

QChartView *TfrChartView::makeChart(QWidget *parent, const QString &title, TzChartLine &line) {
    auto *chart = new QChart;
    chart->setTitle(title);
    line = styleChart(chart);
    fitAxes(chart, line);
    auto *view = new QChartView(chart, parent);
    view->setRenderHint(QPainter::Antialiasing);
    // A marker reaches beyond the bounding box of its series' path: where a segment ends
    // inside the plot and the axes then rescale, a partial update leaves half markers behind.
    view->setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    return view;
}

void TfrChartView::Bind(TzDevice *device, QWidget *parent) {
    PlaceSharedPage(this, parent);
    SetDevice(device);
}

void TfrChartView::Unbind(TzDevice *device) {
    // Unbinding a device other than the bound one does nothing, so a newer binding is kept.
    if (device && device == fDevice) SetDevice(nullptr);
}

void TfrChartView::SetDevice(TzDevice *device) {
    fDevice = device;
    // Without a device, ticks stop (fReady false) and the large chart closes. The small charts
    // stay until clearChartList.
    if (!device) {
        fReady = false;
        HideBigChart();
        return;
    }
    UpdateByDevice();
}

void TfrChartView::clearChartList() {
    for (const TzChartItem &c : fCharts)
        delete c.Chart;
    fCharts.clear();
    fChartsDevice = nullptr;
    HideBigChart();
}

void TfrChartView::UpdateByDevice() {
    fReady = false;
    clearChartList();
    // No charts are built unless the device is enabled and Ready. fReady then stays false, so
    // UpdateTick does nothing.
    if (!fDevice || !fDevice->Enabled() || !fDevice->Ready) return;
    fChartsDevice = fDevice;
    for (const auto &t : fDevice->TagList()) {
        if (!t->Enabled || !t->InChart) continue;
        // Each item starts with an empty line and an invalid Last, so addEntry accepts its first
        // value.
        TzChartItem item{t.get(), nullptr, {}, {}};
        item.Chart = makeChart(fContent, t->OPCName(), item.Line);
        item.Chart->installEventFilter(this);
        // The tag's whole history is added, then cut down by Trim to MaxPointsPerChart.
        for (const TzTagValue &v : t->ValueList)
            addEntry(item.Line, item.Last, v);
        item.Line.Trim(MaxPointsPerChart);
        fitAxes(item.Chart->chart(), item.Line);
        item.Chart->show();
        fCharts.push_back(item);
    }
    RePosCharts(fColCount, fChartHeight);
    fReady = true;
}

void TfrChartView::Start() {
    // Start rebuilds from the current history before the timer starts adding to it.
    if (fDevice) UpdateByDevice();
    fTimer.start();
}

void TfrChartView::Stop() {
    fTimer.stop();
}

bool TfrChartView::RePosCharts(int cols, int height) {
    // Columns must be 1..10 and height 100..1000; otherwise nothing changes and false is returned.
    // With an 800-wide viewport, 5 charts and 2 columns, each chart is 400 wide, there are 3 rows,
    // and chart 4 goes to (0, 2*height).
    if (cols < 1 || cols > 10 || height < 100 || height > 1000) return false;
    const int width = fScroll->viewport()->width() / cols;
    const int rows = (int(fCharts.size()) + cols - 1) / cols;
    fContent->resize(fScroll->viewport()->width(), rows * height);
    for (size_t k = 0; k < fCharts.size(); ++k) {
        fCharts[k].Chart->setGeometry(width * int(k % size_t(cols)), height * int(k / size_t(cols)), width,
                                      height);
        fitAxes(fCharts[k].Chart->chart(), fCharts[k].Line);
    }
    return true;
}

void TfrChartView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The large chart's panel follows the view's size.
    fBigPanel->setGeometry(rect());
}

void TfrChartView::btnColsClick() {
    takeLayoutEdit(fColsEdit, fColCount);
}

void TfrChartView::btnHeightClick() {
    takeLayoutEdit(fHeightEdit, fChartHeight);
}

// A non-number is ignored silently. A number RePosCharts rejects makes the edit blink red and
// keeps the old value: "12" columns fails the 1..10 check. The field is told apart by its address.
void TfrChartView::takeLayoutEdit(QLineEdit *edit, int &field) {
    bool ok = false;
    const int v = edit->text().trimmed().toInt(&ok);
    if (!ok) return;
    const int cols = &field == &fColCount ? v : fColCount;
    const int height = &field == &fChartHeight ? v : fChartHeight;
    if (!RePosCharts(cols, height)) {
        TzBlinker::BlinkRed(edit);
        return;
    }
    field = v;
}

void TfrChartView::ClearCharts() {
    // Each tag's ValueList is also emptied, so the next tick or rebuild does not put the old
    // history back.
    if (fDevice)
        for (const auto &t : fDevice->TagList())
            t->ValueList.clear();
    for (TzChartItem &c : fCharts) {
        c.Line.Clear();
        c.Last = QDateTime();
        fitAxes(c.Chart->chart(), c.Line);
    }
    fBigLine.Clear();
    fBigLast = QDateTime();
    fitAxes(fBigChart->chart(), fBigLine);
}

bool TfrChartView::addEntry(TzChartLine &line, QDateTime &last, const TzTagValue &entry) {
    // Only strictly newer timestamps are taken. Equal or older ones are rejected, which lets
    // UpdateTick rescan the same tail every tick.
    if (last.isValid() && entry.Timestamp <= last) return false;
    // x is milliseconds since the epoch, matching the QDateTime range fitAxes sets on the time
    // axis.
    line.Append(QPointF(double(entry.Timestamp.toMSecsSinceEpoch()), double(entry.Value)), entry.AfterGap);
    last = entry.Timestamp;
    return true;
}

void TfrChartView::UpdateTick() {
    if (!fReady || !fDevice || !fDevice->Ready) return;
    for (TzChartItem &c : fCharts) {
        const TzTag *t = c.Tag;
        if (!t->Enabled || !t->InChart) continue;
        const QList<TzTagValue> &h = t->ValueList;
        bool added = false;
        // Only the last MaxPointsPerChart values are scanned; those already drawn fail the
        // timestamp check in addEntry.
        for (qsizetype i = std::max<qsizetype>(0, h.size() - MaxPointsPerChart); i < h.size(); ++i)
            added |= addEntry(c.Line, c.Last, h[i]);
        // A chart with nothing new is neither trimmed nor rescaled.
        if (!added) continue;
        c.Line.Trim(MaxPointsPerChart);
        fitAxes(c.Chart->chart(), c.Line);
        // The large chart is fed from the same tail, but only when its tag's small chart just got
        // new values.
        if (t != fBigTag) continue;
        for (qsizetype i = std::max<qsizetype>(0, h.size() - MaxPointsPerChart); i < h.size(); ++i)
            addEntry(fBigLine, fBigLast, h[i]);
        fBigLine.Trim(MaxBigChartPoints);
        fitAxes(fBigChart->chart(), fBigLine);
    }
}

void TfrChartView::ShowBigChart(TzTag *tag) {
    fBigTag = tag;
    fBigChart->chart()->setTitle(tag->OPCName());
    fBigLine.Clear();
    fBigLast = QDateTime();
    // The large line is rebuilt from the tag's full history, then trimmed to MaxBigChartPoints.
    for (const TzTagValue &v : tag->ValueList)
        addEntry(fBigLine, fBigLast, v);
    fBigLine.Trim(MaxBigChartPoints);
    fitAxes(fBigChart->chart(), fBigLine);
    fBigPanel->setGeometry(rect());
    fBigPanel->show();
    // The panel is sized before it is shown, then raised above the scroll area.
    fBigPanel->raise();
}

void TfrChartView::HideBigChart() {
    fBigPanel->hide();
    // Clearing fBigTag stops UpdateTick from feeding the large line.
    fBigTag = nullptr;
}

// The scroll box resized: the charts are laid out again. A click above a small chart's plot
// area (its title) opens the large chart of its tag.
bool TfrChartView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == fScroll->viewport() && event->type() == QEvent::Resize)
        RePosCharts(fColCount, fChartHeight);
    // Presses are handled only while the charts belong to the bound device. A press above the plot
    // area opens the large chart, and returning true consumes it.
    if (event->type() == QEvent::MouseButtonPress && fDevice && fDevice == fChartsDevice) {
        const auto *e = static_cast<QMouseEvent *>(event);
        for (const TzChartItem &c : fCharts)
            if (c.Chart == watched && e->position().y() < c.Chart->chart()->plotArea().top()) {
                ShowBigChart(c.Tag);
                return true;
            }
    }
    return QWidget::eventFilter(watched, event);
}
