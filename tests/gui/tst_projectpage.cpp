// The project editor page as a person uses it: adding lines and devices through the panels,
// check boxes that save, removing a device the observer and the view show, Ctrl+drop,
// the found-device flows, start and stop against the simulator.
#include "../common/TestUtil.h"
#include "GuiTestUtil.h"
#include "core/config/ProgramFolders.h"
#include "core/devices/BuiltinDeviceTypes.h"
#include "core/devices/TzDeviceController.h"
#include "core/model/TzDeviceType.h"
#include "core/port/TzPortMap.h"
#include "core/project/TzSession.h"
#include "gui/panels/TfrGenericDevice.h"
#include "gui/panels/TzLinkMark.h"
#include "gui/panels/q500gw/TfrQ500Gw.h"
#include "gui/panels/t240x4/TfrT240_X4.h"
#include "gui/project/TfrDevicePanel.h"
#include "gui/project/TfrMonitor.h"
#include "gui/project/TfrmProject.h"
#include "gui/project/TzProjectTree.h"
#include "gui/tools/TfrDeviceFinder.h"
#include "gui/tools/TfrPortObserver.h"
#include "gui/tools/TfrmDevAddrChange.h"
#include "gui/widgets/TzBlinker.h"
#include "gui/widgets/TzCheckItems.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

QString readFile(const QString &name) {
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

int typeRow(const QString &name) {
    for (size_t i = 0; i < DeviceTypes().size(); ++i)
        if (DeviceTypes()[i].DevName == name) return int(i);
    return -1;
}

} // namespace

class TestProjectPage : public QObject {
    Q_OBJECT

    QTemporaryDir fDir;
    QString fFile;
    std::unique_ptr<TzSession> fSession;
    std::unique_ptr<TfrmProject> fPage;

    // A new empty project file, opened in a new page.
    void openEmpty() {
        fPage.reset();
        fSession = std::make_unique<TzSession>();
        fFile = fDir.filePath(QStringLiteral("p.xml"));
        QFile::remove(fFile);
        TzProject p;
        p.Title = QStringLiteral("p");
        p.ProjFilename = fFile;
        QVERIFY(p.SaveToXML());
        fPage = std::make_unique<TfrmProject>(*fSession);
        fPage->resize(1300, 800);
        fPage->show();
        QVERIFY(fSession->OpenProject(fFile));
    }

    // The line panel in add mode, filled and applied, as a person clicks it.
    TzLine *addComLine(int com, const QString &baud = QStringLiteral("9600")) {
        fPage->ShowLinePanel(TfrLinePanel::plamAdd);
        fPage->LinePanel()->SetLineTab(TfrLinePanel::tabCom);
        QComboBox *ports = fPage->LinePanel()->PortCombo();
        if (ports->findData(QStringLiteral("COM%1").arg(com)) < 0) fPage->LinePanel()->RefreshPortList();
        ports->setCurrentIndex(ports->findData(QStringLiteral("COM%1").arg(com)));
        fPage->LinePanel()->BaudCombo()->setCurrentIndex(fPage->LinePanel()->BaudCombo()->findText(baud));
        QTest::mouseClick(fPage->LinePanel()->LineApplyButton(), Qt::LeftButton);
        return fPage->Project()->FindLine(com);
    }

    TzLine *addEthernetLine(const QString &addr, int port, int timeout) {
        fPage->ShowLinePanel(TfrLinePanel::plamAdd);
        QTest::mouseClick(fPage->LinePanel()->EthernetTabButton(), Qt::LeftButton);
        fPage->LinePanel()->IpEdit()->setText(addr);
        fPage->LinePanel()->EthPortEdit()->setText(QString::number(port));
        fPage->LinePanel()->EthTimeoutEdit()->setText(QString::number(timeout));
        QTest::mouseClick(fPage->LinePanel()->LineApplyButton(), Qt::LeftButton);
        return fPage->Project()->FindLine(addr, port);
    }

    TzDevice *addDevice(TzLine *line, int addr, const QString &type) {
        QTest::mouseClick(fPage->Tree()->viewport(), Qt::LeftButton, {},
                          fPage->Tree()->visualItemRect(fPage->NodeOf(line)).center());
        if (fPage->CurrentLine() != line) return nullptr;
        QTest::mouseClick(fPage->DeviceButton(), Qt::LeftButton);
        if (!fPage->DevicePanel()->isVisible()) return nullptr;
        fPage->DevicePanel()->DeviceTypeList()->setCurrentRow(typeRow(type));
        fPage->DevicePanel()->DevAddrEdit()->setText(QString::number(addr));
        QTest::mouseClick(fPage->DevicePanel()->DeviceAddButton(), Qt::LeftButton);
        return line->FindDevice(addr);
    }

private slots:
    void initTestCase() {
        qputenv("XDG_DATA_HOME", fDir.filePath(QStringLiteral("data")).toLocal8Bit());
        ResolveProgramFolders(true);
        TzPortMap::Instance().SetFileName(fDir.filePath(QStringLiteral("serialports.ini")));
        TzPortMap::Instance().SetScanPatterns({fDir.filePath(QStringLiteral("no-serial-devices-*"))});
        for (int n : {3, 4, 10})
            QVERIFY(TzPortMap::Instance().AddOverride(
                QStringLiteral("COM%1=%2").arg(n).arg(fDir.filePath(QStringLiteral("tty%1").arg(n)))));
        RegisterBuiltinDeviceTypes();
    }

    void cleanup() {
        fPage.reset();
        fSession.reset();
    }

