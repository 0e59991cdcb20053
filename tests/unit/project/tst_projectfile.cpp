// Project files as the program writes them, read by a strict reader written here from the file
// rules alone: a line needs its type and either host, port and time-out or COM number, baud
// rate and a three-character format; a device its name, address, period and type; a tag every
// attribute (id, reg, name, regtype, valtype, order, segsize, offset, datasize, datatype, read,
// write) as text of its kind; an output description its index and text; a forwarding target a
// numeric type. Whatever lacks one is dropped, as such a reader drops it. Every element the
// program saved must be found: the tags the panels add (zones, relays, the relay modules'
// outputs), the outputs' descriptions and the converter's targets, on serial and Ethernet lines.

#include "core/devices/BuiltinDeviceTypes.h"
#include "core/devices/iomodule/TzIoModuleController.h"
#include "core/devices/q500gw/TzQ500GwController.h"
#include "core/devices/q500gw/TzQ500GwWebTargets.h"
#include "core/model/TzDeviceType.h"
#include "core/notify/TzWebSender.h"
#include "core/port/TzPortMap.h"
#include "core/project/TzProject.h"
#include "core/project/TzProjectEditor.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <pugixml.hpp>

#include <map>

namespace {

// Parses the attribute as an integer through QString::toInt and returns true only when it is
// present and whole integer text. For example "12" gives 12 and true, while "1.5" or "" gives
// false. A present but bad value still overwrites v, with 0.
bool intAttr(const pugi::xml_node &n, const char *name, int &v) {
    const pugi::xml_attribute a = n.attribute(name);
    bool ok = false;
    if (a) v = QString::fromUtf8(a.value()).toInt(&ok);
    return ok;
}

// True only when every named attribute exists, whatever its value, so an empty value passes. An
// empty name list passes too.
bool hasAll(const pugi::xml_node &n, std::initializer_list<const char *> names) {
    for (const char *name : names)
        if (!n.attribute(name)) return false;
    return true;
}

// What a strict reader finds in a device element.
struct FoundDevice {
    // Ids of tags that carry every attribute as text of its kind; the same id seen twice counts
    // once.
    QSet<int> Tags;
    // Indices of outputs that have both a numeric index and a hint attribute.
    QSet<int> Douts;
    // Counts targets with a numeric type across all forwarding elements of the device, so two such
    // elements add up.
    int Targets = 0;
};

// Keyed "line name/address".
std::map<QString, FoundDevice> strictRead(const QString &file, QStringList &lines) {
    std::map<QString, FoundDevice> found;
    pugi::xml_document doc;
    if (!doc.load_file(file.toLocal8Bit().constData())) return found;
    for (const pugi::xml_node &line : doc.child("project").child("lines").children("line")) {
        int type = 0, port = 0, timeout = 0, com = 0, baud = 0;
        // A line without a numeric type is dropped with all its devices and never reaches lines.
        if (!intAttr(line, "type", type)) continue;
        QString name;
        if (line.attribute("host")) {
            if (!intAttr(line, "port", port) || !intAttr(line, "timeout", timeout)) continue;
            name = QStringLiteral("%1:%2").arg(QString::fromUtf8(line.attribute("host").value())).arg(port);
        } else {
            // A missing format reads as an empty string of size 0, so the line is dropped.
            if (!intAttr(line, "com", com) || !intAttr(line, "baudrate", baud) ||
                QString::fromUtf8(line.attribute("format").value()).size() != 3)
                continue;
            name = QStringLiteral("COM%1").arg(com);
        }
        lines << name;
        // Any child element counts as a device when it has name and guid plus numeric addr and
        // freq.
        for (const pugi::xml_node &device : line.children()) {
            int addr = 0, freq = 0;
            if (!hasAll(device, {"name", "guid"}) || !intAttr(device, "addr", addr) ||
                !intAttr(device, "freq", freq))
                continue;
            // operator[] creates the entry, so a device with no valid children still appears with
            // empty sets. Two devices with one address on one line merge into one entry.
            FoundDevice &d = found[name + u'/' + QString::number(addr)];
            for (const pugi::xml_node &child : device.children()) {
                // Lower-cased, so "Tag" or "TAG" match as well.
                const QString element = QString::fromUtf8(child.name()).toLower();
                int v = 0;
                if (element == u"tag") {
                    // Starts from the presence of name and order. The && stops further parsing
                    // after the first bad attribute, and v is only scratch here.
                    bool whole = hasAll(child, {"name", "order"});
                    for (const char *a : {"id", "reg", "regtype", "valtype", "segsize", "offset", "datasize",
                                          "datatype", "read", "write"})
                        whole = whole && intAttr(child, a, v);
                    if (whole) d.Tags.insert(QString::fromUtf8(child.attribute("id").value()).toInt());
                } else if (element == u"dout") {
                    // An output with a number but no hint is ignored.
                    if (intAttr(child, "index", v) && child.attribute("hint")) d.Douts.insert(v);
                } else if (element == u"web_send") {
                    for (const pugi::xml_node &t : child.children("target"))
                        if (intAttr(t, "type", v)) ++d.Targets;
                }
            }
        }
    }
    return found;
}

// The file's bytes; empty when it cannot be read.
QByteArray fileBytes(const QString &path) {
    // Used to compare whole saved files byte for byte.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestProjectFile : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Registers the built-in types before any test calls DeviceTypes().
        RegisterBuiltinDeviceTypes();
        // Points the port map's file into the temporary directory, which lives as long as the test
        // object.
        TzPortMap::Instance().SetFileName(fDir.filePath(QStringLiteral("serialports.ini")));
    }

