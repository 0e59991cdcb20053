// The chart view over a device whose tags carry value histories: which entries are drawn and
// where the lines break, the layout and its refusals, the tick, the charts' limits over
// their segments, clearing, unbinding, and its place on the converter view's charts page.
#include "../common/Q500Fixture.h"
#include "gui/panels/q500gw/TfrQ500Gw.h"
#include "gui/sensors/TfrChartView.h"
#include "gui/widgets/TzBlinker.h"

#include <QChartView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QScrollArea>
#include <QTest>

#include <algorithm>

namespace {

const QDateTime T0 = QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0));

// A history from a text such as "1 0 | 3 4", entries a second apart: "|" marks the next entry
// AfterGap.
QList<TzTagValue> history(const QString &text) {
    QList<TzTagValue> h;
    bool gap = false;
    for (const QString &word : text.split(u' ', Qt::SkipEmptyParts)) {
        if (word == u"|") {
            gap = true;
            continue;
        }
        h.append({T0.addSecs(h.size()), word.toFloat(), gap});
        gap = false;
    }
    return h;
}

// A chart line in the same form, one "|" between segments.
QString lineText(const TzChartLine &line) {
    QStringList words;
    for (const QLineSeries *s : line.Segments()) {
        if (s != line.Segments().front()) words << QStringLiteral("|");
        for (const QPointF &p : s->points())
            words << QString::number(p.y());
    }
    return words.join(u' ');
}

// A device that is enabled and ready, with `charts` tags marked for charts (and one that is
// not), each history holding `values` a second apart; with `gapEvery`, every so many
// entries one is marked AfterGap.
struct Device {
    TzDevice d;
    int gapEvery = 0;
    int appended = 0;
    explicit Device(int charts, const QList<float> &values = {}, int gaps = 0) : gapEvery(gaps) {
        d.SetEnabled(true);
        d.Ready = true;
        for (int i = 0; i <= charts; ++i) {
            TzTag *t = d.AddTag();
            t->EditDef().ID = i + 1;
            t->EditDef().OPCName = QStringLiteral("Зона %1").arg(i + 1);
            t->Enabled = true;
            t->InChart = i < charts;
            for (qsizetype k = 0; k < values.size(); ++k)
                t->ValueList.append({T0.addSecs(k), values[k], gapNext(i)});
        }
    }
    bool gapNext(int tag) {
        if (tag != 0) return false;
        ++appended;
        return gapEvery > 0 && appended % gapEvery == 0;
    }
    TzTag *tag(int i) const { return d.TagList()[size_t(i)].get(); }
    // Publishes values after the newest entry, keeping the history's limit as tags do.
    void publish(int i, int count, float value) {
        QList<TzTagValue> &h = tag(i)->ValueList;
        const QDateTime last = h.isEmpty() ? T0 : h.last().Timestamp;
        for (int k = 1; k <= count; ++k) {
            if (h.size() >= TzTag::MaxHistory) h.removeFirst();
            h.append({last.addSecs(k), value + float(k), gapNext(i)});
        }
    }
};

QList<double> ys(const TzChartLine &line) {
    QList<double> out;
    for (const QLineSeries *s : line.Segments())
        for (const QPointF &p : s->points())
            out << p.y();
    return out;
}

// Every segment is a series of the chart and holds points; nothing else is on the chart.
void checkSegments(const TzChartLine &line, const QChart *chart) {
    QCOMPARE(chart->series().size(), qsizetype(line.Segments().size()));
    for (QLineSeries *s : line.Segments()) {
        QVERIFY(chart->series().contains(s));
        QVERIFY(s->count() > 0 || line.Segments().size() == 1);
        if (s->count() == 1) QVERIFY(s->pointsVisible());
    }
}

bool blinksRed(QWidget *w) {
    const TzBlinker *b = TzBlinker::Find(w);
    return b && b->Colour() == BlinkRejected;
}

} // namespace

class TestChartView : public QObject {
    Q_OBJECT
private slots:
    // One chart per enabled tag marked for charts; a 0 is drawn like any value.
    void chartsFromHistory() {
        Device dev(2, {0, 5, 0, 7});
        TfrChartView view;
        view.resize(800, 600);
        view.show();
        view.Bind(&dev.d);
        QVERIFY(view.Ready());
        QCOMPARE(int(view.ChartList().size()), 2);
        QCOMPARE(view.ChartList()[0].Chart->chart()->title(), QStringLiteral("Зона 1"));
        QCOMPARE(ys(view.ChartList()[0].Line), (QList<double>{0, 5, 0, 7}));

        dev.d.Ready = false; // not ready yet: no charts
        view.UpdateByDevice();
        QVERIFY(view.ChartList().empty());
        dev.d.Ready = true;
        dev.d.SetEnabled(false);
        view.UpdateByDevice();
        QVERIFY(view.ChartList().empty());
    }