    // A converter time-out from the file outside what the editor takes is shown as stored,
    // with a note of the value polling uses, and an edit that leaves it keeps it.
    void storedTimeoutShownAndKept() {
        openEmpty();
        TzLine *l = addEthernetLine(QStringLiteral("127.0.0.2"), 4001, 300);
        QVERIFY(l);
        QVERIFY(!fPage->LinePanel()->EthTimeoutNote()->isVisibleTo(fPage->LinePanel()));
        l->EthernetTimeout = 20000; // as a project file holds it
        QTest::mouseClick(fPage->Tree()->viewport(), Qt::LeftButton, {},
                          fPage->Tree()->visualItemRect(fPage->NodeOf(l)).center());
        QCOMPARE(fPage->CurrentLine(), l);
        fPage->ShowLinePanel(TfrLinePanel::plamEdit);
        QCOMPARE(fPage->LinePanel()->EthTimeoutEdit()->text(), QStringLiteral("20000"));
        QVERIFY(fPage->LinePanel()->EthTimeoutNote()->isVisibleTo(fPage->LinePanel()));
        QVERIFY2(fPage->LinePanel()->EthTimeoutNote()->text().contains(QStringLiteral("10000 мс")),
                 qPrintable(fPage->LinePanel()->EthTimeoutNote()->text()));
        fPage->LinePanel()->EthPortEdit()->setText(QStringLiteral("4002"));
        QTest::mouseClick(fPage->LinePanel()->LineApplyButton(), Qt::LeftButton);
        QCOMPARE(l->EthernetPort, 4002);
        QCOMPARE(l->EthernetTimeout, 20000);
        fPage->ShowLinePanel(TfrLinePanel::plamAdd);
        QVERIFY(!fPage->LinePanel()->EthTimeoutNote()->isVisibleTo(fPage->LinePanel()));
    }

    void addComLineThroughPanel() {
        openEmpty();
        TzLine *l = addComLine(10, QStringLiteral("19200"));
        QVERIFY(l);
        QVERIFY(!fPage->LinePanel()->isVisible());
        QCOMPARE(fPage->Tree()->topLevelItemCount(), 1);
        QCOMPARE(fPage->NodeOf(l)->text(0), QStringLiteral("COM10, 19200, MODBUS RTU 8N1"));
        QCOMPARE(fPage->NodeOf(l)->toolTip(0),
                 QStringLiteral("COM10  —  ") + fDir.filePath(QStringLiteral("tty10")));
        QVERIFY(fPage->DeviceButton()->isEnabled());
        QCOMPARE(fPage->CurrentLine(), l);
        QVERIFY(readFile(fFile).contains(QStringLiteral("com=\"10\" baudrate=\"19200\"")));

        // COM3 sorts before COM10.
        TzLine *l3 = addComLine(3);
        QVERIFY(l3);
        QCOMPARE(fPage->Tree()->topLevelItem(0), fPage->NodeOf(l3));

        // The same port again: the port list blinks red and nothing is added.
        fPage->ShowLinePanel(TfrLinePanel::plamAdd);
        fPage->LinePanel()->PortCombo()->setCurrentIndex(
            fPage->LinePanel()->PortCombo()->findData(QStringLiteral("COM10")));
        QTest::mouseClick(fPage->LinePanel()->LineApplyButton(), Qt::LeftButton);
        QVERIFY(TzBlinker::Find(fPage->LinePanel()->PortCombo()));
        QCOMPARE(TzBlinker::Find(fPage->LinePanel()->PortCombo())->Colour(), BlinkRejected);
        QCOMPARE(fPage->Tree()->topLevelItemCount(), 2);
        QVERIFY(fPage->LinePanel()->isVisible());
        // ... and says why, under the form and in the list's tooltip.
        QVERIFY(fPage->LinePanel()->RefusalText()->isVisible());
        QCOMPARE(fPage->LinePanel()->RefusalText()->text(), QStringLiteral("COM10 уже используется линией"));
        QCOMPARE(fPage->LinePanel()->PortCombo()->toolTip(), QStringLiteral("COM10 уже используется линией"));
        // Opened again, the panel starts without the old reason.
        fPage->ShowLinePanel(TfrLinePanel::plamAdd);
        QVERIFY(!fPage->LinePanel()->RefusalText()->isVisible());
        QVERIFY(fPage->LinePanel()->PortCombo()->toolTip().isEmpty());
    }

    // Refreshing the port list blinks green when the system lists ports and red when the
    // list falls back to COM1..COM255. The finder's list follows the panel's refresh button.
    void portListRefresh() {
        openEmpty();
        fPage->LinePanel()->RefreshPortList();
        QCOMPARE(TzBlinker::Find(fPage->LinePanel()->PortCombo())->Colour(), BlinkAttention);
        QCOMPARE(fPage->LinePanel()->PortCombo()->count(), 3);
        // Each COM number shows the device it stands for.
        QCOMPARE(fPage->LinePanel()->PortCombo()->itemText(0),
                 QStringLiteral("COM3  —  ") + fDir.filePath(QStringLiteral("tty3")));
        QCOMPARE(fPage->LinePanel()->PortCombo()->itemData(0).toString(), QStringLiteral("COM3"));
        fPage->ShowFinderPage();
        QCOMPARE(fPage->Finder()->PortList()->count(), 3);
        fPage->ShowLinePanel(TfrLinePanel::plamAdd);
        TzPortMap::Instance().ClearOverrides();
        QTest::mouseClick(fPage->LinePanel()->RefreshPortsButton(), Qt::LeftButton);
        QCOMPARE(TzBlinker::Find(fPage->LinePanel()->PortCombo())->Colour(), BlinkRejected);
        QCOMPARE(fPage->LinePanel()->PortCombo()->count(), 255);
        QCOMPARE(fPage->Finder()->PortList()->count(), 255);
        for (int n : {3, 4, 10})
            QVERIFY(TzPortMap::Instance().AddOverride(
                QStringLiteral("COM%1=%2").arg(n).arg(fDir.filePath(QStringLiteral("tty%1").arg(n)))));
    }

