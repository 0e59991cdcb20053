/*
 * Unit tests for TzDevice. They cover loading tag templates from built-in resources and from XML
 * files, and sharing one parsed definition per template row between devices, with a private copy
 * made on the first edit. They also cover tag lookup, removal and sorting, sending reads and
 * writes through a device line, enabling and address changes, destroy listeners and indexed value
 * lookup. FakeLine implements TzDeviceLine by recording each request instead of sending it, so
 * tests can check exactly what a device asked for. Each slot builds its own devices; the
 * destroy-listener test registers static listeners and removes all of them before it ends.
 */
#include "core/engine/ModbusRTU.h"
#include "core/model/TzDevice.h"
#include "core/model/TzTagShape.h"

#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Records what a device asks of its line.
class FakeLine : public TzDeviceLine {
public:
    // What IsConnected reports; tests set it to false to check that a disconnected line receives
    // no reads or writes.
    bool connected = true;
    // IDs of the tags passed to GetModbusRegRTU, in call order, so a test can check both which
    // tags were read and in what order.
    QList<int> reads;                 // tag IDs
    QList<QPair<int, double>> writes; // tag ID, value
    // Devices passed to ClearAnswerListByDevice; SetEnabled(false) is expected to add its device
    // here exactly once.
    QList<TzDevice *> cleared;
    QList<TzTag *> clearedTags;
    bool IsConnected() const override { return connected; }
    QString ChannelName() const override { return QStringLiteral("7"); }
    // Both the read and the write override report success without any transfer, so the lists show
    // only what the device chose to send.
    bool GetModbusRegRTU(TzTag *tag) override {
        reads << tag->ID();
        return true;
    }
    bool SetModbusRegRTU(TzTag *tag, double value) override {
        writes << qMakePair(tag->ID(), value);
        return true;
    }
    void ClearAnswerListByDevice(TzDevice *device) override { cleared << device; }
    void ClearAnswerListByTag(TzTag *tag) override { clearedTags << tag; }
};

// Writes text to a file called name inside dir and returns the path; qFatal stops the run if the
// file cannot be opened. QFile closes and flushes the file when f is destroyed on return, before
// the caller reads it.
QString writeFile(const QTemporaryDir &dir, const char *name, const QByteArray &text) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
    f.write(text);
    return path;
}

// Every field of a definition, as text.
QString defText(const TzTagDef &d) {
    // The first arg call fills %1 to %3, and each later single arg fills the lowest placeholder
    // still left. The fields therefore land in listed order, and two definitions give equal text
    // only when every listed field matches. OrderMas is raw bytes, so it goes in as hex.
    return QStringLiteral("%1|%2|%3|%4 %5 %6 %7 %8 %9 %10 %11 %12 %13 %14 %15 %16|%17 %18 %19|%20 %21")
        .arg(d.GUID, d.OPCName, d.Hint)
        .arg(d.ID)
        .arg(d.Reg)
        .arg(d.RegType)
        .arg(d.ValType)
        .arg(d.ReadCmd)
        .arg(d.WriteCmd)
        .arg(d.Offset)
        .arg(d.SegSize)
        .arg(d.BitPos)
        .arg(d.DataSize)
        .arg(d.DataType)
        .arg(d.CanRead)
        .arg(d.CanWrite)
        .arg(d.Radius)
        .arg(d.MinValue)
        .arg(d.MaxValue)
        .arg(d.Order(), QString::fromLatin1(d.OrderMas().toHex()));
}

