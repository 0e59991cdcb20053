// The sensor configuration and collector pages over a collector on an in-memory project:
// refusals blink and add nothing, a key the table has selects its row, the statistics read
// the period up to the end of its last day, the table and graphs show the rows read, and
// exports write "." decimals with no row twice.
#include "../common/TestUtil.h"
#include "core/project/TzSession.h"
#include "core/sensors/TzSensorCollector.h"
#include "gui/project/TfrmProject.h"
#include "gui/sensors/TfrSensorCollector.h"
#include "gui/sensors/TfrSensorConfig.h"
#include "gui/widgets/TzBlinker.h"

#include <QAction>
#include <QChartView>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineEdit>
#include <QLineSeries>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <QValueAxis>

using testutil::readAll;

namespace {

const QString Key = QStringLiteral("AbCdEfGh12345678");

bool blinksRed(QWidget *w) {
    const TzBlinker *b = TzBlinker::Find(w);
    return b && b->Colour() == BlinkRejected;
}

// The series of a field's line in the graph, oldest first.
QList<QLineSeries *> fieldSeries(const TfrSensorCollector &page, int field) {
    QList<QLineSeries *> out;
    for (QAbstractSeries *s : page.Graph()->chart()->series())
        if (s->name() == QStringLiteral("Field %1").arg(field)) out << static_cast<QLineSeries *>(s);
    return out;
}

// A field's line as "1 0 | 4 5", one "|" between segments.
QString graphText(const TfrSensorCollector &page, int field) {
    QStringList words;
    const QList<QLineSeries *> series = fieldSeries(page, field);
    for (const QLineSeries *s : series) {
        if (s != series.first()) words << QStringLiteral("|");
        for (const QPointF &p : s->points())
            words << QString::number(p.y());
    }
    return words.join(u' ');
}

// The legend's entries as shown.
QStringList legendNames(const TfrSensorCollector &page) {
    QStringList names;
    for (const QLegendMarker *m : page.Graph()->chart()->legend()->markers())
        if (m->isVisible()) names << m->label();
    return names;
}

// A collector on a project in a temporary folder.
struct Sensors {
    QTemporaryDir dir;
    TzProject project;
    TzSensorCollector collector;
    Sensors() {
        project.Path = dir.path();
        collector.SetProject(&project);
    }
};

} // namespace

class TestSensorPages : public QObject {
    Q_OBJECT
private slots:
    void configRefusalsAndAdd() {
        Sensors s;
        TfrSensorConfig page(s.collector);
        page.show();
        const auto fill = [&](const QString &key, const QStringList &fields) {
            page.ApiKeyEdit()->setText(key);
            for (int i = 1; i <= 8; ++i)
                page.FieldEdit(i)->setText(fields.value(i - 1));
        };
        // Keys of 15 characters or with a dash: the key edit blinks, nothing is added.
        for (const QString &bad : {QStringLiteral("AbCdEfGh1234567"), QStringLiteral("AbCdEfGh-2345678")}) {
            fill(bad, {QStringLiteral("com3, addr_5, ain_2")});
            QVERIFY(!page.AddFieldBlock());
            QVERIFY(blinksRed(page.ApiKeyEdit()));
            QCOMPARE(page.Grid()->rowCount(), 0);
        }
        // One bad field among good ones: that edit blinks, the others do not.
        QStringList fields;
        for (int i = 1; i <= 8; ++i)
            fields << QStringLiteral("com3, addr_5, ain_%1").arg(i);
        fields[4] = QStringLiteral("com3, addr_5, ain_0");
        fill(Key, fields);
        QVERIFY(!page.AddFieldBlock());
        for (int i = 1; i <= 8; ++i)
            QCOMPARE(blinksRed(page.FieldEdit(i)), i == 5);
        QVERIFY(s.collector.PackList().empty());

        fill(Key, {QStringLiteral(" COM3, addr_5, ain_2 "), QString(),
                   QStringLiteral("e10.0.0.1:502, addr_1, dout_4")});
        QVERIFY(page.AddFieldBlock());
        QCOMPARE(page.Grid()->rowCount(), 1);
        QCOMPARE(page.Grid()->item(0, 1)->text(), QStringLiteral("com3, addr_5, ain_2"));
        QCOMPARE(page.Grid()->item(0, 3)->text(), QStringLiteral("e10.0.0.1:502, addr_1, dout_4"));
        QCOMPARE(page.ApiKeyEdit()->text(), Key);
        QVERIFY(page.FieldEdit(1)->text().isEmpty());

        // The key again: its row is selected, nothing is added.
        fill(QStringLiteral("ZZZZZZZZZZZZZZZZ"), {QStringLiteral("com1, addr_1, ain_1")});
        QVERIFY(page.AddFieldBlock());
        page.Grid()->clearSelection();
        page.Grid()->setCurrentCell(-1, -1);
        fill(Key, {QStringLiteral("com9, addr_9, ain_9")});
        QVERIFY(!page.AddFieldBlock());
        QCOMPARE(page.Grid()->currentRow(), 0);
        QCOMPARE(int(s.collector.PackList().size()), 2);
        QCOMPARE(s.collector.FindSensorPack(Key)->Slot(1).ToString(), QStringLiteral("com3, addr_5, ain_2"));

        page.Grid()->selectRow(0);
        page.miRemoveOneClick();
        QCOMPARE(page.Grid()->rowCount(), 1);
        QVERIFY(!s.collector.FindSensorPack(Key));
        QVERIFY(!readAll(s.dir.path() + QStringLiteral("/sensors/config.xml")).contains(Key.toLatin1()));
        page.miRemoveAllClick();
        QCOMPARE(page.Grid()->rowCount(), 0);
    }