    void strictReaderFindsEverySavedElement() {
        TzProject project;
        project.Title = QStringLiteral("strict");
        project.Path = fDir.path();
        project.ProjFilename = fDir.filePath(QStringLiteral("strict.xml"));
        TzProjectEditor editor(&project);
        QList<TzLine *> lines{editor.AddComLine({QStringLiteral("COM5"), QStringLiteral("9600"), 0}).Line,
                              editor.AddComLine({QStringLiteral("COM6"), QStringLiteral("19200"), 2}).Line,
                              editor
                                  .AddEthernetLine({QStringLiteral("127.0.0.2"), QStringLiteral("4001"),
                                                    QStringLiteral("300"), 0})
                                  .Line};
        for (TzLine *l : lines)
            QVERIFY(l);
        int addr = 0;
        QSet<const TzDevice *> described;
        for (TzLine *l : lines) {
            for (size_t type = 0; type < DeviceTypes().size(); ++type) {
                TzDevice *d = editor.AddDevice(l, QString::number(++addr), int(type)).Device;
                QVERIFY(d);
                // Zones 1, 2, 3 and 512 and relays 4 and 255 are added. Relay 4's tag, id 10003,
                // gets a hint.
                if (auto *q = dynamic_cast<TzQ500GwController *>(d->Controller)) {
                    QVERIFY(q->AddZones(d, QStringLiteral("1-3, 512")));
                    QVERIFY(q->AddRelays(d, QStringLiteral("4, 255")));
                    d->GetTagByID(9999 + 4)->EditDef().Hint = QStringLiteral("Насос");
                }
                // The modules whose outputs take descriptions (the T340-RZ-1020's do not).
                if (auto *io = dynamic_cast<TzIoModuleController *>(d->Controller);
                    io && io->SetOutputHint(d, 1, QStringLiteral("насос"))) {
                    QVERIFY(io->SetOutputHint(d, 3, QStringLiteral("вентиль")));
                    described.insert(d);
                }
                // Devices without targets give null here. The file must then hold exactly as many
                // numeric-typed targets as TargetList reports.
                if (TzQ500GwWebTargets *targets = WebTargetsOf(d)) {
                    TzWebSender *t = targets->Add(stTelegram);
                    t->Token = QStringLiteral("123:AB");
                    t->ChatID = QStringLiteral("-100");
                    targets->Add(stHttpGET)->URL = QStringLiteral("http://127.0.0.1/x?m=<EVENT>");
                }
            }
        }
        QVERIFY(project.SaveToXML());

        QStringList foundLines;
        const std::map<QString, FoundDevice> found = strictRead(project.ProjFilename, foundLines);
        // Lines must come back in creation order and under the names the reader builds.
        QCOMPARE(foundLines, (QStringList{QStringLiteral("COM5"), QStringLiteral("COM6"),
                                          QStringLiteral("127.0.0.2:4001")}));
        int zones = 0, relays = 0, outputs = 0, douts = 0, targets = 0;
        for (TzLine *l : lines) {
            for (const auto &d : l->DeviceList()) {
                // The key is built the way strictRead builds it, from LineName and the address.
                const QString key = l->LineName() + u'/' + QString::number(d->DevAddr);
                const auto it = found.find(key);
                QVERIFY2(it != found.end(), qPrintable(key));
                QSet<int> saved;
                // Only tags marked CanSave are expected. Set equality fails on a missing id and
                // also on any extra one.
                for (const auto &t : d->TagList())
                    if (t->CanSave) saved.insert(t->ID());
                QCOMPARE(it->second.Tags, saved);
                for (int id : saved) {
                    // The bounds are 29999 plus zone 512 and 9999 plus relay 255, the largest
                    // numbers added above. Each bool adds 0 or 1.
                    zones += id > 29999 && id <= 40511;
                    relays += id > 9999 && id <= 10254;
                }
                const QSet<int> douts13{1, 3};
                QCOMPARE(it->second.Douts, described.contains(d.get()) ? douts13 : QSet<int>());
                douts += int(it->second.Douts.size());
                // Counts the saved tags of I/O module devices, as distinct from their output
                // descriptions.
                if (dynamic_cast<TzIoModuleController *>(d->Controller)) outputs += int(saved.size());
                const TzQ500GwWebTargets *t = WebTargetsOf(d.get());
                QCOMPARE(it->second.Targets, t ? int(t->TargetList().size()) : 0);
                targets += it->second.Targets;
            }
        }
        // Each kind was there to be found.
        QVERIFY(zones > 0 && relays > 0 && outputs > 0 && douts > 0 && targets > 0);

        // The program reads its own file back whole and writes it again unchanged.
        const QByteArray first = fileBytes(project.ProjFilename);
        // An unreadable file would give empty bytes and make the final comparison meaningless.
        QVERIFY(!first.isEmpty());
        TzProject again;
        QVERIFY2(again.LoadFromXML(project.ProjFilename), qPrintable(again.LastError()));
        // A load that succeeds but warns would mean some element was skipped.
        QVERIFY(again.LoadWarnings().isEmpty());
        QVERIFY(again.SaveToXML());
        QCOMPARE(QString::fromUtf8(fileBytes(project.ProjFilename)), QString::fromUtf8(first));
    }