    void ethernetLineRefusesOutOfRange() {
        openEmpty();
        QVERIFY(!addEthernetLine(QStringLiteral("127.0.0.2"), 99999, 100));
        QVERIFY(fPage->Project()->Lines().empty());
        QCOMPARE(TzBlinker::Find(fPage->LinePanel()->EthPortEdit())->Colour(), BlinkRejected);
        QCOMPARE(fPage->LinePanel()->RefusalText()->text(), QStringLiteral("Порт: число от 1 до 65535"));
        QCOMPARE(fPage->LinePanel()->EthPortEdit()->toolTip(), QStringLiteral("Порт: число от 1 до 65535"));
        QVERIFY(!addEthernetLine(QStringLiteral("127.0.0.2"), 4001, 20));
        QCOMPARE(fPage->LinePanel()->RefusalText()->text(),
                 QStringLiteral("Таймаут: число от 50 до 10000 мс"));
        // The other tab's fields were not refused: switching tabs takes the reason away.
        QTest::mouseClick(fPage->LinePanel()->ComTabButton(), Qt::LeftButton);
        QVERIFY(!fPage->LinePanel()->RefusalText()->isVisible());
        TzLine *l = addEthernetLine(QStringLiteral("127.0.0.2"), 65535, 50);
        QVERIFY(l);
        QCOMPARE(fPage->NodeOf(l)->text(0), QStringLiteral("Ethernet: 127.0.0.2  Порт: 65535"));

        fPage->ShowLinePanel(TfrLinePanel::plamAdd);
        fPage->LinePanel()->SetLineTab(TfrLinePanel::tabEthernet);
        fPage->LinePanel()->IpEdit()->setText(QStringLiteral("127.0.0"));
        QTest::mouseClick(fPage->LinePanel()->LineApplyButton(), Qt::LeftButton);
        QVERIFY(TzBlinker::Find(fPage->LinePanel()->IpEdit()));
        QCOMPARE(fPage->LinePanel()->RefusalText()->text(),
                 QStringLiteral("Неверный IP-адрес: четыре числа от 0 до 255 через точку"));
        QCOMPARE(int(fPage->Project()->Lines().size()), 1);
        // Letters cannot be typed into the converter fields.
        fPage->LinePanel()->EthPortEdit()->clear();
        QTest::keyClicks(fPage->LinePanel()->EthPortEdit(), QStringLiteral("4a0b1"));
        QCOMPARE(fPage->LinePanel()->EthPortEdit()->text(), QStringLiteral("401"));
    }

    void addDeviceThroughPanelShowsItsView() {
        openEmpty();
        TzLine *l = addComLine(4);
        // Out of range: refused, not moved to the nearer bound.
        QVERIFY(!addDevice(l, 248, QStringLiteral("T240-X4")));
        QVERIFY(l->DeviceList().empty());
        QVERIFY(fPage->DevicePanel()->isVisible());
        QCOMPARE(TzBlinker::Find(fPage->DevicePanel()->DevAddrEdit())->Colour(), BlinkRejected);
        QCOMPARE(fPage->DevicePanel()->RefusalText()->text(),
                 QStringLiteral("Адрес Modbus: число от 1 до 247"));
        QCOMPARE(fPage->DevicePanel()->DevAddrEdit()->toolTip(),
                 QStringLiteral("Адрес Modbus: число от 1 до 247"));
        // The note takes room of its own: the address row stays under the type list.
        QCoreApplication::sendPostedEvents();
        TfrDevicePanel *panel = fPage->DevicePanel();
        const auto at = [panel](QWidget *w) { return QRect(w->mapTo(panel, QPoint(0, 0)), w->size()); };
        QVERIFY(at(panel->DevAddrEdit()).top() >= at(panel->DeviceTypeList()).bottom());
        QVERIFY(at(panel->RefusalText()).top() >= at(panel->DevAddrEdit()).bottom());
        QVERIFY(at(panel->DeviceAddButton()).top() >= at(panel->RefusalText()).bottom());
        QVERIFY(at(panel->DeviceAddButton()).bottom() <= panel->height());
        TzDevice *d = addDevice(l, 247, QStringLiteral("T240-X4"));
        QVERIFY(d);
        QTreeWidgetItem *node = fPage->NodeOf(d);
        QVERIFY(node);
        QCOMPARE(node->parent(), fPage->NodeOf(l));
        QCOMPARE(node->text(0), QStringLiteral("Адрес 247, T240-X4"));
        QVERIFY(!fPage->DevicePanel()->isVisible());
        QCOMPARE(fPage->CurrentDevice(), d);
        QCOMPARE(fPage->CurrentController(), d->Controller);
        QCOMPARE(fPage->CurrentController()->GetDevice(), d);
        auto *view = qobject_cast<TfrT240_X4 *>(fPage->CurrentView());
        QVERIFY(view);
        QVERIFY(view->isVisible());
        QCOMPARE(view->AddrLabel()->text(), QStringLiteral("247"));
        QCOMPARE(fPage->Observer()->Device(), d);
        QVERIFY(readFile(fFile).contains(QStringLiteral("addr=\"247\"")));

        // A taken address blinks the address field and adds nothing.
        QVERIFY(!addDevice(l, 247, QStringLiteral("T340-RZ-0010")) || l->DeviceList().size() == 1);
        QCOMPARE(int(l->DeviceList().size()), 1);
        QVERIFY(TzBlinker::Find(fPage->DevicePanel()->DevAddrEdit()));
        QCOMPARE(fPage->DevicePanel()->RefusalText()->text(),
                 QStringLiteral("Адрес 247 уже занят на линии: T240-X4"));
        // Text that is not a number too.
        fPage->DevicePanel()->DevAddrEdit()->setText(QStringLiteral("abc"));
        QTest::mouseClick(fPage->DevicePanel()->DeviceAddButton(), Qt::LeftButton);
        QCOMPARE(int(l->DeviceList().size()), 1);
    }

