// The headless program against dorvik-sim stores about one row a second per sensor pack in
// the project's sensor database, and the values it stores are those the command server
// gives at the same moments. With far more packs than it collects it keeps its memory and
// stops promptly with every row it queued stored, and what it cannot collect it says.

#include "../common/TestUtil.h"
#include "CurlPost.h"
#include "HeadlessProcess.h"
#include "SimProcess.h"
#include "core/sensors/TzSensorDatabase.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>

#include <cmath>
#include <csignal>
#include <sqlite3.h>

namespace {

constexpr int Com = 225;
constexpr int RunMs = 10000;
const char *const Key = "HeadlessPack0001";

// A converter (firmware 1.31: relay states also go to its output table) polled for zone 5,
// and a T240-X4 module.
QString project() {
    return QStringLiteral(
               R"(<?xml version="1.0"?><project><title>sensors</title><lines>)"
               R"(<line enabled="1" type="3" com="%1" baudrate="115200" format="8N1">)"
               R"(<device enabled="1" name="gw" addr="1" freq="300" events="0" guid="05989BA5-8860-4842-984A-6A95F8A1C835">)"
               R"(<tag id="30004" reg="30004" name="Значение зоны #5" regular="1" chart="1" regtype="3" valtype="24" order="21" segsize="1" offset="0" datasize="2" datatype="2" read="3"/>)"
               R"(</device><device enabled="1" name="x4" addr="2" freq="300" events="0" guid="501AA97A-6C8E-496B-A7CA-8B068DBDE92F"/>)"
               R"(</line></lines></project>)")
        .arg(Com);
}

// Zone 5, relays 1 and 2, a device no line has, the module's analog input 1 and discrete
// input 1.
QByteArray sensorConfig() {
    return QByteArray("<?xml version=\"1.0\"?><sensor_config><pack_list><pack apikey=\"") + Key +
           "\">"
           "<sensor id=\"1\" com=\"" +
           QByteArray::number(Com) +
           "\" addr=\"1\" type=\"ain\" index=\"5\"/>"
           "<sensor id=\"2\" com=\"" +
           QByteArray::number(Com) +
           "\" addr=\"1\" type=\"dout\" index=\"1\"/>"
           "<sensor id=\"3\" com=\"" +
           QByteArray::number(Com) +
           "\" addr=\"1\" type=\"dout\" index=\"2\"/>"
           "<sensor id=\"4\" com=\"" +
           QByteArray::number(Com + 1) +
           "\" addr=\"1\" type=\"ain\" index=\"5\"/>"
           "<sensor id=\"5\" com=\"" +
           QByteArray::number(Com) +
           "\" addr=\"2\" type=\"ain\" index=\"1\"/>"
           "<sensor id=\"6\" com=\"" +
           QByteArray::number(Com) +
           "\" addr=\"2\" type=\"din\" index=\"1\"/>"
           "</pack></pack_list></sensor_config>";
}

struct Sample {
    qint64 UnixTime; // local time counted as UTC, as the rows are stamped
    double Zone5;
    bool Relay1, Relay2;
    double Ain1;
};

struct Row {
    qint64 UnixTime;
    double Field[6];
    bool Null[6];
};

// The program on a project without lines (its packs' sensors find none and store NULL),
// with config.xml as given; no summaries.
void startLineless(QProcess &dorvik, const QTemporaryDir &dir, const QByteArray &config) {
    const QString file = dir.filePath(QStringLiteral("lineless.xml"));
    testutil::writeAll(file,
                       R"(<?xml version="1.0"?><project><title>packs</title><lines></lines></project>)");
    testutil::writeAll(dir.filePath(QStringLiteral("sensors/config.xml")), config);
    StartHeadless(dorvik, dir.filePath(QStringLiteral("data")), file, 1, dir.filePath(QStringLiteral("none")),
                  testutil::FreeLoopbackPort(SOCK_STREAM),
                  {QStringLiteral("--summary"), QStringLiteral("0")});
}

QByteArray packConfig(const QList<QByteArray> &keys) {
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sensor_config>\n  <pack_list>\n";
    for (const QByteArray &k : keys)
        xml += "    <pack apikey=\"" + k +
               "\">\n      <sensor id=\"1\" com=\"3\" addr=\"5\" type=\"ain\" "
               "index=\"2\" />\n    </pack>\n";
    return xml + "  </pack_list>\n</sensor_config>\n";
}

// Resident memory of a process, kB; 0 when it cannot be read.
qint64 residentKb(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Waits (bounded) until the program's stderr holds `text`; all of stderr read so far.
bool waitForStderr(QProcess &p, QByteArray &err, const QByteArray &text, int ms) {
    QElapsedTimer t;
    t.start();
    while (!err.contains(text) && t.elapsed() < ms && p.state() == QProcess::Running) {
        p.waitForReadyRead(100);
        err += p.readAllStandardError();
    }
    return err.contains(text);
}

} // namespace

class TestSensorsHeadless : public QObject {
    Q_OBJECT
private slots:
    void storesWhatTheServerShows() {
        if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) QSKIP("curl is not available");
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("tty-gw"));
        SimProcess sim({QStringLiteral("--serial"), link, QStringLiteral("--device=1:Q500_GW_131"),
                        QStringLiteral("--device=2:T240_X4")},
                       1);
        QVERIFY2(sim.Ready(), sim.Errors().constData());
        const QString file = dir.filePath(QStringLiteral("sensors.xml"));
        testutil::writeAll(file, project().toUtf8());
        testutil::writeAll(dir.filePath(QStringLiteral("sensors/config.xml")), sensorConfig());
        const int http = testutil::FreeLoopbackPort(SOCK_STREAM);

