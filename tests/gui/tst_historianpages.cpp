// The desktop program's pages of the central history: the options page stores the server's
// URL sealed and puts it in force at once, refusing what libpq cannot parse; the status line
// says whether the forwarder is connected, what waits and why it is not, never the password.

#include "../common/TestUtil.h"
#include "core/historian/TzHistorian.h"
#include "core/historian/TzHistorianSettings.h"
#include "core/sensors/TzSensorDatabase.h"
#include "gui/options/TfrHistorianOptions.h"
#include "gui/sensors/TfrHistorianStatus.h"

#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

class TestHistorianPages : public QObject {
    Q_OBJECT
private slots:
    void optionsAndStatus() {
        QTemporaryDir dir;
        const QString settings = dir.filePath(QStringLiteral("Historian.xml"));
        const QString db = dir.filePath(QStringLiteral("database.s3db"));
        qunsetenv(TzHistorianSettings::EnvironmentVariable);
        TzHistorianSettings &s = TzHistorianSettings::Instance();
        QString error, warning;
        QVERIFY(s.Resolve(std::nullopt, std::nullopt, settings, error, warning));
        TzSensorDatabase store;
        store.SetDBFile(db);
        std::vector<TzSensQueuedRow> rows(3);
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i] = {QStringLiteral("PagePack00000001"), qint64(1780000000 + i), {}};
        QVERIFY(store.AddRows(std::move(rows)));
        store.Sync();
        TzHistorian historian(store);
        historian.SetFile(db);
        historian.SetTarget(s.Url(), s.Poller());
        TfrHistorianStatus status;
        TfrHistorianOptions page;
        QVERIFY(status.isHidden()); // no server

        // Nothing listens on port 1 of this machine: the connection is refused at once.
        const QString url = QStringLiteral("postgresql://hist:Pa55word@127.0.0.1:1/history");
        page.UrlEdit()->setText(url);
        page.PollerEdit()->setText(QStringLiteral("north"));
        QVERIFY(page.Save());
        QCOMPARE(historian.Url(), url);
        QCOMPARE(historian.Status().Poller, QStringLiteral("north"));
        QVERIFY(!testutil::readAll(settings).contains("Pa55word"));
        QCOMPARE(int(QFile::permissions(settings) & 0x0077), 0);
        auto *shown = page.findChild<QLabel *>(QStringLiteral("labHistorianUrl"));
        QVERIFY(shown);
        QCOMPARE(shown->text(), QStringLiteral("postgresql://hist@127.0.0.1:1/history"));

        QTRY_VERIFY_WITH_TIMEOUT(!historian.Status().LastError.isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(historian.Status().RowsWaiting == 3, 5000);
        QVERIFY(!status.isHidden());
        QVERIFY2(status.text().contains(QStringLiteral("нет связи")) && status.text().contains(u'3'),
                 qPrintable(status.text()));
        QVERIFY2(status.toolTip().contains(historian.Status().LastError), qPrintable(status.toolTip()));
        QVERIFY(!status.toolTip().contains(QStringLiteral("Pa55word")));

        page.UrlEdit()->setText(QStringLiteral("postgresql://hist:Pa55word@h/db?colour=blue"));
        QVERIFY(!page.Save());
        QCOMPARE(s.StoredUrl(), url);
        QCOMPARE(historian.Url(), url);

        page.UrlEdit()->clear();
        page.PollerEdit()->clear();
        QVERIFY(page.Save());
        QVERIFY(!QFile::exists(settings));
        QVERIFY(!historian.Status().On);
        QVERIFY(status.isHidden());
    }
};

QTEST_MAIN(TestHistorianPages)
#include "tst_historianpages.moc"