    // Toggling a box saves the project; filling the tree on open does not.
    void checkBoxesSave() {
        openEmpty();
        TzLine *l = addComLine(3);
        TzDevice *d = addDevice(l, 2, QStringLiteral("T340-RZ-1020"));
        QVERIFY(d);
        fPage->NodeOf(d)->setCheckState(0, Qt::Unchecked);
        QVERIFY(!d->Enabled());
        QVERIFY(readFile(fFile).contains(QStringLiteral("<device enabled=\"0\"")));
        fPage->NodeOf(l)->setCheckState(0, Qt::Unchecked);
        QVERIFY(!l->Enabled);
        QVERIFY(readFile(fFile).contains(QStringLiteral("<line enabled=\"0\"")));
        // A text change of a node is not a toggle.
        const int saves = fPage->Editor().SaveCount();
        fPage->NodeOf(d)->setText(0, QStringLiteral("x"));
        QCOMPARE(fPage->Editor().SaveCount(), saves);

        // Reopening shows the stored states and saves nothing.
        const QByteArray before = readFile(fFile).toUtf8();
        const int savesBefore = fPage->Editor().SaveCount();
        QVERIFY(fSession->OpenProject(fFile));
        QCOMPARE(fPage->Editor().SaveCount(), savesBefore);
        QCOMPARE(readFile(fFile).toUtf8(), before);
        QTreeWidgetItem *lineNode = fPage->Tree()->topLevelItem(0);
        QCOMPARE(lineNode->checkState(0), Qt::Unchecked);
        QCOMPARE(lineNode->child(0)->checkState(0), Qt::Unchecked);
    }

    // What the project file held but could not be loaded is said in the status line.
    void statusSaysWhatDidNotLoad() {
        fPage.reset();
        fSession = std::make_unique<TzSession>();
        fFile = fDir.filePath(QStringLiteral("mixed.xml"));
        QFile::remove(fFile);
        QVERIFY(QFile::copy(QStringLiteral(DORVIK_FIXTURES "/project_mixed.xml"), fFile));
        QFile::setPermissions(fFile, QFile::ReadOwner | QFile::WriteOwner);
        fPage = std::make_unique<TfrmProject>(*fSession);
        QVERIFY(fSession->OpenProject(fFile));
        const QString text = fPage->StatusLabel()->text();
        QVERIFY2(text.startsWith(QStringLiteral("Опрос остановлен; загружено не всё (1): ") + fFile +
                                 QStringLiteral(":21: line without a valid \"timeout\"")),
                 qPrintable(text));
        QVERIFY(fPage->StatusLabel()->property("error").toBool());
    }

    // The device shown by the view, the observer and the controller is removed: all of them
    // let it go, and the observer's next refresh does not touch freed memory.
    void removeDeviceWhileObserverShowsIt() {
        openEmpty();
        TzLine *l = addComLine(3);
        TzDevice *d = addDevice(l, 7, QStringLiteral("Q500-GW 2.00"));
        QVERIFY(d);
        TzDeviceController *controller = d->Controller;
        fPage->MonitorPanel()->Toggle();
        QCOMPARE(fPage->Observer()->Device(), d);
        // Give the observer something to show.
        for (const auto &t : d->TagList()) {
            t->ReqAnsRec().Port = l->ChannelName();
            t->ReqAnsRec().DevAddr = 7;
            t->ReqAnsRec().Reg = t->Reg();
            t->ReqAnsRec().Func = 3;
            t->ReqAnsRec().Index = t->ID();
            t->ReqAnsRec().HasAnswer = true;
        }
        fPage->Observer()->Refresh();
        QVERIFY(fPage->Observer()->Grid()->rowCount() > 0);

        fPage->RemoveNode(fPage->NodeOf(d));
        QCOMPARE(fPage->Observer()->Device(), nullptr);
        QCOMPARE(fPage->Observer()->Grid()->rowCount(), 0);
        QCOMPARE(fPage->CurrentDevice(), nullptr);
        QCOMPARE(controller->GetDevice(), nullptr);
        QVERIFY(!fPage->CurrentView()->isVisible());
        QCOMPARE(fPage->CurrentView()->Device(), nullptr);
        QVERIFY(l->DeviceList().empty());
        QCOMPARE(fPage->NodeOf(l)->childCount(), 0);
        fPage->Observer()->Refresh();
        QTest::qWait(1100); // the observer's and the view's timers run once more
        QVERIFY(!readFile(fFile).contains(QStringLiteral("<device")));
    }

    void removeLineWithShownDevice() {
        openEmpty();
        TzLine *l = addComLine(3);
        TzDevice *d = addDevice(l, 1, QStringLiteral("T240-X4"));
        QVERIFY(d);
        TzDeviceController *controller = d->Controller;
        fPage->RemoveNode(fPage->NodeOf(l));
        QCOMPARE(fPage->Tree()->topLevelItemCount(), 0);
        QCOMPARE(fPage->Observer()->Device(), nullptr);
        QCOMPARE(controller->GetDevice(), nullptr);
        QCOMPARE(fPage->CurrentLine(), nullptr);
        QVERIFY(!fPage->DeviceButton()->isEnabled());
        QVERIFY(fPage->Project()->Lines().empty());
        QTest::qWait(600);
    }