    // Packs the file holds but the collector cannot collect are rows of the table too, with
    // the reason in the last column, and the problems of the file are said above the table
    // with its name; such a row can be removed like any other.
    void keptPacksShown() {
        QTemporaryDir dir;
        const QString file = dir.path() + QStringLiteral("/sensors/config.xml");
        testutil::writeAll(file, "<?xml version=\"1.0\"?><sensor_config><pack_list>"
                                 "<pack apikey=\"AbCdEfGh12345678\"><sensor id=\"1\" com=\"3\" addr=\"5\" "
                                 "type=\"ain\" index=\"2\"/></pack>"
                                 "<pack apikey=\"too-short\"><sensor id=\"2\" com=\"4\" addr=\"6\" "
                                 "type=\"dout\" index=\"1\"/></pack>"
                                 "<pack apikey=\"AbCdEfGh12345678\"/>"
                                 "</pack_list></sensor_config>");
        TzProject project;
        project.Path = dir.path();
        TzSensorCollector collector;
        collector.SetProject(&project);
        TfrSensorConfig page(collector);
        page.show();
        QTableWidget *grid = page.Grid();
        QCOMPARE(grid->rowCount(), 3);
        QCOMPARE(grid->columnCount(), 10);
        QCOMPARE(grid->item(0, 0)->text(), Key);
        QVERIFY(grid->item(0, 9)->text().isEmpty());
        QCOMPARE(grid->item(1, 0)->text(), QStringLiteral("too-short"));
        QCOMPARE(grid->item(1, 2)->text(), QStringLiteral("com4, addr_6, dout_1"));
        QVERIFY2(grid->item(1, 9)->text().contains(QStringLiteral("16 латинских букв и цифр")),
                 qPrintable(grid->item(1, 9)->text()));
        QVERIFY2(grid->item(2, 9)->text().contains(QStringLiteral("уже есть")),
                 qPrintable(grid->item(2, 9)->text()));
        const auto *note = page.findChild<QLabel *>(QStringLiteral("labConfigNote"));
        QVERIFY(note);
        QVERIFY(note->isVisible());
        QVERIFY2(note->text().contains(file) && note->text().contains(QStringLiteral("too-short")),
                 qPrintable(note->text()));

        grid->selectRow(1);
        page.miRemoveOneClick();
        QCOMPARE(grid->rowCount(), 2);
        QCOMPARE(grid->item(1, 0)->text(), Key);
        const QByteArray saved = readAll(file);
        QVERIFY(!saved.contains("too-short"));
        QCOMPARE(saved.count("AbCdEfGh12345678"), 2);
    }

