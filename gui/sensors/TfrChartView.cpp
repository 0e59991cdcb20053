#include "gui/sensors/TfrChartView.h"

#include "core/model/TzDevice.h"
#include "gui/panels/TzDeviceView.h"
#include "gui/widgets/TzBlinker.h"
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

// The look every chart shares: the time axis, green labels and line, thin black grid.
void styleChart(QChart *chart, QLineSeries *series) {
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
    QPen line(green);
    line.setWidthF(1.5);
    series->setPen(line);
    series->setPointsVisible(true);
    series->setMarkerSize(3);
    chart->addSeries(series);
    series->attachAxis(x);
    series->attachAxis(y);
}

// Both axes follow the points (automatic scaling).
void fitAxes(QLineSeries *series) {
    const QList<QPointF> pts = series->points();
    QChart *chart = series->chart();
    if (!chart) return;
    const QList<QAbstractAxis *> xs = chart->axes(Qt::Horizontal), ys = chart->axes(Qt::Vertical);
    if (xs.isEmpty() || ys.isEmpty()) return;
    if (pts.isEmpty()) {
        const QDateTime now = QDateTime::currentDateTime();
        xs.first()->setRange(now.addSecs(-60), now);
        ys.first()->setRange(0, 1);
        return;
    }
    double lo = pts.first().y(), hi = lo;
    for (const QPointF &p : pts) {
        lo = std::min(lo, p.y());
        hi = std::max(hi, p.y());
    }
    const double margin = std::max(0.5, (hi - lo) * 0.1);
    const double first = pts.first().x(), last = std::max(pts.last().x(), first + 1000);
    xs.first()->setRange(QDateTime::fromMSecsSinceEpoch(qint64(first)),
                         QDateTime::fromMSecsSinceEpoch(qint64(last)));
    ys.first()->setRange(lo - margin, hi + margin);
}

// Drops the oldest points beyond `max`.
void trim(QLineSeries *series, int max) {
    if (series->count() > max) series->removePoints(0, series->count() - max);
}

} // namespace

TfrChartView::TfrChartView(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TfrChartView"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QHBoxLayout;
    auto *btnCols = new QPushButton(QStringLiteral(" Столбцов"), this);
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
    fBigChart = makeChart(fBigPanel, QString(), fBigSeries);
    bl->addWidget(fBigChart, 1);
    auto *close = new QPushButton(QStringLiteral("Закрыть"), fBigPanel);
    bl->addWidget(close, 0, Qt::AlignRight);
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
        if (d == fDevice) SetDevice(nullptr);
        if (d == fChartsDevice) clearChartList(); // their tags are going
    });
}

TfrChartView::~TfrChartView() {
    TzDevice::RemoveDestroyListener(fDestroyListener);
}

QChartView *TfrChartView::makeChart(QWidget *parent, const QString &title, QLineSeries *&series) {
    auto *chart = new QChart;
    chart->setTitle(title);
    series = new QLineSeries(chart);
    styleChart(chart, series);
    fitAxes(series);
    auto *view = new QChartView(chart, parent);
    view->setRenderHint(QPainter::Antialiasing);
    return view;
}

void TfrChartView::Bind(TzDevice *device, QWidget *parent) {
    PlaceSharedPage(this, parent);
    SetDevice(device);
}

void TfrChartView::Unbind(TzDevice *device) {
    if (device && device == fDevice) SetDevice(nullptr);
}

void TfrChartView::SetDevice(TzDevice *device) {
    fDevice = device;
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
    if (!fDevice || !fDevice->Enabled() || !fDevice->Ready) return;
    fChartsDevice = fDevice;
    for (const auto &t : fDevice->TagList()) {
        if (!t->Enabled || !t->InChart) continue;
        TzChartItem item{t.get(), nullptr, nullptr, {}};
        item.Chart = makeChart(fContent, t->OPCName, item.Series);
        item.Chart->installEventFilter(this);
        for (const TzTagValue &v : t->ValueList)
            addEntry(item.Series, item.Last, v.Timestamp, v.Value);
        trim(item.Series, MaxPointsPerChart);
        fitAxes(item.Series);
        item.Chart->show();
        fCharts.push_back(item);
    }
    RePosCharts(fColCount, fChartHeight);
    fReady = true;
}