    void ctrlDropMovesAndSaves() {
        openEmpty();
        TzLine *a = addComLine(3);
        TzLine *b = addComLine(4);
        TzDevice *d = addDevice(a, 12, QStringLiteral("T240-X4"));
        TzDevice *other = addDevice(b, 12, QStringLiteral("T240-X4"));
        QVERIFY(d && other);
        // Onto a line that has the address: nothing happens.
        QVERIFY(!fPage->DropDevice(fPage->NodeOf(d), fPage->NodeOf(b)));
        fPage->RemoveNode(fPage->NodeOf(other));
        // Onto a device of the other line: moves to that line.
        TzDevice *anchor = addDevice(b, 30, QStringLiteral("T340-RZ-0010"));
        QVERIFY(fPage->DropDevice(fPage->NodeOf(d), fPage->NodeOf(anchor)));
        QCOMPARE(fPage->NodeOf(d)->parent(), fPage->NodeOf(b));
        QCOMPARE(fPage->NodeOf(b)->child(0), fPage->NodeOf(d)); // 12 before 30
        QCOMPARE(fPage->NodeOf(a)->childCount(), 0);
        TzProject again;
        QVERIFY(again.LoadFromXML(fFile)); // saved at once
        QVERIFY(!again.FindLine(3)->FindDevice(12));
        QVERIFY(again.FindLine(4)->FindDevice(12));
    }

    // "Удалить" asks first, naming what goes; "Отменить" keeps everything, "Удалить" removes
    // and saves. Del in the tree is the same as the menu entry.
    void removalAsksFirst() {
        openEmpty();
        TzLine *l = addComLine(3);
        for (int a : {1, 2, 3})
            QVERIFY(addDevice(l, a, QStringLiteral("T240-X4")));
        fPage->Tree()->setCurrentItem(fPage->NodeOf(l));
        fPage->Tree()->setFocus();
        guitest::BoxSeen seen;
        guitest::answerNextBox(this, QStringLiteral("Отменить"), &seen);
        QTest::keyClick(fPage->Tree(), Qt::Key_Delete);
        QCOMPARE(seen.Text, QStringLiteral("Удалить линию COM3 и 3 устройства?"));
        seen.Buttons.sort();
        QCOMPARE(seen.Buttons, (QStringList{QStringLiteral("Отменить"), QStringLiteral("Удалить")}));
        QCOMPARE(int(l->DeviceList().size()), 3);
        QVERIFY(readFile(fFile).contains(QStringLiteral("com=\"3\"")));

        TzDevice *d = l->FindDevice(2);
        seen = {};
        guitest::answerNextBox(this, QStringLiteral("Удалить"), &seen);
        QVERIFY(fPage->AskRemoveNode(fPage->NodeOf(d)));
        QCOMPARE(seen.Text, QStringLiteral("Удалить устройство «Адрес 2, T240-X4» с линии COM3?"));
        QCOMPARE(int(l->DeviceList().size()), 2);
        QCOMPARE(fPage->NodeOf(l)->childCount(), 2);

        seen = {};
        guitest::answerNextBox(this, QStringLiteral("Удалить"), &seen);
        QVERIFY(fPage->AskRemoveNode(fPage->NodeOf(l)));
        QCOMPARE(seen.Text, QStringLiteral("Удалить линию COM3 и 2 устройства?"));
        QVERIFY(fPage->Project()->Lines().empty());
        QVERIFY(!readFile(fFile).contains(QStringLiteral("com=\"3\"")));
    }

    // The finder does not try a port this program polls: it names the port and offers to
    // stop polling first; cancelled, nothing starts.
    void finderOffersToStopPolling() {
        testutil::PtyPair pty;
        if (!pty.Ready()) QSKIP("socat is not available");
        QVERIFY(TzPortMap::Instance().AddOverride(QStringLiteral("COM20=%1").arg(pty.A())));
        openEmpty();
        TzLine *l = addComLine(20);
        QVERIFY(l);
        fPage->StartStopClick();
        QVERIFY(l->Connected);
        fPage->ShowFinderPage();
        TfrDeviceFinder *finder = fPage->Finder();
        finder->FillComPorts();
        for (int i = 0; i < finder->PortList()->count(); ++i)
            SetChecked(finder->PortList()->item(i), CheckListItemTag(finder->PortList()->item(i)) == 20);

        guitest::BoxSeen seen;
        guitest::answerNextBox(this, QStringLiteral("Отменить"), &seen);
        finder->btnFindClick();
        QCOMPARE(seen.Text,
                 QStringLiteral("COM20 сейчас опрашивает эта программа: поиск не может открыть этот порт."));
        QCOMPARE(seen.Detail, QStringLiteral("Остановить опрос и начать поиск?"));
        QVERIFY(!seen.Buttons.contains(QStringLiteral("Искать на других портах"))); // no other port checked
        QVERIFY(!finder->InProgress());
        QVERIFY(fPage->Editor().IsWorking());

        guitest::answerNextBox(this, QStringLiteral("Остановить опрос"), &seen);
        finder->btnFindClick();
        QVERIFY(!fPage->Editor().IsWorking());
        QVERIFY(!l->Connected);
        QVERIFY(finder->InProgress());
        finder->btnFindClick();
        QVERIFY(!finder->InProgress());
        QTest::qWait(100);
    }

    // A right click selects the node under the cursor and the workspace shows that device.
    void rightClickShowsTheDevice() {
        openEmpty();
        TzLine *l = addComLine(3);
        TzDevice *a = addDevice(l, 1, QStringLiteral("T240-X4"));
        TzDevice *b = addDevice(l, 2, QStringLiteral("Q500-GW 2.00"));
        QVERIFY(a && b);
        fPage->NodeClicked(fPage->NodeOf(a));
        QCOMPARE(fPage->CurrentView()->Device(), a);
        QStringList entries;
        guitest::closeNextMenu(this, &entries);
        emit fPage->Tree()->customContextMenuRequested(
            fPage->Tree()->visualItemRect(fPage->NodeOf(b)).center());
        QCOMPARE(entries, (QStringList{QStringLiteral("Изменить адрес"), QStringLiteral("Удалить")}));
        QCOMPARE(fPage->CurrentDevice(), b);
        QCOMPARE(fPage->CurrentView()->Device(), b);
        QVERIFY(fPage->CurrentView()->isVisible());
        QCOMPARE(fPage->Observer()->Device(), b);
    }

