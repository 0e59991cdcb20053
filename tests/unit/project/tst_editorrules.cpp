// The project editor's rules without widgets: refusals and clamps, texts and order of the
// tree, saving after every change (a move included), letting go of removed devices, the
// found-device decisions and starting the project.
#include "core/devices/BuiltinDeviceTypes.h"
#include "core/devices/TzControllerRegistry.h"
#include "core/model/TzDeviceType.h"
#include "core/port/TzPortMap.h"
#include "core/project/TzProjectEditor.h"
#include "core/util/NumberText.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Searches the registered device types by DevName and returns -1 when none matches, which
// AddDevice refuses with TzEditField::DevType. It finds nothing until RegisterBuiltinDeviceTypes
// has run in initTestCase.
int typeIndex(const QString &name) {
    for (size_t i = 0; i < DeviceTypes().size(); ++i)
        if (DeviceTypes()[i].DevName == name) return int(i);
    return -1;
}

// Returns the raw file text, or an empty string when the file cannot be opened, so a contains()
// check on a missing file simply fails.
QString readFile(const QString &name) {
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

// The fixture builds a fresh project and editor before every test in init and drops them in
// cleanup; the temporary directory holds the project file and the port map for the whole run and
// is removed with the object.
class TestEditorRules : public QObject {
    Q_OBJECT

    QTemporaryDir fDir;
    // The editor keeps a raw pointer to this project, so the project must outlive the editor.
    std::unique_ptr<TzProject> fProject;
    std::unique_ptr<TzProjectEditor> fEditor;

    // Adds a COM line named from the number. format is the format index: 0 to 3 are MODBUS RTU
    // 8N1, 8O1, 8E1 and 8N2, and 4 is Contact ID. Returns null on refusal, so QVERIFY(addCom(...))
    // checks that the line was accepted.
    TzLine *addCom(int port, const QString &baud = QStringLiteral("9600"), int format = 0) {
        const TzEditResult r = fEditor->AddComLine({QStringLiteral("COM%1").arg(port), baud, format});
        return r.Line;
    }
    // Adds a device of the named type at the given address and returns it, or null when the editor
    // refused.
    TzDevice *addDevice(TzLine *line, int addr, const QString &type = QStringLiteral("T240-X4")) {
        return fEditor->AddDevice(line, QString::number(addr), typeIndex(type)).Device;
    }
    // The project as a fresh load of its file sees it.
    std::unique_ptr<TzProject> reload() {
        auto p = std::make_unique<TzProject>();
        // Reads ProjFilename from disk, so the result shows only what the editor's own saves
        // wrote; null if the file does not load.
        if (!p->LoadFromXML(fProject->ProjFilename)) return nullptr;
        return p;
    }

private slots:
    void initTestCase() {
        // Device types must be registered before typeIndex or AddDevice can find any.
        RegisterBuiltinDeviceTypes();
        // The port map is pointed into the temporary directory, so the override added by
        // startAndStop lands in a file of this run.
        TzPortMap::Instance().SetFileName(fDir.filePath(QStringLiteral("serialports.ini")));
    }

    void init() {
        fProject = std::make_unique<TzProject>();
        fProject->Title = QStringLiteral("t");
        fProject->Path = fDir.path();
        fProject->ProjFilename = fDir.filePath(QStringLiteral("t.xml"));
        // A file left by the previous test is removed, so a test can prove by the file's absence
        // that a refusal saved nothing.
        QFile::remove(fProject->ProjFilename);
        fEditor = std::make_unique<TzProjectEditor>(fProject.get());
    }

    void cleanup() {
        // The editor goes first because it points at the project.
        fEditor.reset();
        fProject.reset();
    }

    // --- texts ------------------------------------------------------------------------

    void lineNodeText_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("text");
        // Indexes 0 to 3 are the four MODBUS RTU frame forms; index 4 switches the line type to
        // Contact ID, as checked below.
        QTest::newRow("8N1") << 0 << QStringLiteral("COM3, 19200, MODBUS RTU 8N1");
        QTest::newRow("8O1") << 1 << QStringLiteral("COM3, 19200, MODBUS RTU 8O1");
        QTest::newRow("8E1") << 2 << QStringLiteral("COM3, 19200, MODBUS RTU 8E1");
        QTest::newRow("8N2") << 3 << QStringLiteral("COM3, 19200, MODBUS RTU 8N2");
        QTest::newRow("Contact ID") << 4 << QStringLiteral("COM3, 19200, Contact ID");
    }
    void lineNodeText() {
        QFETCH(int, format);
        QFETCH(QString, text);
        TzLine *l = addCom(3, QStringLiteral("19200"), format);
        QVERIFY(l);
        QCOMPARE(TzProjectEditor::LineNodeText(*l), text);
        QCOMPARE(TzProjectEditor::LineFormatIndex(*l), format);
        QCOMPARE(l->LineType(), format == 4 ? int(ltContactID) : int(ltModbus));
    }

    void ethernetAndDeviceTexts() {
        const TzEditResult r = fEditor->AddEthernetLine(
            {QStringLiteral(" 10.0.0.7 "), QStringLiteral("4001"), QStringLiteral("300"), 0});
        QVERIFY(r.Done());
        QCOMPARE(TzProjectEditor::LineNodeText(*r.Line), QStringLiteral("Ethernet: 10.0.0.7  Порт: 4001"));
        TzDevice *d = addDevice(r.Line, 12, QStringLiteral("T340-RZ-1020"));
        QVERIFY(d);
        QCOMPARE(TzProjectEditor::DeviceNodeText(*d), QStringLiteral("Адрес 12, T340-RZ-1020"));
        // Without a project the title is a fixed word; with one it is the title followed by the
        // path in quotes.
        QCOMPARE(TzProjectEditor::TitleText(nullptr), QStringLiteral("Проект"));
        QCOMPARE(TzProjectEditor::TitleText(fProject.get()), QStringLiteral("t - \"%1\"").arg(fDir.path()));
    }

    void ipv4_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        // Valid only with exactly four dot-separated parts of one to three digits each, values up
        // to 255 and a first part other than 0; a leading zero is accepted within three digits,
        // and blanks may surround the whole text but not sit inside it.
        QTest::newRow("plain") << QStringLiteral("192.168.1.10") << true;
        QTest::newRow("blanks around") << QStringLiteral("  127.0.0.2 ") << true;
        QTest::newRow("first 0") << QStringLiteral("0.1.2.3") << false;
        QTest::newRow("256") << QStringLiteral("10.0.0.256") << false;
        QTest::newRow("three parts") << QStringLiteral("10.0.1") << false;
        QTest::newRow("five parts") << QStringLiteral("10.0.0.1.5") << false;
        QTest::newRow("ends in a dot") << QStringLiteral("10.0.0.") << false;
        QTest::newRow("empty part") << QStringLiteral("10..0.1") << false;
        QTest::newRow("letters") << QStringLiteral("10.0.a.1") << false;
        QTest::newRow("four digits") << QStringLiteral("10.0.0.0001") << false;
        QTest::newRow("leading zero") << QStringLiteral("10.0.0.01") << true;
        QTest::newRow("blank inside") << QStringLiteral("10.0. 0.1") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void ipv4() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(TzProjectEditor::IsValidIPv4(text), valid);
    }

    void readIntInRange_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("value");
        // On any refusal v keeps its -1; the text must be a whole integer, blanks around it
        // allowed, within min..max inclusive.
        QTest::newRow("abc refused") << QStringLiteral("abc") << 1 << 65535 << false << -1;
        QTest::newRow("empty refused") << QString() << 1 << 10 << false << -1;
        QTest::newRow("70000 beyond 65535") << QStringLiteral("70000") << 1 << 65535 << false << -1;
        QTest::newRow("-5 below 50") << QStringLiteral("-5") << 50 << 10000 << false << -1;
        QTest::newRow("bounds included") << QStringLiteral("247") << 1 << 247 << true << 247;
        QTest::newRow("blanks allowed") << QStringLiteral(" 12 ") << 1 << 247 << true << 12;
        QTest::newRow("beyond 64 bits")
            << QStringLiteral("99999999999999999999999") << 1 << 247 << false << -1;
        // 4294967297 fits a 64-bit integer but not an int; as a 32-bit value it would wrap to 1,
        // inside 1..247, and it must still be refused.
        QTest::newRow("beyond int, fits 64 bits") << QStringLiteral("4294967297") << 1 << 247 << false << -1;
        QTest::newRow("12a refused") << QStringLiteral("12a") << 1 << 247 << false << -1;
    }
    void readIntInRange() {
        QFETCH(QString, text);
        QFETCH(int, min);
        QFETCH(int, max);
        QFETCH(bool, ok);
        QFETCH(int, value);
        int v = -1;
        QCOMPARE(ReadIntInRange(text, v, min, max), ok);
        QCOMPARE(v, value);
    }

    void countText_data() {
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("text");
        // The three word forms follow the count's last digits: 1 and 21 take the first, 3 and 22
        // the second, while 5, 11, 12 and 111 take the third, so a last digit of 1 alone does not
        // decide it.
        QTest::newRow("1") << 1 << QStringLiteral("1 устройство");
        QTest::newRow("3") << 3 << QStringLiteral("3 устройства");
        QTest::newRow("5") << 5 << QStringLiteral("5 устройств");
        QTest::newRow("11") << 11 << QStringLiteral("11 устройств");
        QTest::newRow("12") << 12 << QStringLiteral("12 устройств");
        QTest::newRow("21") << 21 << QStringLiteral("21 устройство");
        QTest::newRow("22") << 22 << QStringLiteral("22 устройства");
        QTest::newRow("111") << 111 << QStringLiteral("111 устройств");
    }
    void countText() {
        QFETCH(int, n);
        QFETCH(QString, text);
        QCOMPARE(CountText(n, QStringLiteral("устройство"), QStringLiteral("устройства"),
                           QStringLiteral("устройств")),
                 text);
    }

    // --- lines ------------------------------------------------------------------------

    // No more lines than a project file may hold: the file would not load again.
    void lineCountBound() {
        for (int com = 1; com < TzProject::MaxLines; ++com)
            QVERIFY(addCom(com));
        QCOMPARE(
            fEditor
                ->AddEthernetLine({QStringLiteral("10.0.0.1"), QStringLiteral("1"), QStringLiteral("50"), 0})
                .Refused,
            TzEditField::None);
        // With the project full, a COM line is refused on the port list and an Ethernet line on
        // the address field, so each input form marks its own first field.
        QCOMPARE(fEditor->AddComLine({QStringLiteral("COM300"), QStringLiteral("9600"), 0}).Refused,
                 TzEditField::PortList);
        QCOMPARE(
            fEditor
                ->AddEthernetLine({QStringLiteral("10.0.0.2"), QStringLiteral("1"), QStringLiteral("50"), 0})
                .Refused,
            TzEditField::IpAddress);
        QCOMPARE(int(fProject->Lines().size()), TzProject::MaxLines);
        // The saved file holds the same count and loads back.
        QCOMPARE(int(reload()->Lines().size()), TzProject::MaxLines);
    }

    void addComLineRefusals_data() {
        QTest::addColumn<QString>("portName");
        QTest::addColumn<QString>("why");
        // Both refusals point at the port list, and the message gives the reason: a port held by
        // another line, or a name without a port number.
        QTest::newRow("port taken") << QStringLiteral("COM3")
                                    << QStringLiteral("COM3 уже используется линией");
        QTest::newRow("no number") << QStringLiteral("COM") << QStringLiteral("Выберите COM-порт");
    }
    void addComLineRefusals() {
        QFETCH(QString, portName);
        QFETCH(QString, why);
        QVERIFY(addCom(3));
        // Saves are counted before the refused add; an equal count afterwards shows that the
        // refusal wrote nothing.
        const int saves = fEditor->SaveCount();
        const TzEditResult r = fEditor->AddComLine({portName, QStringLiteral("9600"), 0});
        QCOMPARE(r.Refused, TzEditField::PortList);
        QCOMPARE(r.Why, why);
        QCOMPARE(int(fProject->Lines().size()), 1);
        QCOMPARE(fEditor->SaveCount(), saves);
    }

    void addComLineIsSavedAndCurrent() {
        // Format 2 is 8E1, which means parity 2 with 8 data bits; the new line becomes the current
        // one and starts enabled, and all of this survives a reload.
        TzLine *l = addCom(5, QStringLiteral("115200"), 2);
        QVERIFY(l);
        QCOMPARE(fEditor->CurrentLine, l);
        QVERIFY(l->Enabled);
        QCOMPARE(l->ByteSize(), 8);
        const auto again = reload();
        QVERIFY(again);
        QCOMPARE(int(again->Lines().size()), 1);
        const TzLine &s = *again->Lines()[0];
        QCOMPARE(s.ComPort(), 5);
        QCOMPARE(s.BaudRate(), 115200);
        QCOMPARE(s.Parity(), 2);
        QVERIFY(s.Enabled);
    }

    void addEthernetLine_data() {
        QTest::addColumn<QString>("addr");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("timeout");
        QTest::addColumn<int>("refused");
        QTest::addColumn<int>("storedPort");
        QTest::addColumn<int>("storedTimeout");
        const auto ok = [](const char *name, const char *port, const char *timeout, int p, int t) {
            QTest::newRow(name) << QStringLiteral("127.0.0.2") << QString::fromLatin1(port)
                                << QString::fromLatin1(timeout) << int(TzEditField::None) << p << t;
        };
        ok("as typed", "40001", "300", 40001, 300);
        ok("bounds", "65535", "10000", 65535, 10000);
        ok("lower bounds", "1", "50", 1, 50);
        // Refused rows name the first field found wrong; their stored columns are 0 and never
        // read.
        const auto refused = [](const char *name, const char *addr, const char *port, const char *timeout,
                                TzEditField field) {
            QTest::newRow(name) << QString::fromLatin1(addr) << QString::fromLatin1(port)
                                << QString::fromLatin1(timeout) << int(field) << 0 << 0;
        };
        refused("bad address", "127.0.0", "1", "50", TzEditField::IpAddress);
        refused("port not a number", "127.0.0.2", "4.1", "50", TzEditField::EthPort);
        refused("port 99999", "127.0.0.2", "99999", "50", TzEditField::EthPort);
        refused("port 0", "127.0.0.2", "0", "50", TzEditField::EthPort);
        refused("time-out not a number", "127.0.0.2", "4001", "", TzEditField::EthTimeout);
        refused("time-out 20", "127.0.0.2", "4001", "20", TzEditField::EthTimeout);
        refused("time-out 20000", "127.0.0.2", "4001", "20000", TzEditField::EthTimeout);
    }
    void addEthernetLine() {
        QFETCH(QString, addr);
        QFETCH(QString, port);
        QFETCH(QString, timeout);
        QFETCH(int, refused);
        QFETCH(int, storedPort);
        QFETCH(int, storedTimeout);
        const TzEditResult r = fEditor->AddEthernetLine({addr, port, timeout, 0});
        QCOMPARE(int(r.Refused), refused);
        // A refusal always carries a message, and an accepted line never does.
        QCOMPARE(r.Why.isEmpty(), refused == int(TzEditField::None));
        if (refused != int(TzEditField::None)) {
            QVERIFY(fProject->Lines().empty());
            // init removed the project file, so its absence proves that the refused add did not
            // save.
            QVERIFY(!QFile::exists(fProject->ProjFilename));
            return;
        }
        const auto again = reload();
        QVERIFY(again);
        const TzLine &line = *again->Lines()[0];
        QVERIFY(line.ByEthernet);
        QCOMPARE(line.EthernetAddr, QStringLiteral("127.0.0.2"));
        QCOMPARE(line.EthernetPort, storedPort);
        QCOMPARE(line.EthernetTimeout, storedTimeout);
    }

    // A second Ethernet line at an address already in use is not added: the editor selects the
    // existing line and sets SelectedExisting, even with a different port number.
    void ethernetAddressOfExistingLineSelectsIt() {
        const TzEditResult first = fEditor->AddEthernetLine(
            {QStringLiteral("10.1.1.1"), QStringLiteral("4001"), QStringLiteral("50"), 0});
        QVERIFY(first.Done());
        addCom(2);
        const TzEditResult r = fEditor->AddEthernetLine(
            {QStringLiteral("10.1.1.1"), QStringLiteral("4002"), QStringLiteral("50"), 0});
        QVERIFY(r.SelectedExisting);
        QCOMPARE(r.Line, first.Line);
        QCOMPARE(fEditor->CurrentLine, first.Line);
        // The count of 2 is the first Ethernet line plus COM2.
        QCOMPARE(int(fProject->Lines().size()), 2);
    }

    void editComLine() {
        TzLine *a = addCom(3);
        TzLine *b = addCom(4);
        // Another line's port is refused; the line's own port is fine.
        QCOMPARE(fEditor->EditComLine(b, {QStringLiteral("COM3"), QStringLiteral("9600"), 0}).Refused,
                 TzEditField::PortList);
        // Format 3 is 8N2, so the edit sets two stop bits.
        QVERIFY(fEditor->EditComLine(b, {QStringLiteral("COM4"), QStringLiteral("57600"), 3}).Done());
        QCOMPARE(b->BaudRate(), 57600);
        QCOMPARE(b->StopBits(), 2);
        // An Ethernet line switched to COM frees nothing and takes the port.
        QVERIFY(fEditor
                    ->EditEthernetLine(
                        a, {QStringLiteral("10.0.0.9"), QStringLiteral("4001"), QStringLiteral("100"), 0})
                    .Done());
        // After the switch, a reports port 0, which leaves COM3 free for b in the next edit.
        QVERIFY(a->IsEthernet());
        QCOMPARE(a->ComPort(), 0);
        QVERIFY(fEditor->EditComLine(b, {QStringLiteral("COM3"), QStringLiteral("9600"), 0}).Done());
        QCOMPARE(b->ComPort(), 3);
        // The reload lists lines in the order they were added, a before b, whatever their kind.
        const auto again = reload();
        QCOMPARE(TzProjectEditor::LineNodeText(*again->Lines()[0]),
                 QStringLiteral("Ethernet: 10.0.0.9  Порт: 4001"));
        QCOMPARE(TzProjectEditor::LineNodeText(*again->Lines()[1]),
                 QStringLiteral("COM3, 9600, MODBUS RTU 8N1"));
    }

    void treeOrder() {
        TzLine *c10 = addCom(10);
        TzLine *c3 = addCom(3);
        TzLine *eth =
            fEditor
                ->AddEthernetLine({QStringLiteral("10.0.0.1"), QStringLiteral("1"), QStringLiteral("50"), 0})
                .Line;
        TzLine *c4 = addCom(4);
        // TreeOrder lists Ethernet lines first and then COM lines by port number, whatever the
        // order of addition.
        const std::vector<TzLine *> order = TzProjectEditor::TreeOrder(*fProject);
        QCOMPARE(order, (std::vector<TzLine *>{eth, c3, c4, c10}));
        // The addresses 30, 2, 17 are out of order on purpose, to show that the line itself does
        // not sort its devices.
        for (int a : {30, 2, 17})
            addDevice(c3, a);
        QList<int> addrs;
        for (const auto &d : c3->DeviceList())
            addrs << d->DevAddr;
        QCOMPARE(addrs, (QList<int>{30, 2, 17})); // the line polls and saves in order of addition
    }

    // --- devices ----------------------------------------------------------------------

    void addDevice_data() {
        QTest::addColumn<QString>("addrText");
        QTest::addColumn<int>("refused");
        QTest::addColumn<int>("stored");
        QTest::addColumn<QString>("why");
        // Every out-of-range or non-numeric address gets the same message; a taken address gets
        // its own message, naming the type already at that address.
        const QString range = QStringLiteral("Адрес Modbus: число от 1 до 247");
        QTest::newRow("as typed") << QStringLiteral("17") << int(TzEditField::None) << 17 << QString();
        QTest::newRow("247") << QStringLiteral("247") << int(TzEditField::None) << 247 << QString();
        QTest::newRow("248 refused") << QStringLiteral("248") << int(TzEditField::DevAddr) << 0 << range;
        QTest::newRow("300 refused") << QStringLiteral("300") << int(TzEditField::DevAddr) << 0 << range;
        QTest::newRow("0 refused") << QStringLiteral("0") << int(TzEditField::DevAddr) << 0 << range;
        QTest::newRow("abc refused") << QStringLiteral("abc") << int(TzEditField::DevAddr) << 0 << range;
        QTest::newRow("taken refused") << QStringLiteral("5") << int(TzEditField::DevAddr) << 0
                                       << QStringLiteral("Адрес 5 уже занят на линии: T240-X4");
    }
    void addDevice() {
        QFETCH(QString, addrText);
        QFETCH(int, refused);
        QFETCH(int, stored);
        QFETCH(QString, why);
        TzLine *l = addCom(1);
        // Address 5 is taken first, so the "taken" row collides with it.
        QVERIFY(addDevice(l, 5));
        const int saves = fEditor->SaveCount();
        // A Q500-GW 2.00 device is added; its type decides the GUID checked after the reload.
        const TzEditResult r = fEditor->AddDevice(l, addrText, typeIndex(QStringLiteral("Q500-GW 2.00")));
        QCOMPARE(int(r.Refused), refused);
        QCOMPARE(r.Why, why);
        if (refused != int(TzEditField::None)) {
            QCOMPARE(int(l->DeviceList().size()), 1);
            QCOMPARE(fEditor->SaveCount(), saves);
            return;
        }
        QCOMPARE(r.Device->DevAddr, stored);
        // An accepted device starts enabled and ready, is bound to the controller the registry
        // holds for its GUID, and becomes the current device.
        QVERIFY(r.Device->Enabled());
        QVERIFY(r.Device->Ready);
        QVERIFY(r.Device->Controller);
        QCOMPARE(r.Device->Controller, TzControllerRegistry::Instance().FindController(r.Device->DevGUID));
        QCOMPARE(fEditor->CurrentDevice, r.Device);
        // Lines keep the order of addition (poll order, the file); only the tree sorts.
        QCOMPARE(l->DeviceList().back().get(), r.Device);
        const auto again = reload();
        QCOMPARE(again->Lines()[0]->DeviceList().back()->DevAddr, stored);
        // The saved GUID must be the one of the chosen type, so the type survives the round trip
        // through the file.
        QCOMPARE(again->Lines()[0]->FindDevice(stored)->DevGUID,
                 QStringLiteral("BAB3EE7B-41AA-4C48-A780-500E3DFDA7A2"));
    }

    void addDeviceWithoutTypeIsRefused() {
        TzLine *l = addCom(1);
        // A type index of -1 is refused on the type field and a null line on NoLine; neither adds
        // a device.
        QCOMPARE(fEditor->AddDevice(l, QStringLiteral("3"), -1).Refused, TzEditField::DevType);
        QCOMPARE(fEditor->AddDevice(nullptr, QStringLiteral("3"), 0).Refused, TzEditField::NoLine);
        QVERIFY(l->DeviceList().empty());
    }

    void enableFlagsSaveUnlessLoading() {
        TzLine *l = addCom(1);
        TzDevice *d = addDevice(l, 4);
        // While Loading is set, the enable switches change the objects but do not save, so the
        // file still reads enabled="1".
        fEditor->Loading = true;
        const int saves = fEditor->SaveCount();
        fEditor->SetDeviceEnabled(d, false);
        fEditor->SetLineEnabled(l, false);
        QCOMPARE(fEditor->SaveCount(), saves);
        QVERIFY(readFile(fProject->ProjFilename).contains(QStringLiteral("<device enabled=\"1\"")));
        fEditor->Loading = false;
        // Once Loading is cleared, each switch saves at once, as the file shows straight after the
        // call.
        fEditor->SetDeviceEnabled(d, false);
        QVERIFY(readFile(fProject->ProjFilename).contains(QStringLiteral("<device enabled=\"0\"")));
        fEditor->SetLineEnabled(l, false);
        const auto again = reload();
        QVERIFY(!again->Lines()[0]->Enabled);
        QVERIFY(!again->Lines()[0]->FindDevice(4)->Enabled());
    }

    // A move is saved at once: nothing saves at exit.
    void moveDeviceSavesAtOnce() {
        // The move is checked in memory and then in the file, since nothing else saves it later.
        TzLine *a = addCom(1);
        TzLine *b = addCom(2);
        TzDevice *d = addDevice(a, 2);
        addDevice(b, 3);
        QVERIFY(fEditor->MoveDevice(d, b));
        QCOMPARE(d->Line, static_cast<TzDeviceLine *>(b));
        // The device's own ComPort follows its new line, from 1 to 2.
        QCOMPARE(d->ComPort, 2);
        QVERIFY(a->DeviceList().empty());
        QCOMPARE(b->DeviceList().back().get(), d); // appended; only the tree sorts by address
        const auto again = reload();
        QVERIFY(again->Lines()[0]->DeviceList().empty());
        QCOMPARE(again->Lines()[1]->DeviceList().back()->DevAddr, 2);
    }

    void moveDeviceRefusals() {
        TzLine *a = addCom(1);
        TzLine *b = addCom(2);
        TzDevice *d = addDevice(a, 7);
        addDevice(b, 7);
        const int saves = fEditor->SaveCount();
        // A move onto a line where address 7 is already used is refused, and so is a move onto the
        // device's own line; neither one saves.
        QVERIFY(!fEditor->MoveDevice(d, b)); // the address is taken there
        QVERIFY(!fEditor->MoveDevice(d, a)); // its own line
        QCOMPARE(d->Line, static_cast<TzDeviceLine *>(a));
        QCOMPARE(fEditor->SaveCount(), saves);
    }

    // Removing a device lets everything that points at it go before it is freed.
    void removeDeviceDetaches() {
        // The device is bound to its controller, given a hook and made current, so the removal has
        // each of these links to undo.
        TzLine *l = addCom(1);
        TzDevice *d = addDevice(l, 9);
        TzDevice *other = addDevice(l, 10);
        TzDeviceController *controller = d->Controller;
        controller->SetDevice(d);
        d->OnNeedSpecRequest = [](TzDevice *) {};
        fEditor->Select(d);
        QList<TzDevice *> told;
        bool boundWhenTold = false;
        // The slot checks at signal time that d is still on its line and still bound, so listeners
        // can read it before anything is torn down.
        connect(fProject.get(), &TzProject::DeviceRemoving, [&](TzDevice *x) {
            QCOMPARE(x->Line, static_cast<TzDeviceLine *>(l)); // still alive and on its line
            boundWhenTold = x->Controller == controller;
            told << x;
        });
        bool hooksGoneWhenFreed = false; // d cannot be looked at after the removal
        // The destroy listener hears of every device, so it filters on d and reads the hook while
        // d is still valid.
        const int listener = TzDevice::AddDestroyListener([&](TzDevice *x) {
            if (x == d) hooksGoneWhenFreed = !x->OnNeedSpecRequest;
        });
        fEditor->RemoveDevice(d);
        // It is removed right after the call, because it captures locals by reference.
        TzDevice::RemoveDestroyListener(listener);
        QCOMPARE(told, QList<TzDevice *>{d});
        QVERIFY(boundWhenTold); // listeners hear of it before the controller lets it go
        QVERIFY(!fEditor->CurrentDevice);
        QCOMPARE(controller->GetDevice(), nullptr);
        QVERIFY(hooksGoneWhenFreed); // the controller's hooks were cleared before it was freed
        // Only d goes: the other device stays, and the file loses address 9 but keeps 10.
        QCOMPARE(int(l->DeviceList().size()), 1);
        QCOMPARE(l->DeviceList()[0].get(), other);
        const auto again = reload();
        QVERIFY(!again->Lines()[0]->FindDevice(9));
        QVERIFY(again->Lines()[0]->FindDevice(10));
    }

    void removeLineDetachesItsDevices() {
        TzLine *l = addCom(1);
        TzLine *keep = addCom(2);
        TzDevice *d1 = addDevice(l, 1);
        TzDevice *d2 = addDevice(l, 2, QStringLiteral("T340-RZ-0010"));
        d2->Controller->SetDevice(d2);
        fEditor->Select(d1);
        // void* lets one list hold device and line pointers in the order the signals arrive.
        QList<void *> told;
        connect(fProject.get(), &TzProject::DeviceRemoving, [&](TzDevice *x) { told << x; });
        connect(fProject.get(), &TzProject::LineRemoving, [&](TzLine *x) { told << x; });
        fEditor->RemoveLine(l);
        QCOMPARE(told, (QList<void *>{d1, d2, l})); // devices first, then their line
        // Removing the line clears both the selected device and the current line.
        QVERIFY(!fEditor->CurrentDevice);
        QVERIFY(!fEditor->CurrentLine);
        QCOMPARE(int(fProject->Lines().size()), 1);
        QCOMPARE(fProject->Lines()[0].get(), keep);
        QCOMPARE(int(reload()->Lines().size()), 1);
    }

    void removeQuestionsNameWhatGoes() {
        TzLine *com = addCom(1);
        for (int a : {1, 2, 3})
            addDevice(com, a);
        // The line question counts its devices with the plural forms of CountText.
        QCOMPARE(TzProjectEditor::RemoveQuestion(*com), QStringLiteral("Удалить линию COM1 и 3 устройства?"));
        QCOMPARE(TzProjectEditor::RemoveQuestion(*com->DeviceList()[0]),
                 QStringLiteral("Удалить устройство «Адрес 1, T240-X4» с линии COM1?"));
        TzLine *eth = fEditor
                          ->AddEthernetLine(
                              {QStringLiteral("10.0.0.7"), QStringLiteral("4001"), QStringLiteral("50"), 0})
                          .Line;
        // An Ethernet line with no devices gets no count part at all.
        QCOMPARE(TzProjectEditor::RemoveQuestion(*eth),
                 QStringLiteral("Удалить линию Ethernet 10.0.0.7:4001?"));
        addDevice(eth, 9);
        QCOMPARE(TzProjectEditor::RemoveQuestion(*eth),
                 QStringLiteral("Удалить линию Ethernet 10.0.0.7:4001 и 1 устройство?"));
    }

    void editRefusalsSayWhy() {
        TzLine *a = addCom(3);
        TzLine *eth = fEditor
                          ->AddEthernetLine(
                              {QStringLiteral("10.0.0.7"), QStringLiteral("4001"), QStringLiteral("50"), 0})
                          .Line;
        TzLine *eth2 = fEditor
                           ->AddEthernetLine(
                               {QStringLiteral("10.0.0.8"), QStringLiteral("4001"), QStringLiteral("50"), 0})
                           .Line;
        const TzEditResult taken = fEditor->EditEthernetLine(
            eth2, {QStringLiteral("10.0.0.7"), QStringLiteral("4001"), QStringLiteral("50"), 0});
        QCOMPARE(taken.Refused, TzEditField::IpAddress);
        QCOMPARE(taken.Why, QStringLiteral("10.0.0.7 уже используется линией"));
        const TzEditResult port = fEditor->EditEthernetLine(
            eth, {QStringLiteral("10.0.0.7"), QStringLiteral("99999"), QStringLiteral("50"), 0});
        QCOMPARE(port.Refused, TzEditField::EthPort);
        QCOMPARE(port.Why, QStringLiteral("Порт: число от 1 до 65535"));
        // The refused edit leaves the port at 4001; a refusal changes nothing.
        QCOMPARE(eth->EthernetPort, 4001);
        // Switching eth to COM3 is refused because line a holds that port, and eth stays an
        // Ethernet line.
        QCOMPARE(fEditor->EditComLine(eth, {QStringLiteral("COM3"), QStringLiteral("9600"), 0}).Why,
                 QStringLiteral("COM3 уже используется линией"));
        QVERIFY(eth->IsEthernet());
        QVERIFY(!a->IsEthernet());
    }

    // A stored time-out outside what the editor takes (a project file's) survives an edit
    // of the line that leaves it as it is; a new value must be within bounds.
    void storedTimeoutSurvivesEdit() {
        TzLine *eth = fEditor
                          ->AddEthernetLine(
                              {QStringLiteral("10.0.0.7"), QStringLiteral("4001"), QStringLiteral("50"), 0})
                          .Line;
        // 20000 is above the 10000 ms the editor accepts as input.
        eth->EthernetTimeout = 20000; // as a file holds it
        // Passing the stored 20000 back unchanged is accepted, so editing only the port does not
        // force the time-out into range.
        QVERIFY(fEditor
                    ->EditEthernetLine(
                        eth, {QStringLiteral("10.0.0.7"), QStringLiteral("4002"), QStringLiteral("20000"), 0})
                    .Done());
        QCOMPARE(eth->EthernetTimeout, 20000);
        QCOMPARE(eth->EthernetPort, 4002);
        QCOMPARE(reload()->Lines()[0]->EthernetTimeout, 20000);
        // The tooltip states that 10000 ms is what the line actually uses.
        QVERIFY(TzProjectEditor::LineToolTip(*eth).contains(QStringLiteral("используется 10000 мс")));
        // A new out-of-range value, 30000, is refused on the time-out field.
        QCOMPARE(fEditor
                     ->EditEthernetLine(eth, {QStringLiteral("10.0.0.7"), QStringLiteral("4002"),
                                              QStringLiteral("30000"), 0})
                     .Refused,
                 TzEditField::EthTimeout);
        QVERIFY(fEditor
                    ->EditEthernetLine(
                        eth, {QStringLiteral("10.0.0.7"), QStringLiteral("4002"), QStringLiteral("700"), 0})
                    .Done());
        QCOMPARE(eth->EthernetTimeout, 700);
        // With 700 in range, the time-out note is empty.
        QCOMPARE(TzProjectEditor::EthernetTimeoutNote(*eth), QString());
    }

    void changeDevAddr() {
        // Addresses must be unique per line only: d on line a can take 20, which is held on line
        // b.
        TzLine *a = addCom(1);
        TzLine *b = addCom(2);
        TzDevice *d = addDevice(a, 5);
        addDevice(a, 8);
        addDevice(b, 20);
        QVERIFY(!fEditor->ChangeDevAddr(d, 8));     // taken on its line
        QVERIFY(!fEditor->ChangeDevAddr(d, 5));     // its own address counts as taken
        QVERIFY(!fEditor->ChangeDevAddr(d, 248));   // out of range
        QVERIFY(fEditor->ChangeDevAddr(d, 20));     // another line's address is fine
        QCOMPARE(a->DeviceList().front().get(), d); // keeps its place: only the tree re-sorts
        // The new address is saved at once, and the device stays first in the file's list.
        QCOMPARE(reload()->Lines()[0]->DeviceList().front()->DevAddr, 20);
    }

    // --- found devices ----------------------------------------------------------------

    void foundPlan_data() {
        QTest::addColumn<int>("comPort");
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("parity");
        QTest::addColumn<int>("addr");
        QTest::addColumn<int>("what");
        // The fixture line is COM3 at 9600 8N1 with a device at 5. A found device on a port
        // without a line plans a new line. One on COM3 with another baud rate or parity is a
        // mismatch. Address 5 is the existing device and 6 a new one.
        QTest::newRow("no line") << 9 << 9600 << 0 << 1 << int(TzFoundPlan::AddLine);
        QTest::newRow("other baud rate") << 3 << 19200 << 0 << 1 << int(TzFoundPlan::Mismatch);
        QTest::newRow("other parity") << 3 << 9600 << 2 << 1 << int(TzFoundPlan::Mismatch);
        QTest::newRow("device exists") << 3 << 9600 << 0 << 5 << int(TzFoundPlan::ExistingDevice);
        QTest::newRow("new address") << 3 << 9600 << 0 << 6 << int(TzFoundPlan::AddDevice);
    }
    void foundPlan() {
        QFETCH(int, comPort);
        QFETCH(int, baud);
        QFETCH(int, parity);
        QFETCH(int, addr);
        QFETCH(int, what);
        TzLine *l = addCom(3, QStringLiteral("9600"), 0);
        TzDevice *d = addDevice(l, 5);
        TzFindDevice f;
        f.ComPort = comPort;
        f.BaudRate = baud;
        f.Parity = parity;
        f.Addr = addr;
        const TzFoundPlan plan = fEditor->PlanFoundAdd(f);
        QCOMPARE(int(plan.What), what);
        // The plan names the matching line in every case except AddLine, and names the device only
        // when it already exists.
        QCOMPARE(plan.Line, what == TzFoundPlan::AddLine ? nullptr : l);
        QCOMPARE(plan.Device, what == TzFoundPlan::ExistingDevice ? d : nullptr);
        // FindFoundDevice agrees with the plan and finds the device only in the ExistingDevice
        // row.
        QCOMPARE(fEditor->FindFoundDevice(f), what == TzFoundPlan::ExistingDevice ? d : nullptr);
        if (what == TzFoundPlan::AddLine) {
            // For a new line, the input is built from the found port, rate and parity: COM9, 9600
            // and format 0.
            const TzComLineInput in = TzProjectEditor::ComInputForFound(f);
            QCOMPARE(in.PortName, QStringLiteral("COM9"));
            QCOMPARE(in.BaudRate, QStringLiteral("9600"));
            QCOMPARE(in.FormatIndex, 0);
        }
    }

    // --- polling ----------------------------------------------------------------------

    void startAndStop() {
        // COM77 is mapped to a path in the temporary directory that does not exist, so opening it
        // fails the same way on any machine.
        QVERIFY(TzPortMap::Instance().AddOverride(
            QStringLiteral("COM77=%1").arg(fDir.filePath(QStringLiteral("no-such-tty")))));
        TzLine *bad = addCom(77);
        TzLine *off = addCom(78);
        fEditor->SetLineEnabled(off, false);
        // StartPolling returns one error per line that failed to start; the disabled COM78 is
        // skipped and gives none.
        const QStringList errors = fEditor->StartPolling();
        // The project counts as working even though its only enabled line failed.
        QCOMPARE(fProject->Status(), psWorking);
        QCOMPARE(errors.size(), 1);
        // Each error begins with the line's node text, which names the failed line.
        QVERIFY2(errors[0].startsWith(QStringLiteral("COM77, 9600, MODBUS RTU 8N1: ")),
                 qPrintable(errors[0]));
        QVERIFY(!bad->Connected);
        QVERIFY(!off->Connected); // disabled lines are not started
        fEditor->StopPolling();
        QCOMPARE(fProject->Status(), psConfig);
        // The override is removed, so the shared port map keeps nothing from this test.
        TzPortMap::Instance().ClearOverrides();
    }
};

// The .moc include is needed because the Q_OBJECT fixture is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestEditorRules)
#include "tst_editorrules.moc"
