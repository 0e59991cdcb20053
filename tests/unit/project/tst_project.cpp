/*
 * Unit tests for loading and saving project XML. Each slot builds or copies a project file and
 * loads it through TzProject or through a single TzLine. It then checks the lines, devices and
 * tags that were made, the warnings and errors reported with their place in the file, and the
 * bytes a later save writes. Built-in device types are registered once before any slot, so device
 * elements can find their controllers. Several slots load, save and load again to show that a save
 * is stable and that rejected elements or out-of-range values are written back unchanged, in their
 * place.
 */
#include "../../common/TestUtil.h"
#include "core/devices/BuiltinDeviceTypes.h"
#include "core/devices/TzControllerRegistry.h"
#include "core/project/TzProject.h"
#include "core/project/TzProjectEditor.h"
#include "core/util/XmlUtils.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using testutil::readAll;
using testutil::writeAll;

namespace {

// Controller guid used in every device element the generated files contain; the devices built with
// it load, so the tests can focus on lines, addresses and tags.
const char *const T340_0010 = "196FEE07-7EE4-45F6-BF1E-E50BDA7550F9";

// Path of a named file in the fixtures directory given by DORVIK_FIXTURES, joined with a slash.
QString fixture(const char *name) {
    return QStringLiteral(DORVIK_FIXTURES "/") + QString::fromLatin1(name);
}

// Loads the project file and collects the engine's warnings meanwhile.
bool loadSayingEngineWarnings(TzProject &p, const QString &path, QStringList &said) {
    // QtMessageHandler is a plain function pointer, so the handler must be a captureless lambda;
    // it reaches the caller's list through this static pointer, which points at said only while
    // the load runs.
    static QStringList *collected = nullptr;
    collected = &said;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &c, const QString &m) {
            // Only warnings of the dorvik.engine category are collected; any other message during
            // the load reaches neither the list nor the previous handler.
            if (type == QtWarningMsg && qstrcmp(c.category, "dorvik.engine") == 0) *collected << m;
        });
    const bool loaded = p.LoadFromXML(path);
    // The previous handler is restored before the pointer is cleared, so nothing can write through
    // a dangling list after this returns.
    qInstallMessageHandler(previous);
    collected = nullptr;
    return loaded;
}

} // namespace

// Each private slot is one test; a slot ending in _data fills the rows that QFETCH reads in the
// slot of the same name without that suffix.
class TestProject : public QObject {
    Q_OBJECT
private slots:
    // Runs once before all slots; FindController and the device loads below look controllers up by
    // guid among these registered types.
    void initTestCase() { RegisterBuiltinDeviceTypes(); }