    // One tag changed in one of two devices of a type: the other device keeps its own, in
    // memory and in the file, and the file reads back into the same bytes.
    void changedTagStaysWithItsDevice() {
        // Linear search by type GUID; it gives -1 when the type is not registered, and the QVERIFY
        // below then stops the test.
        auto typeIndex = [](const char *guid) {
            for (size_t i = 0; i < DeviceTypes().size(); ++i)
                if (DeviceTypes()[i].GUID == QLatin1String(guid)) return int(i);
            return -1;
        };
        TzProject project;
        project.Title = QStringLiteral("changed");
        project.Path = fDir.path();
        project.ProjFilename = fDir.filePath(QStringLiteral("changed.xml"));
        TzProjectEditor editor(&project);
        TzLine *line = editor.AddComLine({QStringLiteral("COM7"), QStringLiteral("9600"), 0}).Line;
        QVERIFY(line);
        const int q500 = typeIndex("BAB3EE7B-41AA-4C48-A780-500E3DFDA7A2");
        const int t240 = typeIndex("501AA97A-6C8E-496B-A7CA-8B068DBDE92F");
        QVERIFY(q500 >= 0 && t240 >= 0);
        TzDevice *q1 = editor.AddDevice(line, QStringLiteral("1"), q500).Device;
        TzDevice *q2 = editor.AddDevice(line, QStringLiteral("2"), q500).Device;
        TzDevice *t1 = editor.AddDevice(line, QStringLiteral("3"), t240).Device;
        TzDevice *t2 = editor.AddDevice(line, QStringLiteral("4"), t240).Device;
        QVERIFY(q1 && q2 && t1 && t2);
        // The static_cast relies on the q500 type always having a TzQ500GwController.
        for (TzDevice *d : {q1, q2})
            QVERIFY(static_cast<TzQ500GwController *>(d->Controller)->AddRelays(d, QStringLiteral("4, 5")));
        // The tag id of relay 4, 10003.
        constexpr int Relay4 = 9999 + 4;
        TzTag *changed = q1->GetTagByID(Relay4);
        // Quotes, ampersand and angle brackets must be escaped in the file and read back exactly.
        changed->EditDef().OPCName = QStringLiteral("Насос \"Б\"");
        changed->EditDef().Hint = QStringLiteral("подвал & <1>");
        // A template tag of the other type, changed in one device only.
        TzTag &templateTag = *t1->TagList()[5];
        const QString templateName = templateTag.OPCName(), templateOrder = templateTag.Order();
        // The new order must differ from the old one, or the check on t2 could not tell the
        // devices apart.
        QVERIFY(templateOrder != QStringLiteral("1234"));
        templateTag.EditDef().OPCName = QStringLiteral("changed");
        templateTag.SetOrder(QStringLiteral("1234"));
        // Changing t1's copy must not reach t2, whose tag keeps the type's name and order.
        QCOMPARE(t2->TagList()[5]->OPCName(), templateName);
        QCOMPARE(t2->TagList()[5]->Order(), templateOrder);
        QCOMPARE(q2->GetTagByID(Relay4)->OPCName(), QStringLiteral("Реле #4"));
        QVERIFY(q2->GetTagByID(Relay4)->Hint().isEmpty());
        QVERIFY(project.SaveToXML());

        const QByteArray first = fileBytes(project.ProjFilename);
        QVERIFY(!first.isEmpty());
        TzProject again;
        QVERIFY2(again.LoadFromXML(project.ProjFilename), qPrintable(again.LastError()));
        QVERIFY(again.LoadWarnings().isEmpty());
        // Devices load in the order they were added, so devices[0] is q1 and devices[1] is q2.
        const auto &devices = again.Lines().front()->DeviceList();
        QCOMPARE(int(devices.size()), 4);
        QCOMPARE(devices[0]->GetTagByID(Relay4)->OPCName(), changed->OPCName());
        QCOMPARE(devices[0]->GetTagByID(Relay4)->Hint(), changed->Hint());
        QCOMPARE(devices[1]->GetTagByID(Relay4)->OPCName(), QStringLiteral("Реле #4"));
        QVERIFY(devices[1]->GetTagByID(Relay4)->Hint().isEmpty());
        // Relay 5 of the changed device keeps its default name.
        QCOMPARE(devices[0]->GetTagByID(Relay4 + 1)->OPCName(), QStringLiteral("Реле #5"));
        QVERIFY(again.SaveToXML());
        // The second save must reproduce the first file exactly.
        QCOMPARE(QString::fromUtf8(fileBytes(project.ProjFilename)), QString::fromUtf8(first));
    }

private:
    // One directory for both tests, removed with the test object; each test writes its own file
    // name.
    QTemporaryDir fDir;
};

QTEST_GUILESS_MAIN(TestProjectFile)
#include "tst_projectfile.moc"