    // Rows of the first and the last second of today are read with the default period;
    // those of the day before and after are not. The table and the graphs show them; the
    // CSV export writes them once, however often it runs, with "." decimals under a locale
    // whose decimal separator is a comma.
    void statisticsAndExport() {
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        Sensors s;
        QVERIFY(s.collector.AddSensorPack(
            Key, {QStringLiteral("com3, addr_5, ain_2"), QString(), QStringLiteral("com3, addr_5, ain_3")}));
        QVERIFY(s.collector.AddSensorPack(QStringLiteral("EmptyPack0000000"),
                                          {QStringLiteral("com3, addr_5, ain_2")}));
        const QDate today = QDate::currentDate();
        const auto at = [](QDate d, QTime t) { return TzSensorDatabase::UnixTimeOf(QDateTime(d, t)); };
        TzSensorDatabase &db = s.collector.Database();
        db.SetDBFile(s.dir.path() + QStringLiteral("/sensors/database.s3db"));
        TzSensRow row;
        row[0] = {false, 1.5f};
        row[1] = {false, 0};
        row[2] = {true, 0};
        db.AddPack(Key, at(today.addDays(-1), QTime(23, 59, 59)), row);
        db.AddPack(Key, at(today, QTime(0, 0, 0)), row);
        row[2] = {false, 2.25f};
        db.AddPack(Key, at(today, QTime(23, 59, 59)), row);
        db.AddPack(Key, at(today.addDays(1), QTime(0, 0, 0)), row);
        db.Sync();

        TfrSensorCollector page(s.collector);
        page.resize(1200, 700);
        page.show();
        QCOMPARE(page.TreeStats()->topLevelItemCount(), 2);
        QCOMPARE(page.TreeStats()->topLevelItem(0)->childCount(), 2);
        QCOMPARE(page.ShownKey(), Key);
        QCOMPARE(page.PeriodStop(), QDateTime(today, QTime(23, 59, 59)));

        page.btnStatsRefreshClick();
        QVERIFY(!page.Progress()->isHidden());
        QTRY_VERIFY(!page.Reading());
        QVERIFY(page.Progress()->isHidden()); // the empty pack's read ended too
        QCOMPARE(page.RowsOf(Key).size(), 2);
        const QAbstractItemModel *m = page.GridStats()->model();
        QCOMPARE(m->rowCount(), 2);
        QCOMPARE(m->index(0, 0).data().toString(),
                 QDateTime(today, QTime(0, 0)).toString(u"dd.MM.yyyy hh:mm:ss"));
        QCOMPARE(m->index(0, 1).data().toString(), QStringLiteral("1.50"));
        QCOMPARE(m->index(0, 3).data().toString(), QString()); // NULL
        QCOMPARE(m->index(1, 3).data().toString(), QStringLiteral("2.25"));

        page.GraphRadio()->setChecked(true);
        QCOMPARE(legendNames(page), QStringList({QStringLiteral("Field 1"), QStringLiteral("Field 3")}));
        QCOMPARE(graphText(page, 1), QStringLiteral("1.5 | 1.5")); // rows a day apart are not joined
        QCOMPARE(graphText(page, 3), QStringLiteral("2.25"));      // the NULL left out

        const QString csv = s.dir.path() + QStringLiteral("/sensors/csv/") + Key + QStringLiteral(".csv");
        for (int run = 0; run < 2; ++run) {
            page.ExportCsv();
            QTRY_VERIFY(!page.Reading());
        }
        const QList<QByteArray> lines = readAll(csv).split('\n');
        QCOMPARE(lines.size(), 4); // header, two rows, the end of the last line
        QCOMPARE(lines[0],
                 QByteArray("time,entity_id,field1,field2,field3,field4,field5,field6,field7,field8"));
        QVERIFY2(
            lines[1].startsWith(QDateTime(today, QTime(0, 0)).toString(u"yyyy-MM-dd hh:mm:ss ").toLatin1()),
            lines[1].constData());
        QVERIFY2(lines[1].endsWith(",2,1.50,0.00,,,,,,"), lines[1].constData());
        QVERIFY2(lines[2].endsWith(",3,1.50,0.00,2.25,,,,,"), lines[2].constData());
        // A later row reaches the file on the next export, the earlier ones stay once.
        db.AddPack(Key, at(today, QTime(12, 0, 0)), row);
        db.Sync();
        page.ExportCsv();
        QTRY_VERIFY(!page.Reading());
        QCOMPARE(readAll(csv).count('\n'), 4);
        QVERIFY(readAll(csv).split('\n')[3].contains(",5,1.50,"));

        page.ExportJson();
        QTRY_VERIFY(!page.Reading());
        const QByteArray json =
            readAll(s.dir.path() + QStringLiteral("/sensors/json/") + Key + QStringLiteral(".json"));
        QVERIFY2(json.contains("\"field1\": 1.5") && json.contains("\"field3\": null"), json.constData());
        QLocale::setDefault(QLocale::c());
    }