void TfrChartView::Start() {
    if (fDevice) UpdateByDevice();
    fTimer.start();
}

void TfrChartView::Stop() {
    fTimer.stop();
}

bool TfrChartView::RePosCharts(int cols, int height) {
    if (cols < 1 || cols > 10 || height < 100 || height > 1000) return false;
    const int width = fScroll->viewport()->width() / cols;
    const int rows = (int(fCharts.size()) + cols - 1) / cols;
    fContent->resize(fScroll->viewport()->width(), rows * height);
    for (size_t k = 0; k < fCharts.size(); ++k) {
        fCharts[k].Chart->setGeometry(width * int(k % size_t(cols)), height * int(k / size_t(cols)), width,
                                      height);
        fitAxes(fCharts[k].Series);
    }
    return true;
}

void TfrChartView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    fBigPanel->setGeometry(rect());
}

void TfrChartView::btnColsClick() {
    takeLayoutEdit(fColsEdit, fColCount);
}

void TfrChartView::btnHeightClick() {
    takeLayoutEdit(fHeightEdit, fChartHeight);
}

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
    if (fDevice)
        for (const auto &t : fDevice->TagList())
            t->ValueList.clear();
    for (TzChartItem &c : fCharts) {
        c.Series->clear();
        c.Last = QDateTime();
        fitAxes(c.Series);
    }
    fBigSeries->clear();
    fBigLast = QDateTime();
    fitAxes(fBigSeries);
}

bool TfrChartView::addEntry(QLineSeries *series, QDateTime &last, const QDateTime &time, float value) {
    if (value == 0 || (last.isValid() && time <= last)) return false;
    series->append(double(time.toMSecsSinceEpoch()), double(value));
    last = time;
    return true;
}

void TfrChartView::UpdateTick() {
    if (!fReady || !fDevice || !fDevice->Ready) return;
    for (TzChartItem &c : fCharts) {
        const TzTag *t = c.Tag;
        if (!t->Enabled || !t->InChart) continue;
        const QList<TzTagValue> &h = t->ValueList;
        bool added = false;
        for (qsizetype i = std::max<qsizetype>(0, h.size() - MaxPointsPerChart); i < h.size(); ++i)
            added |= addEntry(c.Series, c.Last, h[i].Timestamp, h[i].Value);
        if (!added) continue;
        trim(c.Series, MaxPointsPerChart);
        fitAxes(c.Series);
        if (t != fBigTag) continue;
        for (qsizetype i = std::max<qsizetype>(0, h.size() - MaxPointsPerChart); i < h.size(); ++i)
            addEntry(fBigSeries, fBigLast, h[i].Timestamp, h[i].Value);
        trim(fBigSeries, MaxBigChartPoints);
        fitAxes(fBigSeries);
    }
}

void TfrChartView::ShowBigChart(TzTag *tag) {
    fBigTag = tag;
    fBigChart->chart()->setTitle(tag->OPCName);
    fBigSeries->clear();
    fBigLast = QDateTime();
    for (const TzTagValue &v : tag->ValueList)
        addEntry(fBigSeries, fBigLast, v.Timestamp, v.Value);
    trim(fBigSeries, MaxBigChartPoints);
    fitAxes(fBigSeries);
    fBigPanel->setGeometry(rect());
    fBigPanel->show();
    fBigPanel->raise();
}

void TfrChartView::HideBigChart() {
    fBigPanel->hide();
    fBigTag = nullptr;
}

// The scroll box resized: the charts are laid out again. A click above a small chart's plot
// area (its title) opens the large chart of its tag.
bool TfrChartView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == fScroll->viewport() && event->type() == QEvent::Resize)
        RePosCharts(fColCount, fChartHeight);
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