// Changes to one tag's definition, one field or several at a time.
using DefChange = void (*)(TzTag &);
// changedDefinitionStaysWithItsTag runs these by index. The names array in its data function must
// list them in the same order, and a static_assert checks that the counts match. Entries edit one
// field, several fields at once, the order through SetOrder, the whole tag through LoadFromXML, or
// the shape through ShapeTag.
const DefChange defChanges[] = {
    [](TzTag &t) { t.EditDef().OPCName = QStringLiteral("renamed"); },
    [](TzTag &t) { t.EditDef().Hint = QStringLiteral("насос"); },
    [](TzTag &t) { t.EditDef().GUID = QStringLiteral("00000000-0000-0000-0000-000000000001"); },
    [](TzTag &t) { t.SetOrder(QStringLiteral("1234")); },
    [](TzTag &t) {
        t.EditDef().ReadCmd = 4;
        t.EditDef().Reg = 77;
    },
    [](TzTag &t) {
        t.EditDef().CanWrite = false;
        t.EditDef().WriteCmd = 0;
    },
    [](TzTag &t) {
        t.EditDef().MinValue = -5;
        t.EditDef().MaxValue = 5;
        t.EditDef().Radius = 0.5;
    },
    [](TzTag &t) { t.EditDef().BitPos = 3; },
    [](TzTag &t) {
        pugi::xml_document doc;
        // Reloads the tag from a complete element instead of EditDef; the test requires the
        // resulting definition text to differ from the template's.
        doc.load_string(R"(<tag id="9" reg="10" name="file" regtype="3" valtype="2" order="21" segsize="1" )"
                        R"(offset="0" datasize="2" datatype="18" read="3" write="6" hint="h"/>)");
        t.LoadFromXML(doc.document_element());
    },
    [](TzTag &t) { ShapeTag(t, QStringLiteral("shaped"), TzCoilShape); },
};

// A minimal, complete tag element with no read or write attributes, which loadFromFile_data wraps
// in different roots.
const char *const tagXml =
    R"(<tag id="5" reg="6" name="x" regtype="3" valtype="2" order="21" segsize="1" datasize="2" datatype="18"/>)";

} // namespace

class TestDevice : public QObject {
    Q_OBJECT
private slots:
    // One row per built-in template: the resource name, then the device name, version, GUID and
    // tag count that loading it must give.
    void templates_data() {
        QTest::addColumn<QString>("res");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("ver");
        QTest::addColumn<QString>("guid");
        QTest::addColumn<int>("count");
        QTest::newRow("Q500_GW_131") << "Q500_GW_131"
                                     << "Q500-GW v1.31" << 131 << "05989BA5-8860-4842-984A-6A95F8A1C835"
                                     << 16;
        QTest::newRow("Q500_GW_200") << "Q500_GW_200"
                                     << "Q500-GW v2.00" << 200 << "BAB3EE7B-41AA-4C48-A780-500E3DFDA7A2"
                                     << 16;
        QTest::newRow("T240_X4") << "T240_X4"
                                 << "T240-X4" << 100 << "501AA97A-6C8E-496B-A7CA-8B068DBDE92F" << 174;
        QTest::newRow("T340_RZ_0010")
            << "T340_RZ_0010"
            << "T340-RZ-0010" << 100 << "196FEE07-7EE4-45F6-BF1E-E50BDA7550F9" << 19;
        QTest::newRow("T340_RZ_1020")
            << "T340_RZ_1020"
            << "T340-RZ-1020" << 100 << "6AD611E9-23A3-4F1A-A41B-E9A6663D5E25" << 93;
    }
    // Every carried template loads whole, with unique IDs and tags the engine can use.
    void templates() {
        QFETCH(QString, res);
        QFETCH(QString, name);
        QFETCH(int, ver);
        QFETCH(QString, guid);
        QFETCH(int, count);
        // Freq is preset to 250 so that the check for 1000 below shows the template sets Freq
        // instead of keeping the caller's value.
        TzDevice d;
        d.DevAddr = 1;
        d.Freq = 250;
        QVERIFY(d.LoadFromRes(res));
        QVERIFY(d.Ready);
        QCOMPARE(d.Freq, 1000);
        QCOMPARE(d.DevName, name);
        QCOMPARE(d.DevVersion, ver);
        QCOMPARE(d.DevGUID, guid);
        QCOMPARE(int(d.TagList().size()), count);

        // Collects each tag ID so that a repeated ID fails with that ID printed.
        QSet<int> ids;
        for (const auto &t : d.TagList()) {
            QVERIFY2(!ids.contains(t->ID()), qPrintable(QString::number(t->ID())));
            ids.insert(t->ID());
            QCOMPARE(t->Device, &d);
            // Template tags get bit position 0, while a tag made by AddTag starts at -1 (see
            // loadFromResKeepsAndAppends).
            QCOMPARE(t->BitPos(), 0);
            QVERIFY(!t->Enabled);
            QVERIFY(!t->OPCName().isEmpty());
            // Readable and writable follow only from whether the tag has a nonzero function code.
            QCOMPARE(t->CanRead(), t->ReadCmd() != 0);
            QCOMPARE(t->CanWrite(), t->WriteCmd() != 0);
            // Read codes 1 to 4 are the Modbus read functions; 5, 6 and 16 are write single coil,
            // write single register and write multiple registers; 0 means none.
            QVERIFY(t->ReadCmd() >= 0 && t->ReadCmd() <= 4);
            QVERIFY(t->WriteCmd() == 0 || t->WriteCmd() == 5 || t->WriteCmd() == 6 || t->WriteCmd() == 16);
            // ValType 0 tags are decoded as floats (see the tst_tag decode rows), so they take a
            // four-digit order and two registers; every other type uses "21".
            QCOMPARE(t->Order(), t->ValType() == 0 ? QStringLiteral("4321") : QStringLiteral("21"));
            if (t->ValType() == 0) QCOMPARE(t->SegSize(), 2);
            if (t->CanRead()) // every readable tag gives a frame that fits the answer size limit
                QCOMPARE(BuildReadRequest(*t).Length(), 8);
            // Regular may only be set on tags that can be read.
            if (t->Regular) QVERIFY(t->CanRead());
        }
    }