    void changeAddressThroughDialog() {
        openEmpty();
        TzLine *l = addComLine(3);
        addDevice(l, 4, QStringLiteral("T240-X4"));
        TzDevice *d = addDevice(l, 9, QStringLiteral("T240-X4"));
        QVERIFY(d);
        QStringList seen;
        QTimer::singleShot(50, this, [&] {
            TfrmDevAddrChange *dlg = fPage->AddrDialog();
            QTest::keyClicks(dlg->Edit(), QStringLiteral("4")); // taken: blink, stays open
            QTest::keyClick(dlg->Edit(), Qt::Key_Return);
            seen << QString::number(dlg->isVisible())
                 << QString::number(TzBlinker::Find(dlg->Edit()) != nullptr);
            dlg->Edit()->clear();
            QTest::keyClicks(dlg->Edit(), QStringLiteral("2"));
            QTest::keyClick(dlg->Edit(), Qt::Key_Return);
        });
        fPage->ChangeCurrentDevAddr();
        QCOMPARE(seen, (QStringList{QStringLiteral("1"), QStringLiteral("1")}));
        QCOMPARE(d->DevAddr, 2);
        QCOMPARE(fPage->NodeOf(d)->text(0), QStringLiteral("Адрес 2, T240-X4"));
        QCOMPARE(fPage->NodeOf(l)->child(0), fPage->NodeOf(d)); // re-sorted
        QVERIFY(readFile(fFile).contains(QStringLiteral("addr=\"2\"")));
    }

    void foundDeviceFlows() {
        openEmpty();
        TzLine *l = addComLine(3, QStringLiteral("9600"));
        TzDevice *d = addDevice(l, 5, QStringLiteral("T240-X4"));
        TzFindDevice f;
        f.ComPort = 3;
        f.Addr = 5;
        f.BaudRate = 115200; // the line runs at 9600
        f.FormatStr = QStringLiteral("MODBUS RTU 8N1");
        fPage->FoundDeviceAdd(f);
        QCOMPARE(TzBlinker::Find(fPage->Tree())->Colour(), BlinkRejected);
        QCOMPARE(int(fPage->Project()->Lines().size()), 1);

        f.BaudRate = 9600; // the device is there already: it is selected and glows green
        fPage->FoundDeviceAdd(f);
        QCOMPARE(TzBlinker::Find(fPage->Tree())->Colour(), BlinkAttention);
        QCOMPARE(fPage->CurrentDevice(), d);

        // A single click on a found device selects its project device.
        fPage->NodeClicked(fPage->NodeOf(l));
        fPage->FoundDeviceSelect(f);
        QCOMPARE(fPage->Tree()->currentItem(), fPage->NodeOf(d));

        // No line yet: it is added from the found settings; the device panel waits for the type.
        f.ComPort = 4;
        f.Addr = 17;
        f.BaudRate = 57600;
        f.Parity = 2;
        fPage->FoundDeviceAdd(f);
        TzLine *added = fPage->Project()->FindLine(4);
        QVERIFY(added);
        QCOMPARE(added->BaudRate(), 57600);
        QCOMPARE(added->Parity(), 2);
        QCOMPARE(fPage->CurrentLine(), added);
        QVERIFY(fPage->DevicePanel()->isVisible());
        QCOMPARE(fPage->DevicePanel()->DevAddrEdit()->text(), QStringLiteral("17"));
        QCOMPARE(TzBlinker::Find(fPage->DevicePanel()->DeviceTypeList())->Colour(), BlinkAttention);
        QVERIFY(TzBlinker::Find(fPage->DevicePanel()->DeviceAddButton()));
        QTest::mouseClick(fPage->DevicePanel()->DeviceAddButton(), Qt::LeftButton);
        QVERIFY(added->FindDevice(17));
    }

    void monitorPanelSlides() {
        openEmpty();
        QWidget *ws = fPage->MonitorPanel()->parentWidget();
        fPage->MonitorPanel()->Toggle();
        QVERIFY(fPage->MonitorPanel()->isVisible());
        QTRY_COMPARE(fPage->MonitorPanel()->geometry().bottom(), ws->rect().bottom());
        QVERIFY(fPage->MonitorPanel()->y() > 0);
        // A smaller page: it stays on the workspace's bottom.
        const int tall = ws->height();
        fPage->resize(1300, 600);
        QTRY_VERIFY(ws->height() < tall);
        QCOMPARE(fPage->MonitorPanel()->geometry().bottom(), ws->rect().bottom());
        fPage->MonitorPanel()->Toggle();
        QTRY_VERIFY(!fPage->MonitorPanel()->isVisible());

        // The page's button is checked while the panel shows; the panel's close box unchecks it.
        QTest::mouseClick(fPage->MonitorButton(), Qt::LeftButton);
        QVERIFY(fPage->MonitorButton()->isChecked());
        QTRY_COMPARE(fPage->MonitorPanel()->geometry().bottom(), ws->rect().bottom());
        QTest::mouseClick(fPage->MonitorPanel()->CloseBox(), Qt::LeftButton);
        QVERIFY(!fPage->MonitorButton()->isChecked());
        QTRY_VERIFY(!fPage->MonitorPanel()->isVisible());
    }

    // One overlay over a device view at a time: the editor's panels and the monitor close an
    // open settings panel, and a settings panel sends the monitor down, so none is left half
    // hidden under another.
    void settingsPanelsAndOverlays() {
        openEmpty();
        TzLine *l = addComLine(3);
        TzDevice *d = addDevice(l, 2, QStringLiteral("T240-X4"));
        auto *view = qobject_cast<TfrT240_X4 *>(fPage->CurrentView());
        QVERIFY(d && view);
        view->PopupPanel(view->SettingsButton(0));
        QVERIFY(view->CurrPanel());
        fPage->ShowDevicePanel();
        QVERIFY(fPage->DevicePanel()->isVisible());
        QVERIFY(!view->CurrPanel());
        view->PopupPanel(view->SettingsButton(0));
        QVERIFY(!fPage->DevicePanel()->isVisible());
        fPage->MonitorPanel()->Toggle();
        QVERIFY(fPage->MonitorPanel()->IsShown());
        QVERIFY(!view->CurrPanel());
        view->PopupPanel(view->SettingsButton(0));
        QVERIFY(view->CurrPanel());
        QVERIFY(!fPage->MonitorPanel()->IsShown());
    }