    // A field's line breaks at a NULL and where rows are missing for more than three
    // collection intervals; a 0 is drawn. Rows: "second=value", "second=-" for NULL, in
    // field 1; field 2 holds 1 in every row. Every field keeps one colour and one legend
    // entry however many segments it has, a lone value shows as a point, and the value axis
    // takes in every point.
    void graphBreaks_data() {
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QString>("drawn");
        QTest::newRow("NULL between values") << "0=1 1=0 2=- 3=4 4=5"
                                             << "1 0 | 4 5";
        QTest::newRow("rows missing") << "0=1 1=2 10=3 11=4"
                                      << "1 2 | 3 4";
        QTest::newRow("late ticks are no gap") << "0=1 2=2 5=3"
                                               << "1 2 3";
        QTest::newRow("a lone value") << "0=- 1=6 2=- 3=7"
                                      << "6 | 7";
        QTest::newRow("only NULL") << "0=- 1=-"
                                   << "";
    }
    void graphBreaks() {
        QFETCH(QString, rows);
        QFETCH(QString, drawn);
        Sensors s;
        QVERIFY(s.collector.AddSensorPack(
            Key, {QStringLiteral("com3, addr_5, ain_1"), QStringLiteral("com3, addr_5, ain_2")}));
        TzSensorDatabase &db = s.collector.Database();
        db.SetDBFile(s.dir.path() + QStringLiteral("/sensors/database.s3db"));
        const qint64 start = TzSensorDatabase::UnixTimeOf(QDateTime(QDate::currentDate(), QTime(10, 0)));
        for (const QString &r : rows.split(u' ')) {
            const QStringList parts = r.split(u'=');
            TzSensRow row;
            row[0] = {parts[1] == u"-", parts[1] == u"-" ? 0 : parts[1].toFloat()};
            row[1] = {false, 1};
            db.AddPack(Key, start + parts[0].toLongLong(), row);
        }
        db.Sync();

        TfrSensorCollector page(s.collector);
        page.resize(1200, 700);
        page.show();
        page.GraphRadio()->setChecked(true);
        page.btnStatsRefreshClick();
        QTRY_VERIFY(!page.Reading());
        QCOMPARE(graphText(page, 1), drawn);
        QCOMPARE(legendNames(page), QStringList({QStringLiteral("Field 1"), QStringLiteral("Field 2")}));
        const QList<QLineSeries *> field1 = fieldSeries(page, 1);
        for (const QLineSeries *line : field1) {
            QCOMPARE(line->pen().color(), field1.first()->pen().color());
            QVERIFY(line->count() > 1 || line->pointsVisible() || line->count() == 0);
        }
        QVERIFY(field1.first()->pen().color() != fieldSeries(page, 2).first()->pen().color());
        const auto *y = static_cast<const QValueAxis *>(page.Graph()->chart()->axes(Qt::Vertical).first());
        for (const QAbstractSeries *series : page.Graph()->chart()->series())
            for (const QPointF &p : static_cast<const QLineSeries *>(series)->points())
                QVERIFY(p.y() > y->min() && p.y() < y->max());
    }

    // A pack whose table was never made: the refresh ends at once with no rows.
    void refreshWithoutRows() {
        Sensors s;
        QVERIFY(s.collector.AddSensorPack(Key, {QStringLiteral("com3, addr_5, ain_2")}));
        TfrSensorCollector page(s.collector);
        page.btnStatsRefreshClick();
        QTRY_VERIFY(!page.Reading());
        QVERIFY(page.Progress()->isHidden());
        QCOMPARE(page.GridStats()->model()->rowCount(), 0);
    }

    // "Сервисы" → "Sensor Collector" shows the page in the project's workspace.
    void reachableFromTheProjectPage() {
        TzSession session;
        TzSensorCollector collector;
        collector.FollowSession(session);
        TfrmProject page(session);
        QVERIFY(!page.SensorsAction()->isEnabled());
        page.AttachSensors(collector);
        QVERIFY(page.SensorsAction()->isEnabled());
        page.SensorsAction()->trigger();
        QVERIFY(page.SensorsPage());
        QVERIFY(page.Pages()->currentWidget()->isAncestorOf(page.SensorsPage()));
    }
};

QTEST_MAIN(TestSensorPages)
#include "tst_sensorpages.moc"