    // Checks single template rows by zero-based position in TagList. ID and Reg are pinned
    // separately because they often differ: "X4 DIN2 counter" has ID 1129 for register 129.
    void templateRows_data() {
        QTest::addColumn<QString>("res");
        QTest::addColumn<int>("index"); // position in the file
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("reg");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("regType");
        QTest::addColumn<int>("valType");
        QTest::addColumn<int>("segSize");
        QTest::addColumn<int>("readCmd");
        QTest::addColumn<int>("writeCmd");
        QTest::addColumn<bool>("regular");
        QTest::addColumn<int>("dataType");

        QTest::newRow("131 relays") << "Q500_GW_131" << 0 << 10300 << 10000 << "Состояния реле" << 3 << 24
                                    << 255 << 1 << 0 << true << 18;
        QTest::newRow("200 relays") << "Q500_GW_200" << 0 << 103000 << 10000 << "Состояния реле" << 3 << 24
                                    << 255 << 1 << 0 << true << 18;
        QTest::newRow("200 clock") << "Q500_GW_200" << 9 << 46165 << 46165 << "Время и дата" << 3 << 24 << 3
                                   << 3 << 16 << true << 18;
        QTest::newRow("200 last") << "Q500_GW_200" << 15 << 2560 << 2560 << "Конфигурация разделов" << 2 << 24
                                  << 64 << 4 << 0 << false << 18;
        QTest::newRow("0010 pwm2") << "T340_RZ_0010" << 17 << 600470 << 60047 << "Параметры ШИМ2" << 3 << 24
                                   << 30 << 3 << 0 << false << 2;
        QTest::newRow("0010 command")
            << "T340_RZ_0010" << 18 << 60000 << 60000 << "Команда" << 3 << 2 << 1 << 0 << 6 << false << 18;
        QTest::newRow("X4 DIN1 filter") << "T240_X4" << 3 << 2 << 2 << "Тип фильтра дребезга  DIN1" << 1 << 8
                                        << 1 << 1 << 5 << false << 17;
        QTest::newRow("X4 DIN2 counter") << "T240_X4" << 6 << 1129 << 129 << "Счётчик импульсов DIN2" << 2
                                         << 2 << 1 << 4 << 0 << false << 18;
        QTest::newRow("X4 DOUT1 status")
            << "T240_X4" << 17 << 5096 << 4096 << "Статус DOUT1" << 2 << 2 << 1 << 4 << 0 << false << 18;
        QTest::newRow("X4 DOUT4 delay")
            << "T240_X4" << 59 << 4500 << 4500 << "Длительность задержки-импульса логики DOUT4" << 3 << 2 << 1
            << 3 << 6 << false << 18;
        QTest::newRow("X4 AIN1 status")
            << "T240_X4" << 60 << 81940 << 8194 << "Статус AIN1" << 0 << 8 << 1 << 2 << 0 << false << 17;
        QTest::newRow("X4 AIN2 low flag")
            << "T240_X4" << 68 << 83240 << 8324 << "Флаг пониженного напряжения AIN2" << 0 << 8 << 1 << 2 << 0
            << true << 17;
        QTest::newRow("X4 AIN4 max") << "T240_X4" << 83 << 85821 << 8582
                                     << "Максимально допустимое напряжение AIN4" << 3 << 4 << 1 << 3 << 6
                                     << false << 2;
        QTest::newRow("X4 AIN1 float")
            << "T240_X4" << 87 << 8199 << 8199 << "Значение AIN1, с плавающей запятой" << 2 << 0 << 2 << 4
            << 0 << false << 4;
        QTest::newRow("X4 AIN4 peaks") << "T240_X4" << 139 << 8601 << 8601 << "Пропуск пиковых значений AIN4"
                                       << 1 << 8 << 1 << 1 << 5 << false << 17;
        QTest::newRow("X4 U2") << "T240_X4" << 143 << 24711 << 24711 << "Напряжение питания U2" << 2 << 0 << 2
                               << 4 << 0 << false << 4;
        QTest::newRow("X4 seconds") << "T240_X4" << 153 << 32773 << 32773 << "Текущее время: секунды" << 3
                                    << 2 << 1 << 3 << 6 << false << 18;
        QTest::newRow("X4 openings") << "T240_X4" << 161 << 368800 << 36880
                                     << "Счётчик вскрытий корпуса прибора" << 2 << 2 << 1 << 4 << 0 << false
                                     << 18;
        QTest::newRow("X4 counters") << "T240_X4" << 167 << 60089 << 60089 << "Счётчики импульсов" << 3 << 24
                                     << 4 << 3 << 16 << false << 18;
        QTest::newRow("X4 IR block") << "T240_X4" << 172 << 600930 << 60093 << "Regs_60093-60134_IR" << 2
                                     << 24 << 41 << 4 << 0 << true << 18;
        QTest::newRow("X4 command") << "T240_X4" << 173 << 60000 << 60000 << "Команда" << 3 << 2 << 1 << 0
                                    << 6 << false << 18;
        QTest::newRow("1020 DOUT6 first") << "T340_RZ_1020" << 55 << 4736 << 4736 << "Состояние DOUT6" << 1
                                          << 8 << 1 << 1 << 5 << false << 17;
        QTest::newRow("1020 power") << "T340_RZ_1020" << 86 << 36881 << 36881 << "Статус питания прибора" << 2
                                    << 2 << 1 << 4 << 0 << false << 18;
        QTest::newRow("1020 counters") << "T340_RZ_1020" << 91 << 160071 << 60071 << "Счётчики импульсов" << 3
                                       << 24 << 12 << 3 << 16 << false << 18;
    }
    void templateRows() {
        QFETCH(QString, res);
        QFETCH(int, index);
        TzDevice d;
        QVERIFY(d.LoadFromRes(res));
        // Fails the check cleanly when a template is shorter than expected, instead of indexing
        // past the end.
        QVERIFY(index < int(d.TagList().size()));
        const TzTag &t = *d.TagList()[size_t(index)];
        // QTEST compares the value with the column of that name in the current row.
        QTEST(t.ID(), "id");
        QTEST(t.Reg(), "reg");
        QTEST(t.OPCName(), "name");
        QTEST(t.RegType(), "regType");
        QTEST(t.ValType(), "valType");
        QTEST(t.SegSize(), "segSize");
        QTEST(t.ReadCmd(), "readCmd");
        QTEST(t.WriteCmd(), "writeCmd");
        QTEST(t.Regular, "regular");
        QTEST(t.DataType(), "dataType");
    }

