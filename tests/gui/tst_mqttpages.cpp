// The desktop program's MQTT pages: the options tab stores what its fields hold and shows
// it again on the next opening (the password sealed), refusing what cannot be used with the
// reason; the status bar's note follows the broker connection, never naming the password.

#include "../common/MosquittoBroker.h"
#include "../common/TestUtil.h"
#include "core/config/ProgramFolders.h"
#include "core/mqtt/TzMqttBridge.h"
#include "core/mqtt/TzMqttStore.h"
#include "gui/options/MqttOptionsPage.h"
#include "gui/shell/MqttStatusLabel.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using testutil::MosquittoBroker;

class TestMqttPages : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(fHome.isValid());
        qputenv("XDG_DATA_HOME", fHome.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_STATE_HOME", fHome.filePath(QStringLiteral("state")).toUtf8());
        ResolveProgramFolders(true);
    }

    void optionsRoundTrip() {
        const QString file = TzMqttStored::DefaultFile();
        QVERIFY(file.startsWith(fHome.path()));
        {
            MqttOptionsPage page;
            QVERIFY(page.UrlEdit()->text().isEmpty());
            page.UrlEdit()->setText(QStringLiteral(" mqtts://ha:Pa55@broker.lan:8884/site/a "));
            page.CaEdit()->setText(QStringLiteral("/etc/ssl/ca.pem"));
            page.ControlBox()->setChecked(true);
            auto *save = page.findChild<QPushButton *>(QStringLiteral("btnMqttSave"));
            QVERIFY(save);
            save->click(); // the button stores, as Save() does
            QVERIFY2(QFile::exists(file), qPrintable(page.StatusLabel()->text()));
            QVERIFY(page.StatusLabel()->text().startsWith(QStringLiteral("Сохранено")));
            QVERIFY(!testutil::readAll(file).contains("Pa55"));
            QCOMPARE(int(QFile::permissions(file) & 0x0077), 0);
        }
        {
            // The next opening shows it again: the password in its own field.
            MqttOptionsPage page;
            QCOMPARE(page.UrlEdit()->text(), QStringLiteral("mqtts://ha@broker.lan:8884/site/a"));
            QCOMPARE(page.PasswordEdit()->text(), QStringLiteral("Pa55"));
            QCOMPARE(page.PasswordEdit()->echoMode(), QLineEdit::Password);
            QCOMPARE(page.CaEdit()->text(), QStringLiteral("/etc/ssl/ca.pem"));
            QVERIFY(page.ControlBox()->isChecked());

            // Refused with the reason, and nothing stored.
            struct Bad {
                const char *url, *ca;
            };
            for (const Bad &b : {Bad{"http://broker.lan", ""}, Bad{"mqtt://broker.lan/a/+/b", ""},
                                 Bad{"mqtt://broker.lan", "/etc/ssl/ca.pem"}}) {
                page.UrlEdit()->setText(QString::fromLatin1(b.url));
                page.CaEdit()->setText(QString::fromLatin1(b.ca));
                QVERIFY2(!page.Save(), b.url);
                QVERIFY2(page.StatusLabel()->text().startsWith(QStringLiteral("Не сохранено: ")), b.url);
                TzMqttStored stored;
                QString error;
                QVERIFY(TzMqttStored::Load(file, stored, error));
                QCOMPARE(stored.Url, QStringLiteral("mqtts://ha@broker.lan:8884/site/a"));
            }
            // An empty address removes the setting.
            page.UrlEdit()->clear();
            page.PasswordEdit()->clear();
            QVERIFY(page.Save());
            QVERIFY(!QFile::exists(file));
        }
        MqttOptionsPage empty;
        QVERIFY(empty.UrlEdit()->text().isEmpty() && empty.PasswordEdit()->text().isEmpty());
        QVERIFY(!empty.ControlBox()->isChecked());
    }

    // The note follows the connection; the options page names the broker in use.
    void statusFollowsTheBroker() {
        if (!testutil::MosquittoAvailable()) QSKIP("mosquitto is not installed");
        QTemporaryDir dir;
        MosquittoBroker broker(dir.filePath(QStringLiteral("broker")));
        QVERIFY(broker.Start());
        TzMqttSettings settings;
        QString error;
        QVERIFY(TzMqttSettings::Parse(QStringLiteral("mqtt://ha:Pa55@127.0.0.1:%1/site/b").arg(broker.Port()),
                                      settings, error));
        TzMqttBridge bridge(settings, dir.filePath(QStringLiteral("outbox.sqlite")));
        MqttStatusLabel label(bridge);
        QCOMPARE(label.text(), QStringLiteral("MQTT: нет связи"));
        bridge.Start();
        QTRY_COMPARE_WITH_TIMEOUT(label.text(), QStringLiteral("MQTT: подключено"), 5000);
        QVERIFY(label.toolTip().contains(QStringLiteral("127.0.0.1:%1/site/b").arg(broker.Port())));
        {
            MqttOptionsPage page;
            QVERIFY2(
                page.StatusLabel()->text().contains(QStringLiteral("127.0.0.1:%1/site/b").arg(broker.Port())),
                qPrintable(page.StatusLabel()->text()));
            QVERIFY(!page.StatusLabel()->text().contains(QStringLiteral("Pa55")));
        }
        broker.Stop();
        QTRY_COMPARE_WITH_TIMEOUT(label.text(), QStringLiteral("MQTT: нет связи"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(
            label.toolTip().contains(bridge.LastError()) && !bridge.LastError().isEmpty(), 5000);
        QVERIFY(!label.toolTip().contains(QStringLiteral("Pa55")));
        QCOMPARE(MqttStatusLabel::Text(false, 12), QStringLiteral("MQTT: нет связи, в очереди событий: 12"));
    }

private:
    QTemporaryDir fHome;
};

QTEST_MAIN(TestMqttPages)
#include "tst_mqttpages.moc"
