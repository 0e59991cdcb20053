// The chart view over a device whose tags carry value histories: which entries are drawn,
// the layout and its refusals, the tick, the large chart's limit, clearing, unbinding, and
// its place on the converter view's charts page.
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

namespace {

const QDateTime T0 = QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0));

// A device that is enabled and ready, with `charts` tags marked for charts (and one that is
// not), each history holding `values` a second apart.
struct Device {
    TzDevice d;
    explicit Device(int charts, const QList<float> &values = {}) {
        d.SetEnabled(true);
        d.Ready = true;
        for (int i = 0; i <= charts; ++i) {
            TzTag *t = d.AddTag();
            t->ID = i + 1;
            t->OPCName = QStringLiteral("Зона %1").arg(i + 1);
            t->Enabled = true;
            t->InChart = i < charts;
            for (qsizetype k = 0; k < values.size(); ++k)
                t->ValueList.append({T0.addSecs(k), values[k]});
        }
    }
    TzTag *tag(int i) const { return d.TagList()[size_t(i)].get(); }
    // Publishes values after the newest entry, keeping the history's limit as tags do.
    void publish(int i, int count, float value) {
        QList<TzTagValue> &h = tag(i)->ValueList;
        const QDateTime last = h.isEmpty() ? T0 : h.last().Timestamp;
        for (int k = 1; k <= count; ++k) {
            if (h.size() >= TzTag::MaxHistory) h.removeFirst();
            h.append({last.addSecs(k), value + float(k)});
        }
    }
};

QList<double> ys(const QLineSeries *s) {
    QList<double> out;
    for (const QPointF &p : s->points())
        out << p.y();
    return out;
}

bool blinksRed(QWidget *w) {
    const TzBlinker *b = TzBlinker::Find(w);
    return b && b->Colour() == BlinkRejected;
}

} // namespace

class TestChartView : public QObject {
    Q_OBJECT
private slots:
    // One chart per enabled tag marked for charts; entries of value 0 are left out.
    void chartsFromHistory() {
        Device dev(2, {0, 5, 0, 7});
        TfrChartView view;
        view.resize(800, 600);
        view.show();
        view.Bind(&dev.d);
        QVERIFY(view.Ready());
        QCOMPARE(int(view.ChartList().size()), 2);
        QCOMPARE(view.ChartList()[0].Chart->chart()->title(), QStringLiteral("Зона 1"));
        QCOMPARE(ys(view.ChartList()[0].Series), (QList<double>{5, 7}));

        dev.d.Ready = false; // not ready yet: no charts
        view.UpdateByDevice();
        QVERIFY(view.ChartList().empty());
        dev.d.Ready = true;
        dev.d.SetEnabled(false);
        view.UpdateByDevice();
        QVERIFY(view.ChartList().empty());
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
    // the large one its newest 1001.
    void tickAndLimits() {
        QList<float> history;
        for (int k = 1; k <= TzTag::MaxHistory; ++k)
            history << float(k);
        Device dev(1, history);
        TfrChartView view;
        view.resize(800, 600);
        view.show();
        view.Bind(&dev.d);
        const QLineSeries *small = view.ChartList()[0].Series;
        QCOMPARE(small->count(), TfrChartView::MaxPointsPerChart);
        QCOMPARE(small->points().last().y(), 1001.0);

        view.ShowBigChart(dev.tag(0));
        QVERIFY(view.BigChartPanel()->isVisible());
        QCOMPARE(view.BigChartTag(), dev.tag(0));
        QCOMPARE(view.BigSeries()->count(), TfrChartView::MaxBigChartPoints);

        for (int round = 0; round < 3; ++round) {
            dev.publish(0, 20, 5000 + round * 100);
            view.UpdateTick();
        }
        QCOMPARE(small->count(), TfrChartView::MaxPointsPerChart);
        QCOMPARE(small->points().last().y(), 5220.0);
        QCOMPARE(view.BigSeries()->count(), TfrChartView::MaxBigChartPoints);
        QCOMPARE(view.BigSeries()->points().last().y(), 5220.0);
        QCOMPARE(view.BigSeries()->points().first().y(), 61.0); // the oldest 60 went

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
        QCOMPARE(view.ChartList()[0].Series->count(), 0);
        dev.publish(0, 2, 10);
        view.UpdateTick();
        QCOMPARE(ys(view.ChartList()[0].Series), (QList<double>{11, 12}));

        view.Unbind(&dev.d);
        QVERIFY(!view.Device());
        QCOMPARE(int(view.ChartList().size()), 2);
        dev.publish(0, 2, 20);
        view.UpdateTick();
        QCOMPARE(view.ChartList()[0].Series->count(), 2);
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
        auto *v = qobject_cast<TfrQ500Gw *>(registry.ViewFor(d->Frame));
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