        QProcess dorvik;
        StartHeadless(dorvik, dir.filePath(QStringLiteral("data")), file, Com, link, http);
        QVERIFY(dorvik.waitForStarted(5000));

        // What the command server shows, about twice a second.
        QList<Sample> samples;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < RunMs) {
            QTest::qWait(400);
            const QJsonDocument reply =
                CurlPost(http, R"({"method":"get_value","id":1,"params":"dout ain"})", 2);
            const qint64 at = TzSensorDatabase::UnixTimeOf(QDateTime::currentDateTime());
            const QJsonArray lines = reply.object().value(QStringLiteral("result")).toArray();
            if (lines.isEmpty()) continue;
            const QJsonArray devices = lines[0].toObject().value(QStringLiteral("device_list")).toArray();
            if (devices.size() != 2) continue;
            const QJsonObject d = devices[0].toObject(), x4 = devices[1].toObject();
            bool ok = false, okX4 = false;
            const double zone = d.value(QStringLiteral("ain_list")).toArray()[4].toString().toDouble(&ok);
            const double ain1 = x4.value(QStringLiteral("ain_list")).toArray()[0].toString().toDouble(&okX4);
            const QJsonArray dout = d.value(QStringLiteral("dout_list")).toArray();
            if (!ok || !okX4 || ain1 == 0 || dout.size() < 2 || dout[0].toString().isEmpty())
                continue; // not read yet
            samples.push_back({at, zone, dout[0].toString() == u"on", dout[1].toString() == u"on", ain1});
        }
        ::kill(pid_t(dorvik.processId()), SIGTERM);
        QVERIFY(dorvik.waitForFinished(5000));
        QCOMPARE(dorvik.exitCode(), 0);
        QVERIFY2(dorvik.readAllStandardError().contains("sensor packs: 1"), "the pack was not loaded");
        QVERIFY2(samples.size() >= 10, qPrintable(QString::number(samples.size())));

        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open_v2(
                     QFile::encodeName(dir.filePath(QStringLiteral("sensors/database.s3db"))).constData(),
                     &db, SQLITE_OPEN_READONLY, nullptr),
                 SQLITE_OK);
        sqlite3_stmt *s = nullptr;
        QCOMPARE(sqlite3_prepare_v2(
                     db,
                     QByteArray("SELECT unix_time, field1, field2, field3, field4, field5, field6 FROM [") +
                         Key + "]",
                     -1, &s, nullptr),
                 SQLITE_OK);
        QList<Row> rows;
        while (sqlite3_step(s) == SQLITE_ROW) {
            Row r{sqlite3_column_int64(s, 0), {}, {}};
            for (int i = 0; i < 6; ++i) {
                r.Null[i] = sqlite3_column_type(s, i + 1) == SQLITE_NULL;
                r.Field[i] = sqlite3_column_double(s, i + 1);
            }
            rows.push_back(r);
        }
        sqlite3_finalize(s);
        sqlite3_close_v2(db);

        // About ten rows; the sensor without a line is NULL in every row.
        QVERIFY2(rows.size() >= 8 && rows.size() <= 12, qPrintable(QString::number(rows.size())));
        // A row per second: never two in one second (a loaded machine may delay a cycle past
        // the next second now and then).
        for (int i = 1; i < rows.size(); ++i)
            QVERIFY2(
                rows[i].UnixTime - rows[i - 1].UnixTime >= 1 && rows[i].UnixTime - rows[i - 1].UnixTime <= 2,
                qPrintable(
                    QStringLiteral("row %1 after %2 s").arg(i).arg(rows[i].UnixTime - rows[i - 1].UnixTime)));
        for (const Row &r : rows)
            QVERIFY(r.Null[3]);

        // Each sample beside the row read in the same second: the relays exactly, the analog values within
        // what they move in a second; the zone within what its slow wave (1.5 around its mean, a minute per
        // period) moves in one second plus the rounding to two decimals.
        int compared = 0;
        for (const Sample &smp : samples) {
            const auto row = std::find_if(rows.begin(), rows.end(), [&](const Row &r) {
                return r.UnixTime == smp.UnixTime && !r.Null[0] && !r.Null[4];
            });
            if (row == rows.end()) continue;
            ++compared;
            QVERIFY2(
                std::abs(row->Field[0] - smp.Zone5) <= 0.17,
                qPrintable(QStringLiteral("zone 5: row %1, server %2").arg(row->Field[0]).arg(smp.Zone5)));
            QCOMPARE(row->Field[1], smp.Relay1 ? 1.0 : 0.0);
            QCOMPARE(row->Field[2], smp.Relay2 ? 1.0 : 0.0);
            // The module's input 1 wanders 0.5 V around 2.5 V in 40 s: at most 0.08 V a second.
            QVERIFY2(std::abs(row->Field[4] - smp.Ain1) <= 0.1,
                     qPrintable(QStringLiteral("ain 1: row %1, server %2").arg(row->Field[4]).arg(smp.Ain1)));
        }
        QVERIFY2(compared >= 5, qPrintable(QString::number(compared)));
        // The module's discrete input 1 changes every second, faster than two readings in one
        // second can be matched: its rows hold both states.
        QSet<double> din;
        for (const Row &r : rows)
            if (!r.Null[5]) din.insert(r.Field[5]);
        QCOMPARE(din, (QSet<double>{0.0, 1.0}));
    }

    // Ten times the packs it collects, one sensor each: the first MaxPacks are collected and
    // the rest said; memory stays level while it runs, SIGTERM ends it within seconds, and
    // every row it collected is in the database, in tables of collected packs only.
    void manyPacks() {
        constexpr int Collected = 1000, Packs = 10 * Collected;
        QTemporaryDir dir;
        QList<QByteArray> keys;
        for (int i = 0; i < Packs; ++i)
            keys << QByteArray("P") + QByteArray::number(i).rightJustified(15, '0');
        QProcess dorvik;
        startLineless(dorvik, dir, packConfig(keys));
        QVERIFY(dorvik.waitForStarted(5000));
        QByteArray err;
        QVERIFY2(waitForStderr(dorvik, err, "sensor packs:", 30000), err.constData());

        // The first cycles make the tables; then the memory must stay level.
        QTest::qWait(3000);
        const qint64 early = residentKb(dorvik.processId());
        QTest::qWait(6000);
        const qint64 late = residentKb(dorvik.processId());
        QVERIFY(early > 0 && late > 0);
#ifndef DORVIK_SANITIZED // a sanitizer's quarantine holds freed memory for a while
        QVERIFY2(late - early < 6 * 1024,
                 qPrintable(QStringLiteral("%1 kB, then %2 kB").arg(early).arg(late)));
#endif

        QElapsedTimer stop;
        stop.start();
        ::kill(pid_t(dorvik.processId()), SIGTERM);
        // Within 3 s on an idle machine; the bound allows for a loaded one.
        QVERIFY2(dorvik.waitForFinished(8000), "still running 8 s after SIGTERM");
        const qint64 stopMs = stop.elapsed();
        QCOMPARE(dorvik.exitStatus(), QProcess::NormalExit);
        QCOMPARE(dorvik.exitCode(), 0);
        err += dorvik.readAllStandardError();
        qInfo("stopped %lld ms after SIGTERM; resident %lld kB, then %lld kB", stopMs, early, late);
        QVERIFY2(err.contains(QByteArray("sensor packs: ") + QByteArray::number(Collected)), err.constData());
        QVERIFY2(err.contains(QByteArray::number(Packs - Collected) + " packs after the first " +
                              QByteArray::number(Collected) + " are not collected"),
                 err.constData());
        const qsizetype at = err.indexOf("sensor rows: ");
        QVERIFY2(at >= 0, err.constData());
        const QList<QByteArray> said = err.mid(at + 13, err.indexOf('\n', at) - at - 13).split(' ');
        const qint64 stored = said.value(0).toLongLong();
        QCOMPARE(said.value(2), QByteArray("0")); // none refused or failed
        QVERIFY2(stored >= 5 * Collected, err.constData());

        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open_v2(
                     QFile::encodeName(dir.filePath(QStringLiteral("sensors/database.s3db"))).constData(),
                     &db, SQLITE_OPEN_READONLY, nullptr),
                 SQLITE_OK);
        QStringList tables;
        sqlite3_stmt *s = nullptr;
        QCOMPARE(sqlite3_prepare_v2(
                     db,
                     "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite%' "
                     "ORDER BY name",
                     -1, &s, nullptr),
                 SQLITE_OK);
        while (sqlite3_step(s) == SQLITE_ROW)
            tables << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
        QCOMPARE(tables.size(), Collected);
        QCOMPARE(tables.first(), QString::fromLatin1(keys.first()));
        QCOMPARE(tables.last(), QString::fromLatin1(keys[Collected - 1]));
        qint64 rows = 0;
        for (const QString &t : std::as_const(tables)) {
            QCOMPARE(sqlite3_prepare_v2(
                         db, QStringLiteral("SELECT count(*) FROM [%1]").arg(t).toUtf8().constData(), -1, &s,
                         nullptr),
                     SQLITE_OK);
            QCOMPARE(sqlite3_step(s), SQLITE_ROW);
            rows += sqlite3_column_int64(s, 0);
            sqlite3_finalize(s);
        }
        sqlite3_close_v2(db);
        QCOMPARE(rows, stored);
    }

    // What the configuration holds that is not collected is said on stderr, naming the file
    // and the packs.
    void configProblemsSaid_data() {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QByteArrayList>("said");
        QByteArray noise;
        for (int i = 0; i < 300; ++i)
            noise += char((i * 97 + 13) % 256);
        QTest::newRow("random bytes") << noise << QByteArrayList{"no sensor pack is collected"};
        QTest::newRow("invalid keys")
            << packConfig(
                   {"GoodKey000000001", "short", "GoodKey000000002", "Bad-Key-00000003", "With space 00004"})
            << QByteArrayList{"sensor packs: 2", "pack 2 (apikey \"short\")",
                              "pack 4 (apikey \"Bad-Key-00000003\")", "pack 5 (apikey \"With space 00004\")"};
    }
    void configProblemsSaid() {
        QFETCH(QByteArray, config);
        QFETCH(QByteArrayList, said);
        QTemporaryDir dir;
        QProcess dorvik;
        startLineless(dorvik, dir, config);
        QVERIFY(dorvik.waitForStarted(5000));
        QByteArray err;
        QVERIFY2(waitForStderr(dorvik, err, "sensor packs:", 15000), err.constData());
        ::kill(pid_t(dorvik.processId()), SIGTERM);
        QVERIFY(dorvik.waitForFinished(8000));
        err += dorvik.readAllStandardError();
        const QByteArray configFile = QFile::encodeName(dir.filePath(QStringLiteral("sensors/config.xml")));
        QVERIFY2(err.contains(configFile), err.constData());
        for (const QByteArray &text : said)
            QVERIFY2(err.contains(text), qPrintable(QString::fromUtf8(text + "\n---\n" + err)));
    }
};

QTEST_GUILESS_MAIN(TestSensorsHeadless)
#include "tst_sensorsheadless.moc"