    // A failed load must keep the existing tags and leave Ready false. A successful load appends
    // the template's 19 tags (the count in templates_data) after the one added here, which gives
    // 20.
    void loadFromResKeepsAndAppends() {
        TzDevice d;
        TzTag *own = d.AddTag();
        own->EditDef().ID = 7;
        QVERIFY(!d.LoadFromRes(QStringLiteral("NO_SUCH_TEMPLATE")));
        QCOMPARE(int(d.TagList().size()), 1);
        QVERIFY(!d.Ready);
        QVERIFY(d.LoadFromRes(QStringLiteral("T340_RZ_0010")));
        QCOMPARE(int(d.TagList().size()), 20);
        QCOMPARE(d.TagList().front()->ID(), 7); // the template's tags follow the ones already there
        QCOMPARE(own->BitPos(), -1);            // a tag made by AddTag has no bit position
        // Index 1 is the first template row, coming after the tag added by AddTag.
        QCOMPARE(d.TagList()[1]->ID(), 28672);
    }

    // Devices of one type take their template tags from one parsed template: the texts are
    // shared, each device still has tags of its own that it may change.
    void templateTagsShareTheirTexts() {
        // Pointer comparisons on constData and on Def show that both devices read one definition
        // object and one copy of its strings. The tag objects and their Device pointers remain
        // separate.
        TzDevice a, b;
        QVERIFY(a.LoadFromRes(QStringLiteral("T240_X4")));
        QVERIFY(b.LoadFromRes(QStringLiteral("T240_X4")));
        QCOMPARE(a.TagList().size(), b.TagList().size());
        for (size_t i = 0; i < a.TagList().size(); ++i) {
            const TzTag &x = *a.TagList()[i], &y = *b.TagList()[i];
            QVERIFY(&x != &y && x.Device == &a && y.Device == &b);
            QCOMPARE(x.OPCName().constData(), y.OPCName().constData()); // one copy of the text
            QCOMPARE(&x.Def(), &y.Def());                               // one definition
            QCOMPARE(x.OrderMas().constData(), y.OrderMas().constData());
            QCOMPARE(x.Order(), y.Order());
            QCOMPARE(x.BitPos(), y.BitPos());
            QCOMPARE(x.ReadCmd(), y.ReadCmd());
        }
        // Edits a's first tag. b, and a device c loaded afterwards, must still see the template's
        // text, so the edit never reached the cached template.
        a.TagList()[0]->EditDef().OPCName = QStringLiteral("changed");
        // Regular is stored on the tag, not in the definition, so flipping it on a's tag leaves
        // b's alone. c loads the template's value, the same one b has.
        a.TagList()[0]->Regular = !b.TagList()[0]->Regular;
        QCOMPARE(b.TagList()[0]->OPCName(), QStringLiteral("Состояние DIN1"));
        TzDevice c;
        QVERIFY(c.LoadFromRes(QStringLiteral("T240_X4")));
        QCOMPARE(c.TagList()[0]->OPCName(), QStringLiteral("Состояние DIN1"));
        QCOMPARE(c.TagList()[0]->Regular, b.TagList()[0]->Regular);
    }