    void loadMixedProject() {
        TzProject p;
        // QVERIFY2 prints LastError when the load fails, so a broken fixture is reported with its
        // cause.
        QVERIFY2(p.LoadFromXML(fixture("project_mixed.xml")), qPrintable(p.LastError()));
        // Loading must be false again once LoadFromXML has returned.
        QVERIFY(!p.Loading);
        QCOMPARE(p.Title, QStringLiteral("Склад №2"));
        QCOMPARE(p.Timestamp, QStringLiteral("01.02.2026 10:11:12"));
        QCOMPARE(int(p.Lines().size()), 3);   // the Ethernet line without timeout is left out
        QCOMPARE(p.LoadWarnings().size(), 1); // and said, with its place in the file
        // The warning begins with the file path and the element's line in the file, 21, so the
        // skipped Ethernet line can be found.
        QVERIFY2(p.LoadWarnings()[0].startsWith(fixture("project_mixed.xml") + QStringLiteral(":21: line ")),
                 qPrintable(p.LoadWarnings()[0]));
        QVERIFY(p.LoadWarnings()[0].contains(QStringLiteral("\"timeout\"")));

        // Lines keep file order: the serial line, then the Ethernet line, then the line of type 4.
        TzLine *serial = p.Lines()[0].get();
        QVERIFY(!serial->IsEthernet());
        QCOMPARE(serial->ComPort(), 3);
        QCOMPARE(serial->BaudRate(), 19200);
        // The fixture's format 8E1 loads as parity 2 and stop-bit code 0; the round trip below
        // writes the same text back.
        QCOMPARE(serial->Parity(), 2);
        QCOMPARE(serial->StopBits(), 0);
        QCOMPARE(serial->ByteSize(), 8);
        QCOMPARE(int(serial->DeviceList().size()), 2);

        TzDevice *q = serial->DeviceList()[0].get();
        QVERIFY(q->Enabled() && q->Ready && q->CanReadEvents);
        QCOMPARE(q->Freq, 1000); // the template load sets the period
        QCOMPARE(q->DevName, QStringLiteral("Q500-GW v2.00"));
        QCOMPARE(q->DevVerPO, 0); // until the device tells its firmware version
        QVERIFY(q->Controller);
        QCOMPARE(q->Controller->FrameName(), QStringLiteral("TfrQ500_GW_200"));
        // file tags first, then the template's, then the configuration groups its controller adds
        QCOMPARE(int(q->TagList().size()), 3 + 16 + 556);
        // Indexes 0 to 2 are the file's three tags; indexes 3 to 18 hold the template's 16, the
        // first of which has ID 103000 and is not saved.
        QCOMPARE(q->TagList()[0]->ID(), 30000);
        QVERIFY(q->TagList()[0]->CanSave && q->TagList()[0]->Enabled && q->TagList()[0]->InChart);
        QCOMPARE(q->TagList()[1]->Hint(), QStringLiteral("вход \"А\""));
        QVERIFY(!q->TagList()[0]->CanWrite()); // write="0": not written
        // A relay's tag saved without write loads, and gets back the write function its coil
        // is switched with.
        QVERIFY(q->TagList()[2]->CanWrite());
        QCOMPARE(q->TagList()[2]->WriteCmd(), 5);
        QCOMPARE(q->TagList()[3]->ID(), 103000);
        QVERIFY(!q->TagList()[3]->CanSave);
        // The device keeps its element's XML, including the zones child; the save writes it back
        // as <zones list="1, 3-5" />.
        QVERIFY(q->XML.contains(QStringLiteral("<zones list=\"1, 3-5\"/>")));

        TzLine *eth = p.Lines()[1].get();
        QVERIFY(eth->IsEthernet());
        QCOMPARE(eth->EthernetAddr, QStringLiteral("127.0.0.2"));
        QCOMPARE(eth->EthernetTimeout, 300);
        // A device on an Ethernet line gets COM port 0, the number Ethernet lines keep.
        QCOMPARE(eth->DeviceList()[0]->ComPort, 0);

        TzLine *cid = p.Lines()[2].get();
        QCOMPARE(cid->LineType(), 4);
        // A disabled line still loads its type and its work mode.
        QCOMPARE(cid->WorkMode, wmContactID);
        QVERIFY(!cid->Enabled);

        // Both devices of one type share one controller.
        QCOMPARE(serial->DeviceList()[1]->Controller,
                 TzControllerRegistry::Instance().FindController(
                     QStringLiteral("501AA97A-6C8E-496B-A7CA-8B068DBDE92F")));
    }

