// Sensors, packs and the collector over an in-memory project: the field grammar, the
// configuration file, and what one collection cycle reads and stores.
#include "../../common/SensorFields.h"
#include "../../common/TestUtil.h"
#include "core/devices/TzDeviceController.h"
#include "core/project/TzProject.h"
#include "core/sensors/TzSensorCollector.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

using testutil::readAll;
using testutil::SensorFields;
using testutil::writeAll;

namespace {

// A sixteen-character key of letters and digits, the shape apiKeys accepts. Several tests use it
// as the pack key.
const QString Key = QStringLiteral("AbBsCiHt73330084");

// Builds one channel value for a device's AIs or DOs. An invalid QVariant marks the value null,
// and the error flag is set apart from the value.
TzInOutValue value(const QVariant &v, bool error = false) {
    TzInOutValue io;
    io.Value = v;
    io.IsNull = !v.isValid();
    io.Error = error;
    return io;
}

} // namespace

class TestSensors : public QObject {
    Q_OBJECT

private slots:
    // Each field has three comma-separated parts: a line, then addr_N with N in 1..247, then a
    // kind (ain, aout, din or dout) with _N in 1..247. The line is comN with N in 1..65535, or e
    // followed by host:port. The host is four dotted parts of at most 255, the first not 0, and
    // the port lies in 1..65535. Case and blanks are ignored even inside a part, and leading zeros
    // are dropped. A text of blanks is accepted and disables the sensor.
    void parseField_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("parsed"); // ToString of the result; "-" when refused
        const QString no = QStringLiteral("-");
        QTest::newRow("serial") << "com3, addr_5, ain_2"
                                << "com3, addr_5, ain_2";
        QTest::newRow("case and blanks") << "  COM3 , AD DR_5 ,AIN_2 "
                                         << "com3, addr_5, ain_2";
        QTest::newRow("converter") << "e192.168.1.10:4001, addr_17, dout_1"
                                   << "e192.168.1.10:4001, addr_17, dout_1";
        QTest::newRow("converter 10.0.0.1:502") << "e10.0.0.1:502, addr_1, din_4"
                                                << "e10.0.0.1:502, addr_1, din_4";
        QTest::newRow("upper bounds") << "com65535, addr_247, aout_247"
                                      << "com65535, addr_247, aout_247";
        QTest::newRow("leading zeros") << "com03, addr_005, din_01"
                                       << "com3, addr_5, din_1";
        QTest::newRow("empty disables") << "   " << QString();
        // Every number is the whole rest of its part.
        QTest::newRow("address of four digits") << "com3, addr_1234, ain_2" << no;
        QTest::newRow("index with a tail") << "com3, addr_5, ain_2x" << no;
        QTest::newRow("index after a letter") << "com3, addr_5, ain_x2" << no;
        QTest::newRow("port with a tail") << "com3x, addr_5, ain_2" << no;
        // A sign before a number counts as a tail, and the field is refused.
        QTest::newRow("signed address") << "com3, addr_+5, ain_2" << no;
        QTest::newRow("converter port with a tail") << "e10.0.0.1:502a, addr_1, din_4" << no;
        // Ranges.
        QTest::newRow("index 0") << "com3, addr_5, ain_0" << no;
        QTest::newRow("index 248") << "com3, addr_5, ain_248" << no;
        QTest::newRow("address 0") << "com3, addr_0, ain_2" << no;
        QTest::newRow("address 248") << "com3, addr_248, ain_2" << no;
        QTest::newRow("com0") << "com0, addr_5, ain_2" << no;
        QTest::newRow("com65536") << "com65536, addr_5, ain_2" << no;
        QTest::newRow("com without number") << "com, addr_5, ain_2" << no;
        QTest::newRow("converter port 0") << "e10.0.0.1:0, addr_1, din_4" << no;
        QTest::newRow("converter port 65536") << "e10.0.0.1:65536, addr_1, din_4" << no;
        // Hosts.
        QTest::newRow("host starting with 0") << "e0.1.2.3:502, addr_1, din_4" << no;
        QTest::newRow("host part 256") << "e10.0.0.256:502, addr_1, din_4" << no;
        QTest::newRow("host of three parts") << "e10.0.0:502, addr_1, din_4" << no;
        QTest::newRow("host ending with a dot") << "e10.0.0.1.:502, addr_1, din_4" << no;
        QTest::newRow("host with a letter") << "e10.0.0.x:502, addr_1, din_4" << no;
        QTest::newRow("converter without port") << "e10.0.0.1, addr_1, din_4" << no;
        // Shape.
        QTest::newRow("two parts") << "com3, addr_5" << no;
        QTest::newRow("four parts") << "com3, addr_5, ain_2, ain_3" << no;
        QTest::newRow("address without underscore") << "com3, addr5, ain_2" << no;
        QTest::newRow("unknown kind") << "com3, addr_5, bin_2" << no;
        QTest::newRow("unknown line") << "lpt1, addr_5, ain_2" << no;
    }
    // A refused text leaves the sensor as it was; an accepted one prints back as it parses,
    // and its text parses into the same sensor.
    void parseField() {
        // The sensor is first set to a distinct converter sensor, so a refusal can be shown to
        // leave every field unchanged.
        QFETCH(QString, text);
        QFETCH(QString, parsed);
        TzSensor s;
        QVERIFY(TzSensor::ParseFieldForSensor(QStringLiteral("e10.1.1.1:9, addr_9, aout_9"), s));
        const QString before = SensorFields(s);
        const bool ok = TzSensor::ParseFieldForSensor(text, s);
        // TryParseField must accept exactly the texts that ParseFieldForSensor accepts.
        QCOMPARE(TzSensor::TryParseField(text), ok);
        if (parsed == QLatin1String("-")) {
            QVERIFY(!ok);
            QCOMPARE(SensorFields(s), before);
            return;
        }
        QVERIFY(ok);
        QCOMPARE(s.ToString(), parsed);
        // A sensor is enabled exactly when its printed text is non-empty. A disabled one has
        // nothing to round-trip.
        QCOMPARE(s.Enabled, !parsed.isEmpty());
        if (!s.Enabled) return;
        // Printing and parsing again must reproduce every field, not just the text.
        TzSensor back;
        QVERIFY(TzSensor::ParseFieldForSensor(s.ToString(), back));
        QCOMPARE(SensorFields(back), SensorFields(s));
    }

    // A valid key is exactly sixteen ASCII letters or digits. Any other character, including a
    // Cyrillic letter, is refused, as is any other length.
    void apiKeys_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("valid");
        QTest::newRow("letters and digits") << "AbBsCiHt73330084" << true;
        QTest::newRow("starts with a digit") << "1234567890abcdef" << true;
        QTest::newRow("15 characters") << "AbCdEfGh1234567" << false;
        QTest::newRow("17 characters") << "AbBsCiHt733300849" << false;
        QTest::newRow("dash") << "AbCdEfGh-2345678" << false;
        QTest::newRow("quote") << "AbCdEfGh1234567'" << false;
        QTest::newRow("bracket") << "AbCdEfGh1234567]" << false;
        QTest::newRow("semicolon") << "AbCdEfGh123456;x" << false;
        QTest::newRow("blank") << "AbCdEfGh 2345678" << false;
        QTest::newRow("Cyrillic letter") << QStringLiteral("AbCdEfGh1234567Я") << false;
    }
    // The same key rule gates three places: IsValidApiKey, the collector's AddSensorPack, and the
    // database's AddPack. AddPack returns non-zero on success.
    void apiKeys() {
        QFETCH(QString, key);
        QFETCH(bool, valid);
        QCOMPARE(TzSensorPack::IsValidApiKey(key), valid);
        QTemporaryDir dir;
        TzProject project;
        project.Path = dir.path();
        TzSensorCollector c;
        c.SetProject(&project);
        // The database file is set explicitly so that AddPack has a file to write to.
        c.Database().SetDBFile(dir.filePath(QStringLiteral("keys.s3db")));
        QCOMPARE(c.AddSensorPack(key, {QStringLiteral("com3, addr_5, ain_2")}), valid);
        QCOMPARE(c.FindSensorPack(key) != nullptr, valid);
        QCOMPARE(c.Database().AddPack(key, 1, {}) != 0, valid);
    }

    // The file as it is written, and read back into the same slots.
    void configRoundTrip() {
        // Sensor texts are placed by list position, so the third text becomes slot id 3 and the
        // empty second text leaves slot 2 disabled.
        QTemporaryDir dir;
        TzProject project;
        project.Path = dir.path();
        {
            TzSensorCollector c;
            c.SetProject(&project);
            QVERIFY(c.AddSensorPack(Key, {QStringLiteral("com3, addr_5, ain_2"), QString(),
                                          QStringLiteral("e10.0.0.1:502, addr_1, dout_4")}));
            // Refused: the key again, a bad field among good ones; the file keeps one pack.
            QVERIFY(!c.AddSensorPack(Key, {QStringLiteral("com1, addr_1, ain_1")}));
            QVERIFY(!c.AddSensorPack(
                QStringLiteral("ZZZZZZZZZZZZZZZZ"),
                {QStringLiteral("com1, addr_1, ain_1"), QStringLiteral("com1, addr_1, ain_0")}));
            QCOMPARE(int(c.PackList().size()), 1);
        }
        const QString file = dir.path() + QStringLiteral("/sensors/config.xml");
        // The writer leaves disabled slots out and keeps slot ids. A serial sensor is written with
        // com, a converter with host and port. Elements are indented by two blanks per level and
        // close with a blank before />.
        QCOMPARE(readAll(file),
                 QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<sensor_config>\n"
                            "  <pack_list>\n"
                            "    <pack apikey=\"AbBsCiHt73330084\">\n"
                            "      <sensor id=\"1\" com=\"3\" addr=\"5\" type=\"ain\" index=\"2\" />\n"
                            "      <sensor id=\"3\" host=\"10.0.0.1\" port=\"502\" addr=\"1\" "
                            "type=\"dout\" index=\"4\" />\n"
                            "    </pack>\n"
                            "  </pack_list>\n"
                            "</sensor_config>\n"));
        TzSensorCollector c;
        // The spy is attached before SetProject, so the load's PacksChanged signal is counted.
        QSignalSpy changed(&c, &TzSensorCollector::PacksChanged);
        c.SetProject(&project);
        QVERIFY(changed.count() >= 1);
        TzSensorPack *p = c.FindSensorPack(Key);
        QVERIFY(p);
        QCOMPARE(p->Slot(1).ToString(), QStringLiteral("com3, addr_5, ain_2"));
        QVERIFY(!p->Slot(2).Enabled);
        QCOMPARE(p->Slot(3).ToString(), QStringLiteral("e10.0.0.1:502, addr_1, dout_4"));
        // The id is read from the file's attribute, not from the element's position.
        QCOMPARE(p->Slot(3).ID, 3);
    }

    // What a hand-edited file may hold: keys that would reach SQL, a key twice, sensors out
    // of range or with a slot outside 1..8.
    void configLoadRefusals() {
        // The file holds a pack with no key, a key with characters that could reach SQL, and a
        // second pack with an already used key; none of these are collected. Inside the collected
        // pack, sensors are dropped for address 300, id 9 outside 1..8, a host starting with 0,
        // kind pwm, and a non-numeric com. Only slot 2 loads.
        QTemporaryDir dir;
        TzProject project;
        project.Path = dir.path();
        const QString file = dir.path() + QStringLiteral("/sensors/config.xml");
        writeAll(file,
                 "<?xml version=\"1.0\"?><sensor_config><pack_list>"
                 "<pack><sensor id=\"1\" com=\"1\" addr=\"1\" type=\"ain\" index=\"1\"/></pack>"
                 "<pack apikey=\"x]; DROP TABLE y\"/>"
                 "<pack apikey=\"AAAAAAAAAAAAAAAA\">"
                 "  <sensor id=\"1\" com=\"1\" addr=\"300\" type=\"ain\" index=\"1\"/>"
                 "  <sensor id=\"2\" com=\"1\" addr=\"2\" type=\"ain\" index=\"1\"/>"
                 "  <sensor id=\"9\" com=\"1\" addr=\"3\" type=\"ain\" index=\"1\"/>"
                 "  <sensor id=\"4\" host=\"0.1.2.3\" port=\"502\" addr=\"4\" type=\"din\" index=\"1\"/>"
                 "  <sensor id=\"5\" com=\"1\" addr=\"5\" type=\"pwm\" index=\"1\"/>"
                 "  <sensor id=\"6\" com=\"x\" addr=\"6\" type=\"ain\" index=\"1\"/>"
                 "</pack>"
                 "<pack apikey=\"AAAAAAAAAAAAAAAA\"><sensor id=\"1\" com=\"9\" addr=\"9\" type=\"ain\" "
                 "index=\"9\"/></pack>"
                 "</pack_list></sensor_config>");
        TzSensorCollector c;
        c.SetProject(&project);
        QCOMPARE(int(c.PackList().size()), 1);
        const TzSensorPack &p = *c.PackList()[0];
        QCOMPARE(p.ApiKey, QStringLiteral("AAAAAAAAAAAAAAAA"));
        QStringList enabled;
        for (const TzSensor &s : p.SensorList)
            enabled << s.ToString();
        // SensorList always holds eight slots. Disabled ones print as empty strings, so the list
        // shows both what loaded and where it sits.
        QCOMPARE(enabled, QStringList({QString(), QStringLiteral("com1, addr_2, ain_1"), QString(), QString(),
                                       QString(), QString(), QString(), QString()}));

        // A file with another root element fails to load, and the packs already loaded stay as
        // they were.
        writeAll(file, "<?xml version=\"1.0\"?><other/>");
        QVERIFY(!c.LoadConfig());
        QCOMPARE(int(c.PackList().size()), 1); // a file that is not ours changes nothing
    }

    // Packs that cannot be collected (no key, a key that could reach SQL, a key twice) are
    // kept in the file as they stood, in their places, through saves and removals, and
    // nothing is stored for them; so are sensors that do not load; a file that does not load is put aside,
    // never written over.
    void configKeepsWhatItCannotCollect() {
        // kept[0] has no key. kept[1] has a key with SQL characters plus an attribute and a child
        // the loader does not know. kept[2] repeats the AAAA key. The file interleaves them with
        // the collectable AAAA and BBBB. BBBB's second sensor has address 300 and does not load.
        QTemporaryDir dir;
        TzProject project;
        project.Path = dir.path();
        const QString file = dir.path() + QStringLiteral("/sensors/config.xml");
        const QByteArray kept[] = {
            "<pack><sensor id=\"1\" com=\"1\" addr=\"1\" type=\"ain\" index=\"1\" /></pack>",
            "<pack apikey=\"x]; DROP TABLE y\" note=\"hand-made\"><sensor id=\"2\" com=\"1\" addr=\"2\" "
            "type=\"din\" index=\"3\" /><extra>text</extra></pack>",
            "<pack apikey=\"AAAAAAAAAAAAAAAA\"><sensor id=\"1\" com=\"9\" addr=\"9\" type=\"ain\" "
            "index=\"9\" "
            "/></pack>",
        };
        writeAll(
            file,
            "<?xml version=\"1.0\"?><sensor_config><pack_list>" + kept[0] +
                "<pack apikey=\"AAAAAAAAAAAAAAAA\"><sensor id=\"1\" com=\"1\" addr=\"1\" type=\"ain\" "
                "index=\"1\"/></pack>" +
                kept[1] +
                "<pack apikey=\"BBBBBBBBBBBBBBBB\"><sensor id=\"1\" com=\"1\" addr=\"1\" type=\"ain\" "
                "index=\"2\"/><sensor id=\"2\" com=\"1\" addr=\"300\" type=\"ain\" index=\"2\"/></pack>" +
                kept[2] + "</pack_list></sensor_config>");
        // The pack elements of the file, each as one unindented text.
        const auto packsInFile = [&] {
            QByteArray text = readAll(file);
            text.replace("\n", "");
            QList<QByteArray> out;
            for (qsizetype at = text.indexOf("<pack"); at >= 0; at = text.indexOf("<pack", at + 1)) {
                if (text.mid(at, 10) == "<pack_list") continue;
                const qsizetype end = text.indexOf("</pack>", at);
                out << text.mid(at, end + 7 - at).simplified().replace("> <", "><");
            }
            return out;
        };
        const QByteArray cccc = "<pack apikey=\"CCCCCCCCCCCCCCCC\"><sensor id=\"1\" com=\"3\" addr=\"5\" "
                                "type=\"ain\" index=\"2\" /></pack>";
        {
            TzSensorCollector c;
            c.SetProject(&project);
            // Only AAAA and BBBB are collected; the three kept packs are not.
            QCOMPARE(int(c.PackList().size()), 2);
            QVERIFY(
                c.AddSensorPack(QStringLiteral("CCCCCCCCCCCCCCCC"), {QStringLiteral("com3, addr_5, ain_2")}));
            const QList<QByteArray> packs = packsInFile();
            // The five original packs keep their places and the new CCCC pack is appended, six in
            // all.
            QCOMPARE(packs.size(), 6);
            QCOMPARE(packs[0], kept[0]);
            // AAAA is rewritten from its loaded state, so only its key is checked.
            QVERIFY(packs[1].contains("AAAAAAAAAAAAAAAA"));
            QCOMPARE(packs[2], kept[1]);
            // Its sensor that does not load is kept too.
            QCOMPARE(packs[3],
                     QByteArray("<pack apikey=\"BBBBBBBBBBBBBBBB\"><sensor id=\"2\" com=\"1\" addr=\"300\" "
                                "type=\"ain\" index=\"2\" /><sensor id=\"1\" com=\"1\" addr=\"1\" "
                                "type=\"ain\" index=\"2\" /></pack>"));
            QCOMPARE(packs[4], kept[2]);
            QCOMPARE(packs[5], cccc);

            // A removal keeps the others where they stand; nothing is stored for a kept pack.
            QVERIFY(c.RemoveSensorPack(QStringLiteral("AAAAAAAAAAAAAAAA")));
            QCOMPARE(packsInFile(), (QList<QByteArray>{kept[0], kept[1], packs[3], kept[2], cccc}));
            // Values are stored only while the project polls, so the status is set around Collect
            // and SaveValues.
            project.SetStatus(psWorking);
            c.Collect();
            // One row is stored for each collected pack, BBBB and CCCC; the kept packs get none.
            QCOMPARE(c.SaveValues(), 2);
            project.SetStatus(psConfig);
            // Sync is called before the file is opened directly, so the test sees the database's
            // writes.
            c.Database().Sync();
        }
        // The database is opened read-only, and its user tables are listed by name, sorted and
        // joined by blanks. Only the two collected keys name tables.
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open_v2(
                     QFile::encodeName(dir.path() + QStringLiteral("/sensors/database.s3db")).constData(),
                     &db, SQLITE_OPEN_READONLY, nullptr),
                 SQLITE_OK);
        sqlite3_stmt *st = nullptr;
        QCOMPARE(
            sqlite3_prepare_v2(db,
                               "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE "
                               "type='table' AND name NOT LIKE 'sqlite%' ORDER BY name)",
                               -1, &st, nullptr),
            SQLITE_OK);
        QCOMPARE(sqlite3_step(st), SQLITE_ROW);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))),
                 QByteArray("BBBBBBBBBBBBBBBB CCCCCCCCCCCCCCCC"));
        sqlite3_finalize(st);
        sqlite3_close_v2(db);

        // Random bytes: nothing is loaded, and the first save puts them aside.
        QByteArray noise;
        for (int i = 0; i < 512; ++i)
            noise += char((i * 131 + 7) % 251);
        writeAll(file, noise);
        // A collector that cannot read the file loads no packs and leaves the file untouched.
        TzSensorCollector c;
        c.SetProject(&project);
        QVERIFY(c.PackList().empty());
        QCOMPARE(readAll(file), noise);
        // The first save moves the unreadable file to a .unreadable copy and then writes a new
        // file that includes the added pack.
        QVERIFY(c.AddSensorPack(QStringLiteral("DDDDDDDDDDDDDDDD"), {QStringLiteral("com1, addr_1, ain_1")}));
        QCOMPARE(readAll(file + QStringLiteral(".unreadable")), noise);
        QVERIFY(readAll(file).contains("DDDDDDDDDDDDDDDD"));
    }

    // Packs beyond the bound are not collected and kept in the file; no pack is added while
    // the bound is reached, and one is again once a pack is removed.
    void packBound() {
        // Keys are P followed by the index padded with zeros to fifteen digits, so index 3 gives
        // P000000000000003, sixteen characters.
        QTemporaryDir dir;
        TzProject project;
        project.Path = dir.path();
        const int packs = TzSensorCollector::MaxPacks + 2;
        QByteArray xml = "<?xml version=\"1.0\"?><sensor_config><pack_list>";
        for (int i = 0; i < packs; ++i)
            xml += "<pack apikey=\"P" + QByteArray::number(i).rightJustified(15, '0') +
                   "\"><sensor id=\"1\" com=\"1\" addr=\"1\" type=\"ain\" index=\"1\" /></pack>";
        const QString file = dir.path() + QStringLiteral("/sensors/config.xml");
        writeAll(file, xml + "</pack_list></sensor_config>");
        TzSensorCollector c;
        c.SetProject(&project);
        // The first MaxPacks packs are collected, and the two beyond the bound are kept aside in
        // file order.
        QCOMPARE(int(c.PackList().size()), TzSensorCollector::MaxPacks);
        QCOMPARE(int(c.KeptPacks().size()), 2);
        QCOMPARE(c.KeptPacks()[1].ApiKey, QStringLiteral("P%1").arg(packs - 1, 15, 10, QChar(u'0')));
        // The problem text gives how many packs came after how many: 2 after the first MaxPacks.
        QVERIFY(c.ConfigProblems().join(u'\n').contains(
            QStringLiteral("2 packs after the first %1").arg(packs - 2)));
        const QStringList field{QStringLiteral("com1, addr_1, ain_1")};
        // Adding is refused while the bound is reached. Removing P000000000000000 frees a place,
        // and the same add then succeeds.
        QVERIFY(!c.AddSensorPack(QStringLiteral("NewPack000000001"), field));
        QVERIFY(c.RemoveSensorPack(QStringLiteral("P000000000000000")));
        QVERIFY(c.AddSensorPack(QStringLiteral("NewPack000000001"), field));
        const QByteArray saved = readAll(file);
        QVERIFY(!saved.contains("P000000000000000"));
        // "<pack " with a blank skips "<pack_list". MaxPacks - 1 collected packs, plus the new
        // one, plus 2 kept ones, gives MaxPacks + 2, the original count.
        QCOMPARE(saved.count("<pack "), packs);
        QVERIFY(saved.contains(QStringLiteral("P%1").arg(packs - 1, 15, 10, QChar(u'0')).toLatin1()));
    }

    // A slot read twice from the file (the last element wins) keeps nothing of the line of the
    // first: it is the sensor its own text names.
    void configSlotReadTwice() {
        // Slot 4 is read first as serial and then as a converter whose host has blanks around it.
        // Slot 5 is read first as a converter and then as serial. In each case the later element
        // decides the sensor.
        QTemporaryDir dir;
        TzProject project;
        project.Path = dir.path();
        writeAll(dir.path() + QStringLiteral("/sensors/config.xml"),
                 "<?xml version=\"1.0\"?><sensor_config><pack_list><pack apikey=\"AAAAAAAAAAAAAAAA\">"
                 "<sensor id=\"4\" com=\"1\" addr=\"3\" type=\"ain\" index=\"1\"/>"
                 "<sensor id=\"4\" host=\" 1.2.3.4 \" port=\"502\" addr=\"4\" type=\"din\" index=\"1\"/>"
                 "<sensor id=\"5\" host=\"1.2.3.4\" port=\"502\" addr=\"4\" type=\"din\" index=\"1\"/>"
                 "<sensor id=\"5\" com=\"2\" addr=\"3\" type=\"ain\" index=\"1\"/>"
                 "</pack></pack_list></sensor_config>");
        TzSensorCollector c;
        c.SetProject(&project);
        QCOMPARE(int(c.PackList().size()), 1);
        const TzSensorPack &p = *c.PackList()[0];
        // Printing a slot and parsing the text must give the same fields. This shows no com or
        // host from the earlier element survives.
        for (const int id : {4, 5}) {
            TzSensor parsed;
            QVERIFY(TzSensor::ParseFieldForSensor(p.Slot(id).ToString(), parsed));
            QCOMPARE(SensorFields(p.Slot(id)), SensorFields(parsed));
        }
        // The blanks around the host are trimmed in the loaded sensor.
        QCOMPARE(p.Slot(4).ToString(), QStringLiteral("e1.2.3.4:502, addr_4, din_1"));
        QCOMPARE(p.Slot(5).ToString(), QStringLiteral("com2, addr_3, ain_1"));
    }

    // One cycle: each sensor reads its own channel; a missing line, device or value, a
    // failed, empty or non-numeric value leaves that sensor null and the others read. Rows
    // are stored only while the project polls, stamped with the time they were read.
    void collectAndStore() {
        // Line com3 is enabled. Device 5 is enabled and has four AIs and one DO. Device 6 is given
        // a value but never enabled, and no device has address 7. The controller is the plain base
        // class.
        QTemporaryDir dir;
        TzProject project;
        project.Path = dir.path();
        TzLine *line = project.AddLine(std::make_unique<TzLine>());
        line->SetComPort(3);
        line->Enabled = true;
        TzDeviceController controller(QStringLiteral("TfrProbe"));
        TzDevice *d = line->AddDevice(5);
        d->Controller = &controller;
        d->SetEnabled(true);
        d->AIs = {value(1.5), value(2.0, true), value(QVariant()), value(QStringLiteral("abc"))};
        d->DOs = {value(1)};
        TzDevice *off = line->AddDevice(6);
        off->Controller = &controller;
        off->AIs = {value(7.0)};

        TzSensorCollector c;
        c.SetProject(&project);
        // Channel indexes start at 1, so ain_1 reads AIs[0] and dout_1 reads DOs[0].
        QVERIFY(c.AddSensorPack(Key, {
                                         QStringLiteral("com3, addr_5, ain_1"), // 1.5
                                         QStringLiteral("com3, addr_5, ain_2"), // error
                                         QStringLiteral("com3, addr_5, ain_3"), // no value yet
                                         QStringLiteral("com3, addr_5, ain_4"), // not a number
                                         QStringLiteral("com3, addr_5, ain_9"), // no such channel
                                         QStringLiteral("com9, addr_5, ain_1"), // no such line
                                         QString(),                             // off
                                         QStringLiteral("com3, addr_5, dout_1"),
                                     }));
        // Both of this pack's sensors point at devices that give no reading: device 6 is disabled
        // and address 7 has no device.
        QVERIFY(c.AddSensorPack(QStringLiteral("BBBBBBBBBBBBBBBB"), {QStringLiteral("com3, addr_6, ain_1"),
                                                                     QStringLiteral("com3, addr_7, ain_1")}));
        const QDateTime before = QDateTime::currentDateTime().addMSecs(-1000);
        c.Collect();
        const TzSensorPack &p = *c.FindSensorPack(Key);
        QList<bool> nulls;
        for (const TzSensor &s : p.SensorList)
            nulls << s.IsNull;
        // Slots 1 and 8 read values. Slot 7 is disabled and is not marked null. Every failing slot
        // is null.
        QCOMPARE(nulls, QList<bool>({false, true, true, true, true, true, false, false}));
        QCOMPARE(p.Slot(1).Value(), 1.5f);
        // FloatValue prints two decimals, 1.50. IntValue prints 1 for 1.5.
        QCOMPARE(p.Slot(1).FloatValue(), QStringLiteral("1.50"));
        QCOMPARE(p.Slot(1).IntValue(), QStringLiteral("1"));
        QVERIFY(p.Slot(2).Error);
        QCOMPARE(p.Slot(8).Value(), 1.0f);
        // A device that is not polled (disabled) or not on the line gives no reading.
        QVERIFY(c.FindSensorPack(QStringLiteral("BBBBBBBBBBBBBBBB"))->Slot(1).IsNull);
        QVERIFY(c.FindSensorPack(QStringLiteral("BBBBBBBBBBBBBBBB"))->Slot(2).IsNull);

        // Stopped: read, but nothing stored and no database made.
        QCOMPARE(c.SaveValues(), 0);
        QVERIFY(!QFile::exists(dir.path() + QStringLiteral("/sensors/database.s3db")));

        QTest::qWait(1100); // a second later: the row keeps the time it was read
        // The working status starts the collector on a 1000 ms interval, and the config status
        // stops it.
        project.SetStatus(psWorking);
        QVERIFY(c.Started());
        QCOMPARE(c.Interval(), 1000);
        // One row is stored per pack, two here.
        QCOMPARE(c.SaveValues(), 2);
        project.SetStatus(psConfig);
        QVERIFY(!c.Started());
        // Sync completes the writes, so the file exists and the committed count is final.
        c.Database().Sync();
        QVERIFY(QFile::exists(dir.path() + QStringLiteral("/sensors/database.s3db")));
        QCOMPARE(c.Database().RowsCommitted(), quint64(2));

        QList<TzSensPackRec> rows;
        int lastCalls = 0;
        // The reader hands rows to the callback in parts, with a flag on the last part.
        // QTRY_COMPARE waits for that flag in case delivery happens later.
        c.ReadRows(Key, QStringLiteral("s1"), before, QDateTime::currentDateTime(),
                   [&](const QList<TzSensPackRec> &part, bool last) {
                       rows += part;
                       lastCalls += last;
                   });
        QTRY_COMPARE(lastCalls, 1);
        QCOMPARE(rows.size(), 1);
        const TzSensPackRec &r = rows[0];
        // The stored time comes from when the pack was collected, not from when it was saved.
        QCOMPARE(r.UnixTime, TzSensorDatabase::UnixTimeOf(p.CollectedAt));
        QCOMPARE(r.Session_ID, QStringLiteral("s1"));
        QCOMPARE(r.ApiKey, Key);
        // A null slot is stored as 0 with its null flag set. The disabled slot 7 is stored as 0
        // with its flag clear.
        QCOMPARE(r.Fields, (std::array<float, 8>{1.5f, 0, 0, 0, 0, 0, 0, 1.0f}));
        QCOMPARE(r.FieldNull, (std::array<bool, 8>{false, true, true, true, true, true, false, false}));
        QCOMPARE(r.RecCount, 1u);
        QCOMPARE(r.RecIndex, 1u);
    }

    // A lost device's channel is no reading: its last value would be stored as a fresh one.
    // Link events before the cycle: "a" an answer, "f" a failed request.
    void lostDeviceStoresNull_data() {
        // A device counts as lost after three failures in a row. "aff" is not lost yet, "afff" is,
        // and an answer after that clears it. With no events at all, the value still counts.
        QTest::addColumn<QString>("events");
        QTest::addColumn<bool>("null");
        QTest::newRow("nothing asked yet") << "" << false;
        QTest::newRow("connected") << "a" << false;
        QTest::newRow("two failures, not lost yet") << "aff" << false;
        QTest::newRow("lost") << "afff" << true;
        QTest::newRow("connected again") << "afffa" << false;
    }
    void lostDeviceStoresNull() {
        QFETCH(QString, events);
        QFETCH(bool, null);
        QTemporaryDir dir;
        TzProject project;
        project.Path = dir.path();
        TzLine *line = project.AddLine(std::make_unique<TzLine>());
        line->SetComPort(3);
        line->Enabled = true;
        TzDeviceController controller(QStringLiteral("TfrProbe"));
        TzDevice *d = line->AddDevice(5);
        d->Controller = &controller;
        d->SetEnabled(true);
        d->AIs = {value(2.5)};
        // Events are fed with the current UTC time, in order, before the collector is created.
        for (QChar e : events) {
            const QDateTime now = QDateTime::currentDateTimeUtc();
            if (e == u'a')
                d->Link.Answered(0, now);
            else
                d->Link.Failed(now);
        }

        TzSensorCollector c;
        c.SetProject(&project);
        QVERIFY(c.AddSensorPack(Key, {QStringLiteral("com3, addr_5, ain_1")}));
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        c.Collect();
        // A lost device's channel reads null even though the device still holds 2.5.
        QCOMPARE(c.FindSensorPack(Key)->Slot(1).IsNull, null);
        project.SetStatus(psWorking);
        // A row is stored even when its only field is null.
        QCOMPARE(c.SaveValues(), 1);
        project.SetStatus(psConfig);
        c.Database().Sync();

        QList<TzSensPackRec> rows;
        int lastCalls = 0;
        // The upper bound is one second ahead, so the row saved just now falls inside the range.
        c.ReadRows(Key, QStringLiteral("s"), before, QDateTime::currentDateTime().addSecs(1),
                   [&](const QList<TzSensPackRec> &part, bool last) {
                       rows += part;
                       lastCalls += last;
                   });
        QTRY_COMPARE(lastCalls, 1);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].FieldNull[0], null);
        // A null field is stored as 0; otherwise the device's 2.5 is stored.
        QCOMPARE(rows[0].Fields[0], null ? 0.0f : 2.5f);
    }
};

// Provides main() with a QCoreApplication and no GUI, then runs every private slot as a test.
QTEST_GUILESS_MAIN(TestSensors)
#include "tst_sensors.moc"