    // A change to one tag's definition, whatever it touches, is that tag's alone: the tag of
    // the same row in another device keeps the template's, the device's other tags go on
    // sharing theirs, and a device made afterwards gets the template's.
    void changedDefinitionStaysWithItsTag_data() {
        // One row per defChanges entry; the row passes the entry's index.
        QTest::addColumn<int>("change");
        const char *names[] = {
            "name",        "hint",   "guid",         "order",       "function and register",
            "not written", "limits", "bit position", "tag element", "shape"};
        static_assert(std::size(names) == std::size(defChanges));
        for (int i = 0; i < int(std::size(names)); ++i)
            QTest::newRow(names[i]) << i;
    }

    void changedDefinitionStaysWithItsTag() {
        QFETCH(int, change);
        TzDevice a, b;
        QVERIFY(a.LoadFromRes(QStringLiteral("T240_X4")));
        QVERIFY(b.LoadFromRes(QStringLiteral("T240_X4")));
        // Any template row would do. Template tags start with BitPos 0, so the change setting it
        // to 3 is visible in defText.
        constexpr size_t row = 3;
        TzTag &tag = *a.TagList()[row];
        const TzTagDef &shared = b.TagList()[row]->Def();
        // Before the edit, a's tag and b's tag point to the same definition.
        QCOMPARE(&tag.Def(), &shared);
        const QString before = defText(shared);

        // After the edit, a's tag must have a definition of its own, while b's tag keeps the
        // shared one with unchanged text and every other row of a still shares.
        defChanges[change](tag);
        QVERIFY(defText(tag.Def()) != before); // the change took
        QVERIFY(&tag.Def() != &shared);
        QCOMPARE(&b.TagList()[row]->Def(), &shared);
        QCOMPARE(defText(shared), before);
        for (size_t i = 0; i < a.TagList().size(); ++i)
            if (i != row) QCOMPARE(&a.TagList()[i]->Def(), &b.TagList()[i]->Def());
        // A device loaded after the edit gets the template's original text, which proves the edit
        // did not write into the cache.
        TzDevice c;
        QVERIFY(c.LoadFromRes(QStringLiteral("T240_X4")));
        QCOMPARE(defText(c.TagList()[row]->Def()), before);

        // A second change goes to the tag's own definition, not to another copy.
        const TzTagDef *own = &tag.Def();
        // Further edits go to the copy the tag already owns; EditDef must not copy again.
        tag.EditDef().Hint = QStringLiteral("again");
        QCOMPARE(&tag.Def(), own);
    }