    // A line breaks where the history has no data (AfterGap) and joins everything else, 0s
    // included: alike when the charts are built, when the tick adds entries one by one, and
    // in the large chart.
    void gapsAndZeros_data() {
        QTest::addColumn<QString>("entries");
        QTest::addColumn<QString>("drawn");
        QTest::newRow("0 between values") << "5 0 7"
                                          << "5 0 7";
        QTest::newRow("0, a gap, values after it") << "1 0 | 3 4"
                                                   << "1 0 | 3 4";
        QTest::newRow("a lone 0 between two gaps") << "1 | 0 | 3 4"
                                                   << "1 | 0 | 3 4";
        QTest::newRow("gap marked on the first entry") << "| 2 3"
                                                       << "2 3";
        QTest::newRow("only 0s") << "0 0 0"
                                 << "0 0 0";
    }
    void gapsAndZeros() {
        QFETCH(QString, entries);
        QFETCH(QString, drawn);
        Device dev(1);
        TfrChartView view;
        view.resize(800, 600);
        view.show();
        dev.tag(0)->ValueList = history(entries);
        view.Bind(&dev.d);
        const TfrChartView::TzChartItem &built = view.ChartList()[0];
        QCOMPARE(lineText(built.Line), drawn);
        checkSegments(built.Line, built.Chart->chart());
        view.ShowBigChart(dev.tag(0));
        QCOMPARE(lineText(view.BigLine()), drawn);

        dev.tag(0)->ValueList.clear();
        view.UpdateByDevice();
        view.ShowBigChart(dev.tag(0));
        for (const TzTagValue &v : history(entries)) {
            dev.tag(0)->ValueList.append(v);
            view.UpdateTick();
        }
        const TfrChartView::TzChartItem &ticked = view.ChartList()[0];
        QCOMPARE(lineText(ticked.Line), drawn);
        checkSegments(ticked.Line, ticked.Chart->chart());
        QCOMPARE(lineText(view.BigLine()), drawn);
    }

    // Columns 1..10 and heights 100..1000; out of range blinks, other text is ignored.
    void layout() {
        Device dev(5, {1});
        TfrChartView view;
        view.resize(900, 700);
        view.show();
        view.Bind(&dev.d);
        for (const char *bad : {"0", "11"}) {
            view.ColsEdit()->setText(QString::fromLatin1(bad));
            view.btnColsClick();
            QVERIFY(blinksRed(view.ColsEdit()));
            QCOMPARE(view.ColCount(), 2);
        }
        view.HeightEdit()->setText(QStringLiteral("99"));
        view.btnHeightClick();
        QVERIFY(blinksRed(view.HeightEdit()));
        view.ColsEdit()->setText(QStringLiteral("3"));
        view.btnColsClick();
        QCOMPARE(view.ColCount(), 3);
        view.HeightEdit()->setText(QStringLiteral("150"));
        view.btnHeightClick();
        QCOMPARE(view.ChartHeight(), 150);
        view.HeightEdit()->setText(QStringLiteral("высота"));
        view.btnHeightClick();
        QCOMPARE(view.ChartHeight(), 150);
        const int w = view.ScrollBox()->viewport()->width() / 3;
        QList<QRect> expected{
            {0, 0, w, 150}, {w, 0, w, 150}, {2 * w, 0, w, 150}, {0, 150, w, 150}, {w, 150, w, 150}};
        for (int k = 0; k < 5; ++k)
            QCOMPARE(view.ChartList()[size_t(k)].Chart->geometry(), expected[k]);
    }