    // Save, load, save gives the same bytes; the save drops stray children and keeps the
    // panel's children of devices whose controller keeps no XML of its own.
    void roundTrip() {
        // The fixture is copied first because SaveToXML writes back to the file the project was
        // loaded from.
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("a.xml")), b = dir.filePath(QStringLiteral("b.xml"));
        QVERIFY(QFile::copy(fixture("project_mixed.xml"), a));
        {
            // Each project lives in its own scope, so the first is destroyed before the file it
            // wrote is read and loaded again.
            TzProject p;
            QVERIFY(p.LoadFromXML(a));
            QVERIFY2(p.SaveToXML(), qPrintable(p.LastError()));
        }
        const QByteArray first = readAll(a);
        // No text "stale" may remain: the stray children are dropped by the save.
        QVERIFY(!first.contains("stale"));
        QVERIFY(first.contains("<zones list=\"1, 3-5\" />"));
        // Parity 2 with stop-bit code 0 is written back as 8E1.
        QVERIFY(first.contains("format=\"8E1\""));
        // A quote inside an attribute value is escaped as &quot; by the save.
        QVERIFY(first.contains("hint=\"вход &quot;А&quot;\""));
        QVERIFY(!first.contains("103000")); // template tags are never written
        // The line that did not load is kept, after the line it followed.
        QVERIFY(
            first.contains("<line enabled=\"0\" type=\"4\" com=\"4\" baudrate=\"9600\" format=\"8N1\" />\n"
                           "    <line enabled=\"1\" type=\"3\" host=\"10.0.0.1\" port=\"4001\" />"));
        // The relay's tag was kept without its write function; it comes back with it (a relay
        // is switched through its coil), as the panel makes it.
        QVERIFY(first.contains(
            "<tag id=\"10000\" reg=\"10000\" name=\"Реле #1\" regtype=\"1\" valtype=\"8\" order=\"21\" "
            "segsize=\"1\" offset=\"0\" datasize=\"1\" datatype=\"17\" read=\"0\" write=\"5\" />"));
        {
            TzProject p;
            QVERIFY(p.LoadFromXML(a));
            // Saving the reloaded project to b instead of a lets the two saves be compared byte
            // for byte.
            p.ProjFilename = b;
            QVERIFY(p.SaveToXML());
        }
        // Equal bytes show the save is stable: loading what was saved and saving it again changes
        // nothing.
        QCOMPARE(readAll(b), first);
    }

    void lineLoadRules_data() {
        // Each row holds one line element, whether LoadFromXML must accept it, and the parity and
        // stop-bit codes expected when it does.
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("parity");
        QTest::addColumn<int>("stopBits");
        // The format is byte size, parity letter and stop bits: E gives parity 2 and O gives 1;
        // stop bits 2 give code 2, stop bits 1 give code 0.
        QTest::newRow("8E2") << QByteArray(R"(<line type="3" com="1" baudrate="9600" format="8E2"/>)") << true
                             << 2 << 2;
        QTest::newRow("8O1") << QByteArray(R"(<line type="3" com="1" baudrate="9600" format="8O1"/>)") << true
                             << 1 << 0;
        // An unrecognised parity letter does not fail the load; parity reads 0 and the stop bits
        // are still taken.
        QTest::newRow("unknown parity kept")
            << QByteArray(R"(<line type="3" com="1" baudrate="9600" format="8X2"/>)") << true << 0 << 2;
        // Formats of two or four characters fail, as do a missing type, a com that is not an
        // integer and a missing baudrate.
        QTest::newRow("two characters")
            << QByteArray(R"(<line type="3" com="1" baudrate="9600" format="8N"/>)") << false << 0 << 0;
        QTest::newRow("four characters")
            << QByteArray(R"(<line type="3" com="1" baudrate="9600" format="8N11"/>)") << false << 0 << 0;
        QTest::newRow("no type") << QByteArray(R"(<line com="1" baudrate="9600" format="8N1"/>)") << false
                                 << 0 << 0;
        QTest::newRow("com not integer")
            << QByteArray(R"(<line type="3" com="x" baudrate="9600" format="8N1"/>)") << false << 0 << 0;
        QTest::newRow("no baudrate") << QByteArray(R"(<line type="3" com="1" format="8N1"/>)") << false << 0
                                     << 0;
        // With host set the line is an Ethernet line and needs host, port and timeout instead of
        // com, baudrate and format.
        QTest::newRow("host without timeout")
            << QByteArray(R"(<line type="3" host="1.2.3.4" port="5"/>)") << false << 0 << 0;
        QTest::newRow("host complete")
            << QByteArray(R"(<line type="3" host="1.2.3.4" port="5" timeout="9"/>)") << true << 0 << 0;
        // The element's name is not checked; only its attributes count.
        QTest::newRow("any element name")
            << QByteArray(R"(<x type="3" com="1" baudrate="9600" format="8N1"/>)") << true << 0 << 0;
    }
    void lineLoadRules() {
        QFETCH(QByteArray, xml);
        QFETCH(bool, ok);
        pugi::xml_document doc;
        // No declaration is given, so first_child is the line element itself.
        QVERIFY(doc.load_string(xml.constData()));
        TzLine line;
        QCOMPARE(line.LoadFromXML(doc.first_child()), ok);
        if (ok) {
            // QTEST compares with the row's column of that name; the codes are checked only for
            // rows that load.
            QTEST(line.Parity(), "parity");
            QTEST(line.StopBits(), "stopBits");
        }
    }

    // An element that does not load is said with its line in the file and kept as it is,
    // in its place, by the next save.
    void unloadableElementsAreKept_data() {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<QString>("said");
        // Each row gives one element that cannot load and the reason text its warning must end
        // with.
        QTest::newRow("line without format")
            << QByteArray("<line enabled='1' type='3' com='8' baudrate='9600'/>")
            << "line without a valid \"format\"";
        QTest::newRow("device without address")
            << QByteArray("<device enabled='1' name='B' freq='1000' events='0' guid='x'/>")
            << "device without a valid \"addr\"";
        QTest::newRow("tag without read")
            << QByteArray(
                   "<tag id='7' reg='7' name='t' regtype='3' valtype='2' order='21' segsize='1' offset='0' "
                   "datasize='2' datatype='18'/>")
            << "tag 7 of device 1 is incomplete";
    }
    void unloadableElementsAreKept() {
        QFETCH(QByteArray, element);
        QFETCH(QString, said);
        // The element's kind decides where it goes: a tag inside device A, a device between the
        // two devices, a line after the whole first line.
        const bool isLine = element.startsWith("<line"), isTag = element.startsWith("<tag");
        const QByteArray device1 =
            QStringLiteral("<device enabled='1' name='A' addr='1' freq='1000' events='0' guid='%1'>")
                .arg(QLatin1String(T340_0010))
                .toUtf8();
        const QByteArray device2 =
            QStringLiteral("<device enabled='1' name='C' addr='2' freq='1000' events='0' guid='%1'/>")
                .arg(QLatin1String(T340_0010))
                .toUtf8();
        // Device A is written open so that a tag row can be placed before its closing tag; device
        // C always follows, so a kept device has a neighbour on each side.
        const QByteArray xml = "<?xml version='1.0'?>\n<project>\n<title>t</title>\n<lines>\n"
                               "<line enabled='1' type='3' com='1' baudrate='9600' format='8N1'>\n" +
                               device1 + "\n" + (isTag ? element : QByteArray()) + "</device>\n" +
                               (isLine || isTag ? QByteArray() : element + "\n") + device2 + "\n</line>\n" +
                               (isLine ? element + "\n" : QByteArray()) + "</lines>\n</project>\n";
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.xml"));
        writeAll(path, xml);
        QByteArray saved;
        // Pass 0 loads the written file; pass 1 loads what pass 0 saved, so the element must
        // survive a save, warn again and give the same bytes the next time.
        for (int pass = 0; pass < 2; ++pass) {
            TzProject p;
            QVERIFY2(p.LoadFromXML(path), qPrintable(p.LastError()));
            QCOMPARE(int(p.Lines().size()), 1);
            QCOMPARE(int(p.Lines()[0]->DeviceList().size()), 2);
            QCOMPARE(p.LoadWarnings().size(), 1);
            // Traced: 5 is the line, 6 device A, 7 the tag before </device>; otherwise 7 is
            // </device>, a device goes on 8 before device C, and a line follows </line> on 10.
            const int line = isTag ? 7 : isLine ? 10 : 8; // where the element stands in the file
            // The full message is checked only on the first pass, because the saved file's layout
            // can put the element on another line.
            if (pass == 0)
                QCOMPARE(p.LoadWarnings()[0],
                         QStringLiteral("%1:%2: %3 was not loaded; it is kept in the file as it is")
                             .arg(path)
                             .arg(line)
                             .arg(said));
            QVERIFY(p.SaveToXML());
            const QByteArray now = readAll(path);
            // The second save must equal the first, byte for byte.
            if (pass == 1) QCOMPARE(now, saved);
            saved = now;
        }
        // In its place: after the device or line it followed, before the next.
        pugi::xml_document doc;
        QVERIFY(doc.load_buffer(saved.constData(), size_t(saved.size())));
        // first is the only loaded line; its first child is device A.
        const pugi::xml_node first = doc.child("project").child("lines").first_child();
        // The kept element is looked for where it stood: the sibling after the first line, tag 7
        // under device A, or the sibling after device A.
        const pugi::xml_node kept = isLine  ? first.next_sibling()
                                    : isTag ? first.first_child().find_child_by_attribute("tag", "id", "7")
                                            : first.first_child().next_sibling();
        // The expected node is parsed from the same text and both are printed through NodeXml, so
        // the single quotes of the input do not matter.
        pugi::xml_document expected;
        QVERIFY(expected.load_buffer(element.constData(), size_t(element.size())));
        QCOMPARE(QString::fromUtf8(NodeXml(kept)), QString::fromUtf8(NodeXml(expected.first_child())));
    }

    // A device at an address no request can go to loads and is kept, and the load says so
    // with its line in the file, as for elements that do not load.
    void unpolledAddressesAreSaid_data() {
        QTest::addColumn<int>("addr");
        // Addresses 1 to 247 are polled; these rows lie on both sides of that range and well
        // beyond it.
        QTest::newRow("0") << 0;
        QTest::newRow("248") << 248;
        QTest::newRow("300") << 300;
        QTest::newRow("-1") << -1;
    }
    void unpolledAddressesAreSaid() {
        QFETCH(int, addr);
        const QByteArray xml =
            QStringLiteral("<?xml version='1.0'?>\n<project>\n<title>t</title>\n<lines>\n"
                           "<line enabled='1' type='3' com='1' baudrate='9600' format='8N1'>\n"
                           "<device enabled='1' name='A' addr='1' freq='1000' events='0' guid='%1'/>\n"
                           "<device enabled='1' name='B' addr='%2' freq='1000' events='0' guid='%1'/>\n"
                           "</line>\n</lines>\n</project>\n")
                .arg(QLatin1String(T340_0010))
                .arg(addr)
                .toUtf8();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.xml"));
        writeAll(path, xml);
        for (int pass = 0; pass < 2; ++pass) {
            TzProject p;
            QVERIFY2(p.LoadFromXML(path), qPrintable(p.LastError()));
            QCOMPARE(int(p.Lines()[0]->DeviceList().size()), 2);
            // The out-of-range address is kept as loaded, not corrected.
            QCOMPARE(p.Lines()[0]->DeviceList()[1]->DevAddr, addr);
            QCOMPARE(p.LoadWarnings().size(), 1);
            if (pass == 0)
                QCOMPARE(p.LoadWarnings()[0],
                         QStringLiteral("%1:7: device \"B\" at address %2 is never polled: addresses "
                                        "are 1..247; it is kept in the file as it is")
                             .arg(path)
                             .arg(addr));
            // On both passes the warning gives the address, so the device is still saved and still
            // reported after reloading.
            QVERIFY(p.LoadWarnings()[0].contains(QStringLiteral(" at address %1 is never polled").arg(addr)));
            QVERIFY(p.SaveToXML());
        }
    }

    // A converter time-out outside 50..10000 in the file is kept as written (the next save
    // writes it back), the port waits the nearest bound, and the log says so once.
    void converterTimeoutKeptAsStored_data() {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("used");
        // The port uses the stored time-out held to 50..10000 ms: 20000 becomes 10000, 9 and -5
        // become 50, and 300 is used as it is.
        QTest::newRow("20000") << 20000 << 10000;
        QTest::newRow("9") << 9 << 50;
        QTest::newRow("-5") << -5 << 50;
        QTest::newRow("300") << 300 << 300;
    }
    void converterTimeoutKeptAsStored() {
        QFETCH(int, stored);
        QFETCH(int, used);
        const QByteArray xml =
            QStringLiteral("<?xml version='1.0'?>\n<project>\n<title>t</title>\n<lines>\n"
                           "<line enabled='0' type='3' host='127.0.0.2' port='4001' timeout='%1'/>\n"
                           "</lines>\n</project>\n")
                .arg(stored)
                .toUtf8();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.xml"));
        writeAll(path, xml);
        QStringList said;
        TzProject p;
        // The out-of-range value is reported in the engine log, which the helper collects, and not
        // in LoadWarnings.
        QVERIFY2(loadSayingEngineWarnings(p, path, said), qPrintable(p.LastError()));
        TzLine *line = p.Lines()[0].get();
        QCOMPARE(line->EthernetTimeout, stored);
        QCOMPARE(line->EffectiveEthernetTimeout(), used);
        // The line is disabled, so starting it only prepares its port, whose EthernetTimeout must
        // carry the bounded value.
        QVERIFY(line->LineStart());
        QCOMPARE(line->FreePort()->EthernetTimeout, used);
        QVERIFY(line->LineStop());
        QVERIFY(p.SaveToXML());
        // The save writes the stored value, not the one in use.
        QVERIFY(readAll(path).contains(QStringLiteral("timeout=\"%1\"").arg(stored).toUtf8()));
        QVERIFY(p.LoadWarnings().isEmpty());
        // A value already in range gives no log message and no note in the editor.
        if (stored == used) {
            QCOMPARE(said, QStringList());
            QCOMPARE(TzProjectEditor::EthernetTimeoutNote(*line), QString());
            return;
        }
        // An out-of-range value is logged exactly once, naming both the stored value and the one
        // in use.
        QCOMPARE(said.size(), 1);
        QVERIFY2(said[0].contains(QString::number(stored)) &&
                     said[0].contains(QStringLiteral("%1 ms is used").arg(used)),
                 qPrintable(said[0]));
        // The editor's note, in Russian, names the stored value and the value in use, in
        // milliseconds.
        const QString note = TzProjectEditor::EthernetTimeoutNote(*line);
        QVERIFY2(note.contains(QString::number(stored)) && note.contains(QStringLiteral("%1 мс").arg(used)),
                 qPrintable(note));
    }

    // A line's pause after each request: a file without one waits the default and is saved
    // without one, byte for byte, also when the editor sets the value it already has; a stored
    // value is kept as written, also one outside the range, which is used held to it.
    void linePauseKeptAsStored_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("used");
        QTest::addColumn<bool>("said");
        // The lines are written in the form the save produces (double quotes, a space before />),
        // so the saved file can be searched for the same text.
        const QString serial =
            QStringLiteral(R"(<line enabled="0" type="3" com="3" baudrate="19200" format="8E1")");
        const QString converter =
            QStringLiteral(R"(<line enabled="0" type="3" host="127.0.0.2" port="4001" timeout="300")");
        // Without a pause attribute 10 ms is waited. Stored values are held to 0..1000, so 5000
        // waits 1000 and -1 waits 0. Text that is not a number waits the default. These last three
        // are logged.
        QTest::newRow("serial, none") << serial + QStringLiteral(" />") << 10 << false;
        QTest::newRow("serial, 0") << serial + QStringLiteral(R"( pause="0" />)") << 0 << false;
        QTest::newRow("serial, 10") << serial + QStringLiteral(R"( pause="10" />)") << 10 << false;
        QTest::newRow("serial, 1000") << serial + QStringLiteral(R"( pause="1000" />)") << 1000 << false;
        QTest::newRow("serial, 5000") << serial + QStringLiteral(R"( pause="5000" />)") << 1000 << true;
        QTest::newRow("serial, -1") << serial + QStringLiteral(R"( pause="-1" />)") << 0 << true;
        QTest::newRow("serial, text") << serial + QStringLiteral(R"( pause="fast" />)") << 10 << true;
        QTest::newRow("converter, none") << converter + QStringLiteral(" />") << 10 << false;
        QTest::newRow("converter, 0") << converter + QStringLiteral(R"( pause="0" />)") << 0 << false;
    }
    void linePauseKeptAsStored() {
        QFETCH(QString, line);
        QFETCH(int, used);
        QFETCH(bool, said);
        // The line is wrapped in a minimal project; only the line's own text is searched for after
        // the save.
        const QByteArray xml = (QStringLiteral("<?xml version=\"1.0\"?>\n<project>\n\t<title>t</title>\n"
                                               "\t<lines>\n\t\t") +
                                line + QStringLiteral("\n\t</lines>\n</project>\n"))
                                   .toUtf8();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.xml"));
        writeAll(path, xml);
        QStringList warnings;
        TzProject p;
        QVERIFY2(loadSayingEngineWarnings(p, path, warnings), qPrintable(p.LastError()));
        QCOMPARE(warnings.size(), said ? 1 : 0);
        TzLine *l = p.Lines()[0].get();
        QCOMPARE(l->PauseMs(), used);
        // HasPause reports whether the file had the attribute, also when its text was not a
        // number.
        QCOMPARE(l->HasPause(), line.contains(QStringLiteral("pause=")));
        QVERIFY(l->LineStart()); // not enabled: the port is configured, not opened
        QCOMPARE(l->FreePort()->PauseMs, used);
        QVERIFY(l->LineStop());
        l->SetPauseMs(l->PauseMs()); // what the editor does when the field is left as shown
        QVERIFY(p.SaveToXML());
        const QByteArray saved = readAll(path);
        // The stored text stays: an absent pause stays absent, and pause="fast" or pause="5000"
        // are written back as they were.
        QVERIFY2(saved.contains(line.toUtf8()), saved.constData());

        // Another value is stored, and stays when the line is loaded again.
        const int other = used == 0 ? 20 : 0;
        // A different value is stored as set; for example, used 10 gives other 0, and the save
        // then writes pause="0".
        l->SetPauseMs(other);
        QVERIFY(p.SaveToXML());
        TzProject again;
        QVERIFY(again.LoadFromXML(path));
        QCOMPARE(again.Lines()[0]->PauseMs(), other);
        QVERIFY(readAll(path).contains(QStringLiteral(R"( pause="%1" />)").arg(other).toUtf8()));
    }

    // A project beyond its bounds is refused with the line and the place in the file.
    void bounds_data() {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("devices"); // per line, at addresses 1, 2, ...
        QTest::addColumn<bool>("twice");  // the last device takes the first one's address
        QTest::addColumn<QString>("error");
        // 247 devices on one line and 256 lines are the most accepted; one more of either is
        // refused.
        QTest::newRow("247 devices") << 1 << 247 << false << QString();
        // Three header lines and the line element come first, so device n is on file line n + 4
        // and the 248th is on 252.
        QTest::newRow("248 devices") << 1 << 248 << false << ":252: line COM1 has more than 247 devices";
        QTest::newRow("address twice") << 2 << 3 << true << ":7: line COM1 has a second device at address 1";
        QTest::newRow("256 lines") << 256 << 0 << false << QString();
        // Each empty line takes two file lines and line l opens on 2l + 2, so the 257th opens on
        // 516.
        QTest::newRow("257 lines") << 257 << 0 << false << ":516: more than 256 lines in the project";
    }
    void bounds() {
        QFETCH(int, lines);
        QFETCH(int, devices);
        QFETCH(bool, twice);
        QFETCH(QString, error);
        QByteArray xml = "<project>\n<title>t</title>\n<lines>\n";
        for (int l = 1; l <= lines; ++l) {
            xml += QStringLiteral("<line enabled='1' type='3' com='%1' baudrate='9600' format='8N1'>\n")
                       .arg(l)
                       .toUtf8();
            for (int a = 1; a <= devices; ++a)
                xml += QStringLiteral(
                           "<device enabled='1' name='A' addr='%1' freq='1000' events='0' guid='%2'/>\n")
                           .arg(twice && a == devices ? 1 : a)
                           .arg(QLatin1String(T340_0010))
                           .toUtf8();
            xml += "</line>\n";
        }
        xml += "</lines>\n</project>\n";
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.xml"));
        writeAll(path, xml);
        TzProject p;
        // LoadFromXML fails only for rows with an error, and LastError is the path followed by
        // that text.
        QCOMPARE(p.LoadFromXML(path), error.isEmpty());
        if (error.isEmpty()) {
            QCOMPARE(int(p.Lines().size()), lines);
        } else {
            QCOMPARE(p.LastError(), path + error);
            QVERIFY(p.Lines().empty()); // refused before anything is made
        }
    }

    void formatText() {
        TzLine line;
        // Parity 1 with stop-bit code 2 gives 8O2.
        line.SetParity(1);
        line.SetStopBits(2);
        QCOMPARE(line.FormatText(), QStringLiteral("8O2"));
        // With a parity code it does not know, FormatText gives only the byte size, 8, with no
        // letter or stop bits after it.
        line.SetParity(7);
        line.SetStopBits(1);
        QCOMPARE(line.FormatText(), QStringLiteral("8"));
    }

    void deviceAndTagLoadRules() {
        pugi::xml_document doc;
        // Device B's address is not a number and device C has no freq, so only device A loads; its
        // tag has regular="2".
        QVERIFY(doc.load_string(R"(<line type="3" com="1" baudrate="9600" format="8N1">
            <device name="A" addr="1" freq="1000" guid="G"><tag id="1" reg="1" name="t" regular="2" regtype="3"
              valtype="2" order="21" segsize="1" offset="0" datasize="2" datatype="18" read="3" write="6"/></device>
            <device name="B" addr="x" freq="1000" guid="G"/>
            <device name="C" addr="3" guid="G"/>
          </line>)"));
        TzLine line;
        QVERIFY(line.LoadFromXML(doc.first_child()));
        QCOMPARE(int(line.DeviceList().size()), 1);
        const TzDevice *d = line.DeviceList()[0].get();
        // A device element without an enabled attribute loads disabled.
        QVERIFY(!d->Enabled());
        // The device takes the COM number of its line.
        QCOMPARE(d->ComPort, 1);
        QVERIFY(!d->TagList()[0]->Regular); // only "1" means set
        QCOMPARE(line.AddDevice(1), d);     // an address already there is returned, not added
        QCOMPARE(int(line.DeviceList().size()), 1);
    }

    void findLine() {
        TzProject p;
        auto eth = std::make_unique<TzLine>();
        eth->ByEthernet = true;
        eth->EthernetAddr = QStringLiteral("10.0.0.5");
        eth->EthernetPort = 4001;
        // AddLine takes ownership and returns the line it now holds, which the find results are
        // compared with.
        TzLine *e = p.AddLine(std::move(eth));
        QCOMPARE(p.FindLine(0), e); // Ethernet lines keep COM number 0
        // In the loose form, port 0 matched the line whose port is 4001.
        QCOMPARE(p.FindLine(QStringLiteral("10.0.0.5"), 0), e);
        QCOMPARE(p.FindLine(QStringLiteral("10.0.0.5"), 4001), e);
        QVERIFY(!p.FindLine(QStringLiteral("10.0.0.5"), 4002));
        QVERIFY(!p.FindLine(QStringLiteral("10.0.0.50"), 0));
        auto com = std::make_unique<TzLine>();
        com->SetComPort(3);
        TzLine *c = p.AddLine(std::move(com));
        QCOMPARE(p.FindLine(3), c);
        QVERIFY(!p.FindLine(4));
        // The strict forms: a line of the other kind never matches.
        QCOMPARE(p.FindSerialLine(3), c);
        QVERIFY(!p.FindSerialLine(0));
        QCOMPARE(p.FindEthernetLine(QStringLiteral("10.0.0.5"), 4001), e);
        QVERIFY(!p.FindEthernetLine(QStringLiteral("10.0.0.5"), 0));
        QVERIFY(!p.FindEthernetLine(QString(), 0)); // the serial line's empty address
    }

    void loadFailures() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.xml"));
        struct Case {
            QByteArray xml;
            int lines;
        };
        // Each case must fail: a root other than project, a project without lines, truncated XML,
        // and a device that stops the load; lines is how many lines remain.
        const QList<Case> cases{
            {"<notproject><lines/></notproject>", 0},
            {"<project><title>x</title></project>", 0},
            {"<project><lines><line", 0},
            // An unknown type stops the load there; what was read before stays.
            {R"(<project><lines><line type="3" com="1" baudrate="9600" format="8N1"><device name="A" addr="1" freq="1000" guid="05989ba5-8860-4842-984a-6a95f8a1c835"/></line></lines></project>)",
             1},
        };
        for (const Case &c : cases) {
            writeAll(path, c.xml);
            TzProject p;
            QVERIFY(!p.LoadFromXML(path));
            // Even a failed load leaves Loading false and sets LastError, and keeps the lines read
            // before the failure.
            QVERIFY(!p.Loading);
            QVERIFY(!p.LastError().isEmpty());
            QCOMPARE(int(p.Lines().size()), c.lines);
        }
        TzProject missing;
        // A file that does not exist also fails.
        QVERIFY(!missing.LoadFromXML(dir.filePath(QStringLiteral("none.xml"))));
    }

    void saveRefusesForeignFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.xml"));
        writeAll(path, "<other/>");
        TzProject p;
        p.ProjFilename = path;
        // The file exists and its root is not project, so the save refuses it and leaves its bytes
        // as they were.
        QVERIFY(!p.SaveToXML());
        QCOMPARE(readAll(path), QByteArray("<other/>"));
        // SaveSuppressed is global: while it is set, SaveToXML reports success; it is cleared at
        // once so that later slots save normally.
        SaveSuppressed = true;
        QVERIFY(p.SaveToXML());
        SaveSuppressed = false;
        p.ProjFilename = dir.filePath(QStringLiteral("new.xml"));
        p.Title = QStringLiteral("T");
        // A path with no file yet is created and written with an XML declaration.
        QVERIFY(p.SaveToXML());
        QVERIFY(readAll(p.ProjFilename).startsWith("<?xml version=\"1.0\"?>"));
    }

    void statusCallback() {
        TzProject p;
        QList<TzProjectStatus> seen;
        // The connection is in the same thread, so each SetStatus emits StatusChanged and the
        // lambda records the statuses in call order before SetStatus returns.
        QObject::connect(&p, &TzProject::StatusChanged, [&](TzProjectStatus s) { seen << s; });
        p.SetStatus(psWorking);
        p.SetStatus(psConfig);
        QCOMPARE(seen, (QList<TzProjectStatus>{psWorking, psConfig}));
    }
};

// Builds main with QCoreApplication and no GUI; the moc include after it supplies the Q_OBJECT
// code for the class defined in this file.
QTEST_GUILESS_MAIN(TestProject)
#include "tst_project.moc"