    // The root must be "template" in any letter case, with a name and an integer ver; a GUID is
    // optional. Loading stops at the first child that is not a valid tag and returns false, but
    // keeps the tags read before it (tags column 1).
    void loadFromFile_data() {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("tags");
        const QByteArray tag(tagXml);
        QTest::newRow("no guid needed")
            << QByteArray(R"(<template name="M" ver="3">)" + tag + "</template>") << true << 1;
        QTest::newRow("root in other case")
            << QByteArray(R"(<TEMPLATE name="M" ver="3">)" + tag + "</TEMPLATE>") << true << 1;
        QTest::newRow("wrong root") << QByteArray(R"(<device name="M" ver="3">)" + tag + "</device>") << false
                                    << 0;
        QTest::newRow("no name") << QByteArray(R"(<template ver="3">)" + tag + "</template>") << false << 0;
        QTest::newRow("ver not integer")
            << QByteArray(R"(<template name="M" ver="x">)" + tag + "</template>") << false << 0;
        QTest::newRow("stops at foreign child")
            << QByteArray(R"(<template name="M" ver="3">)" + tag + "<other/>" + tag + "</template>") << false
            << 1;
        QTest::newRow("stops at incomplete tag")
            << QByteArray(R"(<template name="M" ver="3">)" + tag + R"(<tag id="1" reg="x"/></template>)")
            << false << 1;
        QTest::newRow("malformed") << QByteArray(R"(<template name="M" ver="3"><tag)") << false << 0;
        QTest::newRow("empty") << QByteArray() << false << 0;
    }
    void loadFromFile() {
        QFETCH(QByteArray, xml);
        QFETCH(bool, ok);
        QFETCH(int, tags);
        QTemporaryDir dir;
        TzDevice d;
        // A file without a guid attribute must leave a DevGUID that was already set.
        d.DevGUID = QStringLiteral("KEEP");
        // A tag with ID 99 is added only when the file reaches its tags. The count check then
        // shows that it was replaced: ok rows end with 1 tag, not 2.
        if (ok || tags > 0) // a file that gets as far as its tags replaces the list
            d.AddTag()->EditDef().ID = 99;
        QCOMPARE(d.LoadFromFile(writeFile(dir, "t.xml", xml)), ok);
        QCOMPARE(d.Ready, ok);
        QCOMPARE(int(d.TagList().size()), tags);
        QCOMPARE(d.DevGUID, QStringLiteral("KEEP"));
        if (ok) QCOMPARE(d.DevVersion, 3);
        // A path with no file behind it makes loading fail.
        QVERIFY(!d.LoadFromFile(dir.filePath(QStringLiteral("missing.xml"))));
    }