    // Dragging the caption resizes the monitor: its bottom stays on the workspace's, its top
    // stays 40 px under the workspace's top and the caption (28 px) always shows.
    void monitorCaptionDrag() {
        openEmpty();
        TfrMonitor *monitor = fPage->MonitorPanel();
        QWidget *ws = monitor->parentWidget();
        monitor->Toggle();
        QTRY_COMPARE(monitor->geometry().bottom(), ws->rect().bottom());
        const int h = ws->height();
        auto send = [&](QEvent::Type type, int wsY) {
            const QPoint global = ws->mapToGlobal(QPoint(50, wsY));
            const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
            QMouseEvent e(type, monitor->Caption()->mapFromGlobal(global), global, Qt::LeftButton, held,
                          Qt::NoModifier);
            QApplication::sendEvent(monitor->Caption(), &e);
        };
        send(QEvent::MouseButtonPress, monitor->y() + 10); // 10 px under the panel's top
        const struct { int toY, top; } moves[] = {{300, 290}, {0, 40}, {h + 100, h - 28}};
        for (const auto &m : moves) {
            send(QEvent::MouseMove, m.toY);
            QCOMPARE(monitor->y(), m.top);
            QCOMPARE(monitor->geometry().bottom(), ws->rect().bottom());
        }
        send(QEvent::MouseButtonRelease, h);
        send(QEvent::MouseMove, 300); // released: no longer dragged
        QCOMPARE(monitor->y(), h - 28);
    }

    // "Отменить" hides either panel and adds nothing.
    void panelsCancel() {
        openEmpty();
        TzLine *l = addComLine(3);
        fPage->ShowLinePanel(TfrLinePanel::plamAdd);
        fPage->LinePanel()->PortCombo()->setCurrentIndex(
            fPage->LinePanel()->PortCombo()->findData(QStringLiteral("COM4")));
        QTest::mouseClick(fPage->LinePanel()->CancelButton(), Qt::LeftButton);
        QVERIFY(!fPage->LinePanel()->isVisible());
        fPage->NodeClicked(fPage->NodeOf(l));
        fPage->ShowDevicePanel();
        QVERIFY(fPage->DevicePanel()->isVisible());
        QTest::mouseClick(fPage->DevicePanel()->CancelButton(), Qt::LeftButton);
        QVERIFY(!fPage->DevicePanel()->isVisible());
        QCOMPARE(int(fPage->Project()->Lines().size()), 1);
        QVERIFY(l->DeviceList().empty());
    }

    void closingTheProjectClearsThePage() {
        openEmpty();
        TzLine *l = addComLine(3);
        addDevice(l, 1, QStringLiteral("T240-X4"));
        QVERIFY(fPage->TitleLabel()->text().startsWith(QStringLiteral("p - \"")));
        fSession->CloseProject();
        QCOMPARE(fPage->Tree()->topLevelItemCount(), 0);
        QCOMPARE(fPage->TitleLabel()->text(), QStringLiteral("Проект"));
        QCOMPARE(fPage->Observer()->Device(), nullptr);
        QVERIFY(!fPage->StartStopButton()->isEnabled());
        QTest::qWait(600);
    }