    // The tick adds what was published since; a small chart keeps its newest 100 points,
    // the large one its newest 1001, however many segments they are split into.
    void tickAndLimits_data() {
        QTest::addColumn<int>("gapEvery");
        QTest::newRow("one stretch") << 0;
        QTest::newRow("a gap every 7 entries") << 7;
    }
    void tickAndLimits() {
        QFETCH(int, gapEvery);
        QList<float> history;
        for (int k = 1; k <= TzTag::MaxHistory; ++k)
            history << float(k);
        Device dev(1, history, gapEvery);
        TfrChartView view;
        view.resize(800, 600);
        view.show();
        view.Bind(&dev.d);
        const TzChartLine &small = view.ChartList()[0].Line;
        QCOMPARE(small.Count(), TfrChartView::MaxPointsPerChart);
        QCOMPARE(ys(small).last(), 1001.0);

        view.ShowBigChart(dev.tag(0));
        QVERIFY(view.BigChartPanel()->isVisible());
        QCOMPARE(view.BigChartTag(), dev.tag(0));
        QCOMPARE(view.BigLine().Count(), TfrChartView::MaxBigChartPoints);

        for (int round = 0; round < 3; ++round) {
            dev.publish(0, 20, 5000 + round * 100);
            view.UpdateTick();
        }
        QCOMPARE(small.Count(), TfrChartView::MaxPointsPerChart);
        QCOMPARE(ys(small).size(), TfrChartView::MaxPointsPerChart);
        QCOMPARE(ys(small).last(), 5220.0);
        QCOMPARE(view.BigLine().Count(), TfrChartView::MaxBigChartPoints);
        QCOMPARE(ys(view.BigLine()).last(), 5220.0);
        QCOMPARE(ys(view.BigLine()).first(), 61.0); // the oldest 60 went

        // The segments left are those of the entries drawn: one more than their gaps after
        // the oldest, each a series of its chart.
        const QList<TzTagValue> &h = dev.tag(0)->ValueList;
        for (const auto &[line, points] : {std::pair(&small, TfrChartView::MaxPointsPerChart),
                                           std::pair(&view.BigLine(), TfrChartView::MaxBigChartPoints)}) {
            const qsizetype gaps =
                std::count_if(h.end() - points + 1, h.end(), [](const TzTagValue &v) { return v.AfterGap; });
            QCOMPARE(qsizetype(line->Segments().size()), gaps + 1);
        }
        checkSegments(small, view.ChartList()[0].Chart->chart());

        view.HideBigChart();
        QVERIFY(!view.BigChartTag());
    }

    // Clearing empties the histories and the charts until new values come; an unbound view
    // keeps its charts and adds nothing more.
    void clearAndUnbind() {
        Device dev(2, {1, 2, 3});
        TfrChartView view;
        view.resize(800, 600);
        view.show();
        view.Bind(&dev.d);
        view.Start();
        QVERIFY(view.Started());
        view.ClearCharts();
        QVERIFY(dev.tag(0)->ValueList.isEmpty());
        view.UpdateTick();
        QCOMPARE(view.ChartList()[0].Line.Count(), 0);
        dev.publish(0, 2, 10);
        view.UpdateTick();
        QCOMPARE(ys(view.ChartList()[0].Line), (QList<double>{11, 12}));

        view.Unbind(&dev.d);
        QVERIFY(!view.Device());
        QCOMPARE(int(view.ChartList().size()), 2);
        dev.publish(0, 2, 20);
        view.UpdateTick();
        QCOMPARE(view.ChartList()[0].Line.Count(), 2);
        view.Stop();
        QVERIFY(!view.Started());
    }

    // The converter view puts the one chart view on its charts page, bound to its device.
    void onTheConverterChartsPage() {
        q500test::Fixture f;
        TzDevice *d = f.device(1);
        QWidget host;
        host.resize(1200, 800);
        host.show();
        TzDeviceViewRegistry registry(&host);
        auto *v = qobject_cast<TfrQ500Gw *>(registry.ViewFor(d));
        QVERIFY(v);
        v->show();
        v->SetDevice(d);
        v->ShowPage(TfrQ500Gw::pgCharts);
        TfrChartView *charts = registry.ChartView();
        QCOMPARE(charts->parentWidget(), v->PageWidget(TfrQ500Gw::pgCharts));
        QCOMPARE(charts->Device(), d);
        QVERIFY(charts->isVisible());
        for (const QLabel *l : v->PageWidget(TfrQ500Gw::pgCharts)->findChildren<QLabel *>())
            QVERIFY(l->text() != QStringLiteral("Страница в разработке"));
        v->SetDevice(nullptr);
        QVERIFY(!charts->Device());
    }
};

QTEST_MAIN(TestChartView)
#include "tst_chartview.moc"