    // enabled, regular, write, offset and bitpos are optional attributes. Without a read attribute
    // ReadCmd is 0. The order "21" becomes OrderMas bytes 2 and 1, one byte per digit.
    void loadModbusTagOptionalAttributes() {
        pugi::xml_document doc;
        QVERIFY(doc.load_string(R"(<tag id="1" reg="2" name="n" regtype="1" valtype="8" order="21" segsize="1"
            datasize="1" datatype="17" enabled="1" regular="1" write="5" offset="3" bitpos="4"/>)"));
        TzDevice d;
        QVERIFY(d.LoadModbusTag(doc.first_child()));
        const TzTag &t = *d.TagList().front();
        QVERIFY(t.Enabled && t.Regular);
        QVERIFY(!t.CanRead()); // no read code: never polled, whatever regular says
        QCOMPARE(t.ReadCmd(), 0);
        QVERIFY(t.CanWrite());
        QCOMPARE(t.WriteCmd(), 5);
        QCOMPARE(t.Offset(), 3);
        QCOMPARE(t.BitPos(), 4);
        QCOMPARE(t.OrderMas(), QByteArray("\x02\x01", 2));

        pugi::xml_document bad;
        QVERIFY(bad.load_string(
            R"(<tag id="1" reg="2" name="n" regtype="1" valtype="8" segsize="1" datasize="1" datatype="17"/>)"));
        // A tag without order is rejected and nothing is appended, so the list still holds only
        // the first tag.
        QVERIFY(!d.LoadModbusTag(bad.first_child())); // no order
        QCOMPARE(int(d.TagList().size()), 1);
    }

    // IDs 30, 10, 20, 10 get GUIDs g30, g10, g20, g10. Duplicates let the test check that lookup
    // and RemoveTag act on the first match only: removing 10 leaves 30, 20, 10. GUID lookup is
    // case-sensitive, and removing an absent ID changes nothing.
    void tagList() {
        TzDevice d;
        for (int id : {30, 10, 20, 10}) {
            TzTag *t = d.AddTag();
            t->EditDef().ID = id;
            t->EditDef().GUID = QStringLiteral("g%1").arg(id);
        }
        QCOMPARE(d.GetTagByID(10), d.TagList()[1].get()); // the first with that ID
        QVERIFY(!d.GetTagByID(40));
        QCOMPARE(d.GetTagByGUID(QStringLiteral("g20")), d.TagList()[2].get());
        QVERIFY(!d.GetTagByGUID(QStringLiteral("G20")));
        d.RemoveTag(10);
        QCOMPARE(int(d.TagList().size()), 3);
        QCOMPARE(d.TagList()[2]->ID(), 10);
        d.RemoveTag(40);
        QCOMPARE(int(d.TagList().size()), 3);
        // After the removal, sorting gives 10, 20, 30.
        d.SortTagsByID();
        QCOMPARE(d.TagList()[0]->ID(), 10);
        QCOMPARE(d.TagList()[2]->ID(), 30);
        d.ClearTags();
        QVERIFY(d.TagList().empty());
    }

    // Without a line, or with a disconnected one, requests do nothing and a forced read does not
    // set ForceOnce. On a connected line, GetRegByID returns the tag and sets ForceOnce only when
    // forced. GetRegListByID reads the known IDs in list order, skips unknown ones and does not
    // force them.
    void requestsGoThroughConnectedLine() {
        // Declared before d, so d is destroyed first and never holds a pointer to a destroyed
        // line.
        FakeLine line; // outlives the device, as a line does
        TzDevice d;
        QVERIFY(d.LoadFromRes(QStringLiteral("T340_RZ_0010")));
        QVERIFY(!d.GetRegByID(28672, false)); // no line: nothing happens
        d.SetRegByID(28672, 1, true);
        QVERIFY(!d.GetTagByID(28672)->ForceOnce);

        d.Line = &line;
        line.connected = false;
        QVERIFY(!d.GetRegByID(28672, false));
        d.SetRegByID(28672, 1, false);
        QVERIFY(line.reads.isEmpty() && line.writes.isEmpty());

        line.connected = true;
        TzTag *t = d.GetRegByID(28672, true);
        QVERIFY(t);
        QVERIFY(t->ForceOnce);
        QVERIFY(!d.GetRegByID(12345, false));
        d.GetRegListByID({28673, 99999, 28676});
        QCOMPARE(line.reads, (QList<int>{28672, 28673, 28676}));
        QVERIFY(!d.GetTagByID(28673)->ForceOnce);

        d.SetRegByID(99999, 5, true); // no such tag: nothing queued
        QVERIFY(line.writes.isEmpty());
        // 60000 is this template's command tag, with write code 6 (templateRows_data), so the
        // value reaches the line unchanged.
        d.SetRegByID(60000, 21930, false);
        QCOMPARE(line.writes, (QList<QPair<int, double>>{{60000, 21930.0}}));
    }

    // Enabling must not clear the line's pending answers; disabling clears them once for this
    // device. ChangeDevAddr sets DevAddr and calls OnChange exactly once, with the device.
    void enableAndAddress() {
        FakeLine line;
        TzDevice d;
        d.Line = &line;
        d.SetEnabled(true);
        QVERIFY(line.cleared.isEmpty());
        d.SetEnabled(false);
        QCOMPARE(line.cleared, (QList<TzDevice *>{&d}));
        QVERIFY(!d.Enabled());

        int calls = 0;
        // Adding the bool counts only calls that pass this device.
        d.OnChange = [&](TzDevice *dev) { calls += dev == &d; };
        d.ChangeDevAddr(17);
        QCOMPARE(d.DevAddr, 17);
        QCOMPARE(calls, 1);
    }

    // A listener may let go of other holders of the device, which remove their listeners
    // during the pass: those are not called any more. One that removes itself, and the ones
    // after it, still are; one added during the pass waits for the next device.
    void destroyListenersRemovedDuringThePass() {
        // The listeners are static and shared by all devices. Listener first removes second and
        // adds another listener while the pass is running. third removes itself. The expected
        // order shows that a removed listener is skipped, a listener that removes itself still
        // runs along with those after it, and one added during the pass is not called.
        QList<QString> calls;
        int second = 0, third = 0, added = 0;
        const int first = TzDevice::AddDestroyListener([&](TzDevice *) {
            calls << QStringLiteral("first");
            TzDevice::RemoveDestroyListener(second);
            added = TzDevice::AddDestroyListener([&](TzDevice *) { calls << QStringLiteral("added"); });
        });
        second = TzDevice::AddDestroyListener([&](TzDevice *) { calls << QStringLiteral("second"); });
        third = TzDevice::AddDestroyListener([&](TzDevice *) {
            calls << QStringLiteral("third");
            TzDevice::RemoveDestroyListener(third);
        });
        const int fourth =
            TzDevice::AddDestroyListener([&](TzDevice *) { calls << QStringLiteral("fourth"); });
        // Destroying a device is what runs the destroy listeners.
        delete new TzDevice;
        QCOMPARE(calls, (QStringList{u"first"_qs, u"third"_qs, u"fourth"_qs}));
        // third has already removed itself, and second was removed by first. Removing the rest
        // leaves the static list empty, which the second delete checks and which later tests rely
        // on.
        for (int id : {first, fourth, added})
            TzDevice::RemoveDestroyListener(id);
        calls.clear();
        delete new TzDevice;
        QVERIFY(calls.isEmpty());
    }

    // Indexes are 1-based: with two AIN entries, 0 and 3 fail and 1 and 2 return those entries.
    // DIN has no entries, so it fails. POWER succeeds at index 5 but leaves Value invalid.
    void getValue() {
        TzDevice d;
        TzInOutValue a, b;
        a.Value = 1.5;
        a.IsNull = false;
        b.Value = 2.5;
        d.AIs = {a, b};
        TzInOutValue out;
        QVERIFY(!d.GetValue(iotAIN, 0, out));
        QVERIFY(!d.GetValue(iotAIN, 3, out));
        QVERIFY(d.GetValue(iotAIN, 1, out));
        QCOMPARE(out.Value.toDouble(), 1.5);
        QVERIFY(d.GetValue(iotAIN, 2, out));
        QCOMPARE(out.Value.toDouble(), 2.5);
        QVERIFY(!d.GetValue(iotDIN, 1, out));
        QVERIFY(d.GetValue(iotPOWER, 5, out));
        QVERIFY(!out.Value.isValid());
    }
};

// Runs the tests without a GUI application. The moc include is needed because the Q_OBJECT class
// is defined in this .cpp.
QTEST_GUILESS_MAIN(TestDevice)
#include "tst_device.moc"