    // A COM line to the simulator's pty and an Ethernet line to its converter: start polls
    // both, the view and the observer show the answers (the Ethernet device's too), stop ends it.
    void startStopPollsTheSimulator() {
        if (!QFileInfo::exists(QStringLiteral(DORVIK_SIM))) QSKIP("the simulator is not built");
        const QString link = fDir.filePath(QStringLiteral("sim-tty"));
        const int udp = testutil::FreeUdpPort();
        testutil::ChildProcess sim;
        QVERIFY(sim.Start(QStringLiteral(DORVIK_SIM),
                          {QStringLiteral("--serial"), link, QStringLiteral("--udp"),
                           QStringLiteral("127.0.0.2:%1").arg(udp), QStringLiteral("--device"),
                           QStringLiteral("5:T240_X4"), QStringLiteral("--device"),
                           QStringLiteral("9:Q500_GW_200")},
                          true));
        int ready = 0;
        for (int i = 0; i < 2; ++i)
            if (sim.ReadLine(5000).contains("ready")) ++ready;
        QCOMPARE(ready, 2);
        QVERIFY(TzPortMap::Instance().AddOverride(QStringLiteral("COM12=%1").arg(link)));

        openEmpty();
        TzLine *com = addComLine(12, QStringLiteral("115200"));
        TzLine *eth = addEthernetLine(QStringLiteral("127.0.0.2"), udp, 300);
        QVERIFY(com && eth);
        TzDevice *d5 = addDevice(com, 5, QStringLiteral("T240-X4"));
        TzDevice *d9 = addDevice(eth, 9, QStringLiteral("Q500-GW 2.00"));
        TzDevice *silent = addDevice(com, 7, QStringLiteral("T240-X4")); // the simulator has no 7
        QVERIFY(d5 && d9 && silent);

        QTest::mouseClick(fPage->StartStopButton(), Qt::LeftButton);
        QCOMPARE(fPage->Project()->Status(), psWorking);
        QVERIFY(com->Connected && eth->Connected);
        QVERIFY(fPage->StatusLabel()->text().startsWith(QStringLiteral("Идёт опрос: линий 2")));
        const auto allGood = [](TzDevice *d) {
            int polled = 0, good = 0;
            for (const auto &t : d->TagList())
                if (t->Regular && t->CanRead()) {
                    ++polled;
                    good += t->Quality() == tqGood;
                }
            return polled > 0 && good == polled;
        };
        QTRY_VERIFY_WITH_TIMEOUT(allGood(d5), 8000);
        QTRY_VERIFY_WITH_TIMEOUT(allGood(d9), 8000);

        // The silent device is marked in the tree, since when, and counted; its line, where
        // device 5 answers, is not marked.
        const auto marked = [](QTreeWidgetItem *node) {
            return node->foreground(0).color() == QColor(LinkLostColor);
        };
        const auto tipIs = [](QTreeWidgetItem *node, const QString &pattern) {
            return QRegularExpression(pattern).match(node->toolTip(0)).hasMatch();
        };
        const QString dateTime = QStringLiteral("\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d");
        QTRY_VERIFY_WITH_TIMEOUT(marked(fPage->NodeOf(silent)), 8000);
        QVERIFY2(tipIs(fPage->NodeOf(silent), QStringLiteral("^Нет связи с %1$").arg(dateTime)),
                 qPrintable(fPage->NodeOf(silent)->toolTip(0)));
        QVERIFY(!marked(fPage->NodeOf(d5)));
        QVERIFY(fPage->NodeOf(d5)->toolTip(0).isEmpty());
        QVERIFY(!marked(fPage->NodeOf(com)));
        QTRY_VERIFY(fPage->StatusLabel()->text().contains(QStringLiteral("нет связи: 1 устройство")));
        // Without device 5 the line has no device that answers: the line is marked too.
        fPage->NodeOf(d5)->setCheckState(0, Qt::Unchecked);
        QTRY_VERIFY_WITH_TIMEOUT(marked(fPage->NodeOf(com)), 3000);
        QVERIFY2(tipIs(fPage->NodeOf(com),
                       QStringLiteral("\nНет связи ни с одним устройством линии с %1$").arg(dateTime)),
                 qPrintable(fPage->NodeOf(com)->toolTip(0)));
        fPage->NodeOf(d5)->setCheckState(0, Qt::Checked);
        QTRY_VERIFY_WITH_TIMEOUT(!marked(fPage->NodeOf(com)), 8000);

        // The module on screen: its own view shows what the simulated module reports, also
        // after its first full read was lost while it was switched off (asked again behind the
        // silent device's time-outs on the same line, hence the long wait).
        fPage->NodeClicked(fPage->NodeOf(d5));
        auto *x4 = qobject_cast<TfrT240_X4 *>(fPage->CurrentView());
        QVERIFY(x4);
        QTRY_COMPARE_WITH_TIMEOUT(x4->VersionLabel()->text(), QStringLiteral("1.04"), 20000);
        // The view a type without its own has lists any device's tags with their quality.
        TfrGenericDevice generic(d5->Controller);
        generic.SetDevice(d5);
        generic.RefreshValues();
        QCOMPARE(generic.Table()->item(0, TfrGenericDevice::colQuality)->text(), QStringLiteral("192 норма"));

        // The Ethernet converter on screen: its own view and the observer show its exchanges.
        fPage->NodeClicked(fPage->NodeOf(d9));
        auto *q500 = qobject_cast<TfrQ500Gw *>(fPage->CurrentView());
        QVERIFY(q500);
        QTRY_COMPARE_WITH_TIMEOUT(q500->VersionLabel()->text(), QStringLiteral("2.00"), 5000);
        fPage->Observer()->Refresh();
        QVERIFY(fPage->Observer()->Grid()->rowCount() > 0);
        QCOMPARE(fPage->Observer()->Grid()->item(0, TzRowTick::colFunc)->text().right(1),
                 QStringLiteral("h"));

        // The simulator stops answering: every device and both lines are marked at once, the
        // status line counts the three, the view on screen says so. It goes on: the marks go.
        QVERIFY(::kill(sim.Pid(), SIGSTOP) == 0);
        const auto allMarked = [&] {
            for (TzDevice *d : {d5, d9, silent})
                if (!marked(fPage->NodeOf(d))) return false;
            return marked(fPage->NodeOf(com)) && marked(fPage->NodeOf(eth));
        };
        QTRY_VERIFY_WITH_TIMEOUT(allMarked(), 20000);
        QVERIFY(tipIs(fPage->NodeOf(d9), QStringLiteral("^Нет связи с %1; последний ответ ").arg(dateTime)));
        QTRY_VERIFY(fPage->StatusLabel()->text().contains(QStringLiteral("нет связи: 3 устройства")));
        auto *mark = q500->findChild<TzLinkMark *>();
        QTRY_VERIFY(mark->isVisible());
        QVERIFY(mark->text().startsWith(QStringLiteral("Нет связи · последний ответ ")));
        QVERIFY(::kill(sim.Pid(), SIGCONT) == 0);
        QTRY_VERIFY_WITH_TIMEOUT(!marked(fPage->NodeOf(d5)) && !marked(fPage->NodeOf(d9)) &&
                                     !marked(fPage->NodeOf(com)) && !marked(fPage->NodeOf(eth)),
                                 20000);
        QVERIFY(marked(fPage->NodeOf(silent)));
        QTRY_VERIFY(fPage->StatusLabel()->text().contains(QStringLiteral("нет связи: 1 устройство")));
        QTRY_VERIFY(mark->isHidden());

        QTest::mouseClick(fPage->StartStopButton(), Qt::LeftButton);
        QCOMPARE(fPage->Project()->Status(), psConfig);
        QVERIFY(!com->Connected && !eth->Connected);
        QCOMPARE(fPage->StartStopButton()->text(), QStringLiteral(" Старт"));
        QVERIFY(!marked(fPage->NodeOf(silent))); // stopped: nothing is failing
        QCOMPARE(fPage->StatusLabel()->text(), QStringLiteral("Опрос остановлен"));
    }
};

QTEST_MAIN(TestProjectPage)
#include "tst_projectpage.moc"
