// The broker settings read from a URL and stored by the desktop program, and the outbox that
// keeps events until the broker acknowledged them: across a restart, in order, bounded.

#include "core/mqtt/TzMqttOutbox.h"
#include "core/mqtt/TzMqttSettings.h"
#include "core/mqtt/TzMqttStore.h"

#include <QFile>

#include <QTemporaryDir>
#include <QTest>

class TestMqttOutbox : public QObject {
    Q_OBJECT
private slots:
    void parseUrl_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("root");
        QTest::addColumn<bool>("tls");
        const QString def = TzMqttSettings::DefaultRoot();
        QTest::newRow("plain") << "mqtt://broker.lan" << true << "broker.lan" << 1883 << ""
                               << "" << def << false;
        QTest::newRow("root") << "mqtt://10.0.0.5:1884/site/a/" << true << "10.0.0.5" << 1884 << ""
                              << ""
                              << "site/a" << false;
        QTest::newRow("user, encoded password") << "mqtts://ha:p%40ss%3Aw@b/x" << true << "b" << 8883 << "ha"
                                                << "p@ss:w"
                                                << "x" << true;
        QTest::newRow("only a slash") << "mqtt://h/" << true << "h" << 1883 << ""
                                      << "" << def << false;
        QTest::newRow("other scheme") << "http://h" << false << "" << 0 << ""
                                      << ""
                                      << "" << false;
        QTest::newRow("no host") << "mqtt:///root" << false << "" << 0 << ""
                                 << ""
                                 << "" << false;
        QTest::newRow("wildcard in root") << "mqtt://h/a/+/b" << false << "" << 0 << ""
                                          << ""
                                          << "" << false;
        QTest::newRow("hash in root") << "mqtt://h/a%23" << false << "" << 0 << ""
                                      << ""
                                      << "" << false;
        QTest::newRow("password without user") << "mqtt://:pw@h" << false << "" << 0 << ""
                                               << ""
                                               << "" << false;
        QTest::newRow("query") << "mqtt://h/r?x=1" << false << "" << 0 << ""
                               << ""
                               << "" << false;
    }
    void parseUrl() {
        QFETCH(QString, url);
        QFETCH(bool, ok);
        TzMqttSettings s;
        s.Control = true; // kept: not part of the URL
        QString error;
        QCOMPARE(TzMqttSettings::Parse(url, s, error), ok);
        if (!ok) {
            QVERIFY(!error.isEmpty());
            QVERIFY(!s.IsSet()); // unchanged
            return;
        }
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, root);
        QFETCH(bool, tls);
        QCOMPARE(s.Host, host);
        QCOMPARE(s.Port, port);
        QCOMPARE(s.User, user);
        QCOMPARE(s.Password, password);
        QCOMPARE(s.Root, root);
        QCOMPARE(s.Tls, tls);
        QVERIFY(s.Control);
        QVERIFY(!s.Display().contains(QStringLiteral("@"))); // never the credentials
    }

    // The stored setting: owner-only, the password sealed (never in the file as it is, also
    // when it came inside the URL), the same setting read back; an empty URL removes it.
    void storedSetting_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("password");
        QTest::newRow("password field") << "mqtts://ha@broker:8884/site"
                                        << "s3cr%t";
        QTest::newRow("password in the URL") << "mqtts://ha:s3cr%25t@broker:8884/site"
                                             << "";
    }
    void storedSetting() {
        QFETCH(QString, url);
        QFETCH(QString, password);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Mqtt.xml"));
        TzMqttStored s{url, password, QStringLiteral("/etc/ssl/ca.pem"), true};
        QString error;
        QVERIFY2(TzMqttStored::Save(file, s, error), qPrintable(error));
        QCOMPARE(QFile(file).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        QVERIFY2(!text.contains("s3cr"), text.constData());
        TzMqttStored back;
        QVERIFY2(TzMqttStored::Load(file, back, error), qPrintable(error));
        QCOMPARE(back.Url, QStringLiteral("mqtts://ha@broker:8884/site"));
        QCOMPARE(back.Password, QStringLiteral("s3cr%t"));
        QCOMPARE(back.CaFile, QStringLiteral("/etc/ssl/ca.pem"));
        QVERIFY(back.Control);
        TzMqttSettings parsed;
        QVERIFY(TzMqttSettings::Parse(back.FullUrl(), parsed, error));
        QCOMPARE(parsed.Password, QStringLiteral("s3cr%t"));
        QCOMPARE(parsed.User, QStringLiteral("ha"));

        // A URL that does not parse stores nothing; an empty one removes the setting.
        QVERIFY(!TzMqttStored::Save(file, TzMqttStored{QStringLiteral("http://x"), {}, {}, false}, error));
        QVERIFY(TzMqttStored::Load(file, back, error));
        QCOMPARE(back.Password, QStringLiteral("s3cr%t"));
        QVERIFY(TzMqttStored::Save(file, TzMqttStored{}, error));
        QVERIFY(!QFile::exists(file));
    }

    // What is not acknowledged is there after a restart, oldest first; acknowledged
    // messages are gone, whatever the order of the acknowledgements.
    void keepsOrderAcrossRestart() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("state/outbox.sqlite"));
        {
            TzMqttOutbox box;
            QVERIFY2(box.Open(file), qPrintable(box.Error()));
            QVERIFY(box.IsOnDisk());
            for (int i = 1; i <= 6; ++i)
                box.Add(QStringLiteral("r/COM1/1/event"), QByteArray::number(i));
            const auto sent = box.After(0, 3);
            QCOMPARE(sent.size(), size_t(3));
            box.Remove(sent[2].Id); // acknowledgements may come in any order
            box.Remove(sent[0].Id);
            QCOMPARE(box.Count(), 4);
        }
        TzMqttOutbox again;
        QVERIFY(again.Open(file));
        QCOMPARE(again.Count(), 4);
        QList<QByteArray> left;
        for (const auto &m : again.After(0, 100)) {
            QCOMPARE(m.Topic, QStringLiteral("r/COM1/1/event"));
            left << m.Payload;
        }
        QCOMPARE(left, (QList<QByteArray>{"2", "4", "5", "6"}));
        // Paging on from a message sent: only the later ones.
        const auto rest = again.After(again.After(0, 2).back().Id, 100);
        QCOMPARE(rest.size(), size_t(2));
        QCOMPARE(rest[0].Payload, QByteArray("5"));
        // A new message after the restart goes behind the old ones.
        again.Add(QStringLiteral("t"), "7");
        QCOMPARE(again.After(0, 100).back().Payload, QByteArray("7"));
    }

    // The discovery configs published: kept and gone ones survive a restart; a clearing the
    // broker acknowledged forgets only a config still gone (one published again stays).
    void configsAcrossRestart() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("o.sqlite"));
        const QString a = QStringLiteral("homeassistant/switch/n/dout1/config"),
                      b = QStringLiteral("homeassistant/sensor/n/ain1/config"),
                      c = QStringLiteral("homeassistant/sensor/n/ain2/config");
        {
            TzMqttOutbox box;
            QVERIFY(box.Open(file));
            box.KeepConfigs({a, b, c});
            box.ConfigsGone({b, c});
            box.KeepConfigs({c}); // published again before the clearing was acknowledged
            box.Add(QStringLiteral("t"), "x");
        }
        TzMqttOutbox again;
        QVERIFY(again.Open(file));
        QCOMPARE(again.Count(), 1); // the messages are untouched
        QCOMPARE(again.Configs(), (std::map<QString, bool>{{a, false}, {b, true}, {c, false}}));
        again.ConfigCleared(b);
        again.ConfigCleared(c);
        again.ConfigCleared(QStringLiteral("never/kept"));
        QCOMPARE(again.Configs(), (std::map<QString, bool>{{a, false}, {c, false}}));
        TzMqttOutbox third;
        QVERIFY(third.Open(file));
        QCOMPARE(third.Configs(), (std::map<QString, bool>{{a, false}, {c, false}}));
    }

    // Beyond the bound the oldest go (counted), on disk and in memory alike.
    void dropsOldestBeyondTheBound_data() {
        QTest::addColumn<bool>("onDisk");
        QTest::newRow("file") << true;
        QTest::newRow("memory") << false;
    }
    void dropsOldestBeyondTheBound() {
        QFETCH(bool, onDisk);
        QTemporaryDir dir;
        TzMqttOutbox box(5);
        if (onDisk) QVERIFY(box.Open(dir.filePath(QStringLiteral("o.sqlite"))));
        for (int i = 1; i <= 12; ++i)
            box.Add(QStringLiteral("t"), QByteArray::number(i));
        QCOMPARE(box.Count(), 5);
        QCOMPARE(box.Dropped(), uint64_t(7));
        QList<QByteArray> left;
        for (const auto &m : box.After(0, 100))
            left << m.Payload;
        QCOMPARE(left, (QList<QByteArray>{"8", "9", "10", "11", "12"}));
    }

    // A file that cannot be made: the outbox says why and keeps working in memory.
    void unusableFileFallsBackToMemory() {
        QTemporaryDir dir;
        const QString blocker = dir.filePath(QStringLiteral("file"));
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        TzMqttOutbox box;
        QVERIFY(!box.Open(blocker + QStringLiteral("/sub/o.sqlite")));
        QVERIFY(!box.Error().isEmpty());
        QVERIFY(!box.IsOnDisk());
        const int64_t id = box.Add(QStringLiteral("t"), "x");
        QCOMPARE(box.Count(), 1);
        box.Remove(id);
        QCOMPARE(box.Count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestMqttOutbox)
#include "tst_mqttoutbox.moc"
