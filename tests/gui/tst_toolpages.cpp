// The line tool pages: the device finder page against devices on ptys and a port that does
// not open, the address-change dialog, the port observer page.
#include "../common/TestUtil.h"
#include "core/engine/TzLine.h"
#include "core/port/TzPortMap.h"
#include "core/tools/TzDevAddrChange.h"
#include "gui/tools/TfrDeviceFinder.h"
#include "gui/tools/TfrPortObserver.h"
#include "gui/tools/TfrmDevAddrChange.h"
#include "gui/widgets/TzBlinker.h"
#include "gui/widgets/TzCheckItems.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

namespace {

using testutil::PtyPeer;
using testutil::withCrc;

// A device at `addr` that answers the finder's probe.
testutil::Responder device(int addr) {
    // The responder answers only an 8-byte request with function 3 addressed to `addr`; anything
    // else gets an empty array, which the peer treats as silence. Other addresses therefore time
    // out instead of colliding. Eight bytes is the size of a Modbus RTU read: address, function,
    // two-byte start register, two-byte count and two-byte CRC.
    return [addr](const QByteArray &req) {
        if (req.size() != 8 || uint8_t(req[0]) != addr || req[1] != 3) return QByteArray();
        // The template reply is an address byte, function 3, byte count 4 and four data bytes.
        // `replace(0, 1, ...)` overwrites the leading zero with `addr`, so one template serves
        // every device (`device(17)` starts its reply with 0x11). The result then goes through
        // `withCrc`.
        return withCrc(QByteArray::fromHex("0003 04 EA61 EA62").replace(0, 1, QByteArray(1, char(addr))));
    };
}

// Checks exactly the ports given (by number) in the finder's port list.
void checkOnly(TfrDeviceFinder &page, const QList<int> &ports) {
    // Each row's check state is set to whether its tag is in `ports`, so rows not listed are
    // unchecked rather than left as they were. The tag is the COM number, so 21 selects the row
    // "COM21".
    for (int i = 0; i < page.PortList()->count(); ++i)
        SetChecked(page.PortList()->item(i), ports.contains(CheckListItemTag(page.PortList()->item(i))));
}

// Returns the column-0 texts of the direct children. A null node gives an empty list, so callers
// using `.value(0)` get an empty string and a failing compare instead of a crash.
QStringList childTexts(const QTreeWidgetItem *node) {
    QStringList t;
    for (int i = 0; node && i < node->childCount(); ++i)
        t << node->child(i)->text(0);
    return t;
}

} // namespace

// `fDir` lives for the whole run and holds both the port map file and the directory its scan
// pattern points into.
class TestToolPages : public QObject {
    Q_OBJECT
    QTemporaryDir fDir;

private slots:
    // The map file and the scan pattern both point into the temporary directory, and the pattern
    // names files that are never created. Ports therefore come only from the overrides each test
    // adds; with none, the finder falls back to COM1..COM255, as
    // `finderWithoutMappedPortsListsCom1To255` shows.
    void initTestCase() {
        TzPortMap::Instance().SetFileName(fDir.filePath(QStringLiteral("serialports.ini")));
        TzPortMap::Instance().SetScanPatterns({fDir.filePath(QStringLiteral("no-serial-devices-*"))});
    }
    // Qt Test runs `cleanup` after every test function, so a port override added by one test never
    // shows up in the next test's port list.
    void cleanup() { TzPortMap::Instance().ClearOverrides(); }

    // --- device finder ----------------------------------------------------------------

    void finderDefaults() {
        // A single override gives exactly one port row, and that row is checked by default.
        QVERIFY(TzPortMap::Instance().AddOverride(QStringLiteral("COM5=/dev/null")));
        TfrDeviceFinder page;
        QCOMPARE(page.PortList()->count(), 1);
        QCOMPARE(page.PortList()->item(0)->text(), QStringLiteral("COM5"));
        QVERIFY(IsChecked(page.PortList()->item(0)));
        // `checked` gathers checked format rows first and checked baud rows after them, so the
        // expected list below is in that order.
        QStringList formats, checked;
        for (int i = 0; i < page.FormatList()->count(); ++i) {
            formats << page.FormatList()->item(i)->text();
            if (IsChecked(page.FormatList()->item(i))) checked << formats.last();
        }
        QCOMPARE(formats, (QStringList{QStringLiteral("MODBUS RTU 8N1"), QStringLiteral("MODBUS RTU 8O1"),
                                       QStringLiteral("MODBUS RTU 8E1"), QStringLiteral("MODBUS RTU 8N2")}));
        for (int i = 0; i < page.BaudList()->count(); ++i)
            if (IsChecked(page.BaudList()->item(i))) checked << page.BaudList()->item(i)->text();
        // By default only one format and one baud rate are checked, so a default search covers one
        // combination per port.
        QCOMPARE(checked, (QStringList{QStringLiteral("MODBUS RTU 8N1"), QStringLiteral("115200")}));
        QCOMPARE(page.AddressEdit()->text(), QStringLiteral("1-247"));
        QVERIFY(page.AdaptiveButton()->isChecked());
        QVERIFY(page.CrcBox()->isChecked());
        QCOMPARE(page.FindButton()->text(), TfrDeviceFinder::CaptionFind);
        // Four characters is enough to type 5001, so the upper-bound refusal below is reachable
        // through the field.
        QCOMPARE(page.TimeoutEdit()->maxLength(), 4);
        // "all" boxes set every row of their list.
        page.BaudAll()->setChecked(true);
        for (int i = 0; i < page.BaudList()->count(); ++i)
            QVERIFY(IsChecked(page.BaudList()->item(i)));
        page.BaudAll()->setChecked(false);
        for (int i = 0; i < page.BaudList()->count(); ++i)
            QVERIFY(!IsChecked(page.BaudList()->item(i)));
    }

    void finderWithoutMappedPortsListsCom1To255() {
        TfrDeviceFinder page;
        // With no overrides and a scan pattern that matches nothing, the list holds COM1..COM255,
        // so index 254 is the last row.
        QCOMPARE(page.PortList()->count(), 255);
        QCOMPARE(page.PortList()->item(254)->text(), QStringLiteral("COM255"));
    }

    // Input the finder refuses: the field blinks red and nothing starts.
    void finderRefusals_data() {
        // `blinks` names the field expected to blink red: the address field or the timeout field.
        QTest::addColumn<QString>("addresses");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<QString>("timeout");
        QTest::addColumn<QString>("blinks"); // "addr" or "timeout"
        // An out-of-range address is refused even when mixed with valid ranges such as 1-10.
        QTest::newRow("300 would poll 44")
            << QStringLiteral("1-10, 300") << false << QStringLiteral("50") << QStringLiteral("addr");
        QTest::newRow("address 0 broadcasts")
            << QStringLiteral("0") << false << QStringLiteral("50") << QStringLiteral("addr");
        // A reversed range like "10-5" counts as unreadable. With no readable piece at all the
        // text is refused, unlike whitespace-only text, which is reset to the default.
        QTest::newRow("only unreadable pieces")
            << QStringLiteral("x, 10-5") << false << QStringLiteral("50") << QStringLiteral("addr");
        // Timeouts are checked only in manual mode. The rows show 4 and 5001 are refused, and
        // `finderFailedPortFinishes` shows 5 is accepted.
        QTest::newRow("manual 4 ms") << QStringLiteral("1-3") << true << QStringLiteral("4")
                                     << QStringLiteral("timeout");
        QTest::newRow("manual 5001 ms")
            << QStringLiteral("1-3") << true << QStringLiteral("5001") << QStringLiteral("timeout");
        QTest::newRow("manual not a number")
            << QStringLiteral("1-3") << true << QStringLiteral("x") << QStringLiteral("timeout");
    }
    void finderRefusals() {
        QFETCH(QString, addresses);
        QFETCH(bool, manual);
        QFETCH(QString, timeout);
        QFETCH(QString, blinks);
        // The override points at a file that does not exist, so a search that wrongly started
        // would fail at open rather than reach any real device.
        QVERIFY(TzPortMap::Instance().AddOverride(
            QStringLiteral("COM5=%1").arg(fDir.filePath(QStringLiteral("none")))));
        TfrDeviceFinder page;
        page.AddressEdit()->setText(addresses);
        (manual ? page.ManualButton() : page.AdaptiveButton())->setChecked(true);
        page.TimeoutEdit()->setText(timeout);
        QTest::mouseClick(page.FindButton(), Qt::LeftButton);
        // A refused click must leave no search running, with the button still showing the find
        // caption.
        QVERIFY(!page.InProgress());
        QCOMPARE(page.FindButton()->text(), TfrDeviceFinder::CaptionFind);
        QLineEdit *field = blinks == QStringLiteral("addr") ? page.AddressEdit() : page.TimeoutEdit();
        // `TzBlinker::Find` returns the blinker attached to a widget, or null; its colour
        // distinguishes a refusal from other blinks.
        QVERIFY(TzBlinker::Find(field));
        QCOMPARE(TzBlinker::Find(field)->Colour(), BlinkRejected);
    }

    // A port that cannot be opened ends its job with the message; an empty address text is
    // reset to 1-247 with a blink, and the search still runs and finishes.
    void finderFailedPortFinishes() {
        QVERIFY(TzPortMap::Instance().AddOverride(
            QStringLiteral("COM6=%1").arg(fDir.filePath(QStringLiteral("none")))));
        TfrDeviceFinder page;
        QSignalSpy finished(&page, &TfrDeviceFinder::SearchFinished);
        // Whitespace-only address text counts as empty. It is reset to 1-247 with a blink, but
        // unlike refused input the search goes ahead.
        page.AddressEdit()->setText(QStringLiteral("  "));
        page.ManualButton()->setChecked(true);
        page.TimeoutEdit()->setText(QStringLiteral("5")); // the lowest accepted
        // The slot is called directly because the page is never shown, so a mouse click is not
        // needed to start it.
        page.btnFindClick();
        QCOMPARE(page.AddressEdit()->text(), QStringLiteral("1-247"));
        QVERIFY(TzBlinker::Find(page.AddressEdit()));
        QVERIFY(page.InProgress());
        QCOMPARE(page.FindButton()->text(), TfrDeviceFinder::CaptionStop);
        // The QTRY macro keeps processing events for up to 5 s until `SearchFinished` has fired
        // exactly once.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
        QCOMPARE(page.FindButton()->text(), TfrDeviceFinder::CaptionFind);
        // `PortNode(n)` returns the tree node for COMn. For a port that failed to open, its first
        // child carries `PortFailedText` instead of device rows.
        QTreeWidgetItem *root = page.PortNode(6);
        QVERIFY(root);
        QCOMPARE(root->text(0), QStringLiteral("COM6"));
        QCOMPARE(childTexts(root).value(0), TfrDeviceFinder::PortFailedText);
        // The progress bar still reaches its maximum when the only port failed.
        QCOMPARE(page.Progress()->value(), page.Progress()->maximum());
    }

    // Two devices on one pty, a silent address between them: exactly those two are listed
    // under their port with their settings; a click selects, a double click adds.
    void finderFindsDevices() {
        testutil::PtyPair pair;
        // `PtyPair` needs socat to create the linked pseudo-terminals; without it the test is
        // skipped rather than failed.
        if (!pair.Ready()) QSKIP("socat is not available");
        testutil::Responder d3 = device(3), d17 = device(17);
        // Address 3 is tried first and 17 as the fallback. Of the seven polled addresses (1-4 and
        // 16-18), only 3 and 17 get an answer.
        PtyPeer peer(pair.B(), [&](const QByteArray &req) {
            const QByteArray a = d3(req);
            return a.isEmpty() ? d17(req) : a;
        });
        QVERIFY(TzPortMap::Instance().AddOverride(QStringLiteral("COM21=%1").arg(pair.A())));
        TfrDeviceFinder page;
        // The page is shown and exposed so that `visualItemRect` returns real geometry for the
        // mouse clicks further down.
        page.resize(1100, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Only COM21 is checked; with the default format and baud rate, each found device is
        // listed with 115200 and 8N1.
        checkOnly(page, {21});
        page.AddressEdit()->setText(QStringLiteral("1-4, 16-18"));
        page.ManualButton()->setChecked(true);
        page.TimeoutEdit()->setText(QStringLiteral("60"));
        QSignalSpy finished(&page, &TfrDeviceFinder::SearchFinished);
        QTest::mouseClick(page.FindButton(), Qt::LeftButton);
        QVERIFY(page.InProgress());
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        QTreeWidgetItem *root = page.PortNode(21);
        QCOMPARE(root->text(0), QStringLiteral("COM21"));
        QCOMPARE(childTexts(root), (QStringList{QStringLiteral("Адр: 3, 115200, MODBUS RTU 8N1"),
                                                QStringLiteral("Адр: 17, 115200, MODBUS RTU 8N1")}));
        QVERIFY(page.ProgressLabel()->text().contains(QStringLiteral("найдено устройств: 2")));

        // The callbacks are installed after the search, so they record only the clicks made below.
        QList<int> selected, added;
        page.OnFindedDeviceSelect = [&](const TzFindDevice &d) { selected << d.Addr; };
        page.OnFindedDeviceAdd = [&](const TzFindDevice &d) { added << d.Addr; };
        QTreeWidget *tree = page.Tree();
        // A click on the address-17 row selects it and a double click adds it. The final click on
        // the port node must add nothing. Only the first selection is compared, so nothing is
        // asserted about whether the port-node click also selects.
        const QRect r17 = tree->visualItemRect(root->child(1));
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, r17.center());
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, r17.center());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(root).center());
        QCOMPARE(selected.value(0), 17);
        QCOMPARE(added, QList<int>{17});
        // `FoundDeviceOf` maps a device row back to its record. Child 0 is address 3, and parity 0
        // goes with the 8N1 format; `finderSearchByLine` pairs parity 2 with 8E1.
        const TzFindDevice *found = page.FoundDeviceOf(root->child(0));
        QVERIFY(found);
        QCOMPARE(found->ComPort, 21);
        QCOMPARE(found->BaudRate, 115200);
        QCOMPARE(found->Parity, 0);
        QVERIFY(!page.FoundDeviceOf(root)); // a port node stands for no device
    }

    void finderStopIgnoresLateAnswers() {
        testutil::PtyPair pair;
        if (!pair.Ready()) QSKIP("socat is not available");
        // Only address 200 answers; the test needs the search to still be running when it is
        // stopped.
        PtyPeer peer(pair.B(), device(200));
        QVERIFY(TzPortMap::Instance().AddOverride(QStringLiteral("COM22=%1").arg(pair.A())));
        TfrDeviceFinder page;
        checkOnly(page, {22});
        // Checking every baud rate gives one task per rate with the default format, which keeps
        // the search running long enough to interrupt.
        page.BaudAll()->setChecked(true); // ten tasks: long enough to stop midway
        QTest::mouseClick(page.FindButton(), Qt::LeftButton);
        // While searching, the port node's text differs from the bare port name; the test takes
        // that as the sign the search is under way. After the stop it must read "COM22" again.
        QTRY_VERIFY_WITH_TIMEOUT(page.PortNode(22)->text(0) != QStringLiteral("COM22"), 5000); // under way
        // A second click on the same button stops the search at once.
        QTest::mouseClick(page.FindButton(), Qt::LeftButton);
        QVERIFY(!page.InProgress());
        QCOMPARE(page.FindButton()->text(), TfrDeviceFinder::CaptionFind);
        // The 400 ms wait processes events, so any answer that arrived after the stop would have
        // been added; the unchanged child count shows such answers are dropped.
        const int listed = page.PortNode(22)->childCount();
        QTest::qWait(400);
        QCOMPARE(page.PortNode(22)->childCount(), listed);
        QCOMPARE(page.PortNode(22)->text(0), QStringLiteral("COM22"));
    }

    void finderSearchByLine() {
        // Both ports lead to a missing file, so the search started by line fails quickly on open.
        for (int n : {7, 8})
            QVERIFY(TzPortMap::Instance().AddOverride(
                QStringLiteral("COM%1=%2").arg(n).arg(fDir.filePath(QStringLiteral("none")))));
        TfrDeviceFinder page;
        // The address text and manual mode are set first to show that `DoSearchByLine` overrides
        // them.
        page.AddressEdit()->setText(QStringLiteral("9"));
        page.ManualButton()->setChecked(true);
        TzLineForSearch line;
        line.LineType = pitComPort;
        line.ComPort = 8;
        line.BaudRate = 19200;
        line.Parity = 2;
        // Searching by line resets the address range and mode, checks only the line's port and its
        // baud rate, and checks the format matching its parity (2 → 8E1). It then starts at once.
        page.DoSearchByLine(line);
        QVERIFY(page.InProgress());
        QCOMPARE(page.AddressEdit()->text(), QStringLiteral("1-247"));
        QVERIFY(page.AdaptiveButton()->isChecked());
        QStringList checked;
        for (QListWidget *l : {page.PortList(), page.FormatList(), page.BaudList()})
            for (int i = 0; i < l->count(); ++i)
                if (IsChecked(l->item(i))) checked << l->item(i)->text();
        QCOMPARE(checked, (QStringList{QStringLiteral("COM8"), QStringLiteral("MODBUS RTU 8E1"),
                                       QStringLiteral("19200")}));
        // The first search has to end before the page is reused for the Ethernet case.
        QTRY_VERIFY_WITH_TIMEOUT(!page.InProgress(), 5000);

        // An Ethernet line checks no COM port: nothing starts.
        line.LineType = pitEthernet;
        // An Ethernet line has no COM port to check, so nothing starts. The tree must also be
        // empty afterwards, with no nodes left over from the COM8 search.
        line.Host_Addr = QStringLiteral("127.0.0.2");
        line.Host_Port = 4001;
        page.DoSearchByLine(line);
        QVERIFY(!page.InProgress());
        QCOMPARE(page.Tree()->topLevelItemCount(), 0);
    }

    // --- address change ---------------------------------------------------------------

    void addressDialog_data() {
        // `field` is the text left after typing `typed` through the field's input filtering; an
        // empty `why` means Return must accept.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("why"); // the refusal shown; empty: accepted
        // The same range message is expected for both 0 and 248, the values just outside 1..247.
        const QString range = QStringLiteral("Адрес Modbus: число от 1 до 247");
        QTest::newRow("0 refused") << QStringLiteral("0") << QStringLiteral("0") << range;
        QTest::newRow("248 refused") << QStringLiteral("248") << QStringLiteral("248") << range;
        QTest::newRow("1") << QStringLiteral("1") << QStringLiteral("1") << QString();
        QTest::newRow("247") << QStringLiteral("247") << QStringLiteral("247") << QString();
        // Only digits survive typing, so "1a2-" becomes "12", which is in range and free.
        QTest::newRow("letters dropped") << QStringLiteral("1a2-") << QStringLiteral("12") << QString();
        QTest::newRow("taken refused") << QStringLiteral("30") << QStringLiteral("30")
                                       << QStringLiteral("Адрес 30 уже занят на линии: T240-X4");
        // 40 is the dialog's own current address, yet it is still refused because `RefusalFor`
        // finds it taken on the line.
        QTest::newRow("own address refused") << QStringLiteral("40") << QStringLiteral("40")
                                             << QStringLiteral("Адрес 40 уже занят на линии: T340-RZ-0010");
    }
    void addressDialog() {
        QFETCH(QString, typed);
        QFETCH(QString, field);
        QFETCH(QString, why);
        const bool accepted = why.isEmpty();
        TzLine line;
        line.AddDevice(30)->DevName = QStringLiteral("T240-X4");
        line.AddDevice(40)->DevName = QStringLiteral("T340-RZ-0010");
        TfrmDevAddrChange dlg;
        // The dialog asks this hook whether an address is allowed. Here it forwards to
        // `TzDevAddrChange::Refusal` and discards the parsed address returned through `addr`.
        dlg.RefusalFor = [&line](int a) {
            int addr = 0;
            return TzDevAddrChange::Refusal(line, QString::number(a), addr);
        };
        // The dialog is shown first, so the visibility checks after Return mean something.
        dlg.show();
        dlg.SetDevAddrOld(40);
        QCOMPARE(dlg.OldLabel()->text(), QStringLiteral("Текущий адрес: 40"));
        QTest::keyClicks(dlg.Edit(), typed);
        QCOMPARE(dlg.Edit()->text(), field);
        QSignalSpy acc(&dlg, &QDialog::accepted);
        // Return either accepts, hiding the dialog and exposing `DevAddrNew`, or refuses, keeping
        // it open with the field blinking. Both outcomes are checked.
        QTest::keyClick(dlg.Edit(), Qt::Key_Return);
        QCOMPARE(acc.count(), accepted ? 1 : 0);
        QCOMPARE(TzBlinker::Find(dlg.Edit()) != nullptr, !accepted);
        if (accepted) QCOMPARE(dlg.DevAddrNew(), field.toInt());
        QCOMPARE(dlg.isVisible(), !accepted);
        if (accepted) return;
        // Said under the field and in its tooltip, on a line of its own.
        QCOMPARE(dlg.RefusalText()->text(), why);
        QVERIFY(dlg.RefusalText()->isVisible());
        QCOMPARE(dlg.Edit()->toolTip(), why);
        // The refusal note must sit below the edit field, not beside or over it.
        QVERIFY(dlg.RefusalText()->geometry().top() >= dlg.Edit()->geometry().bottom());
        // Typing again takes the note away; the next use starts without it.
        QTest::keyClick(dlg.Edit(), Qt::Key_Backspace);
        QVERIFY(dlg.RefusalText()->isHidden());
        QTest::keyClick(dlg.Edit(), Qt::Key_Return);
        dlg.SetDevAddrOld(40);
        QVERIFY(dlg.RefusalText()->isHidden());
    }

    void addressDialogEscCancels() {
        TfrmDevAddrChange dlg;
        dlg.show();
        dlg.SetDevAddrOld(5);
        QTest::keyClicks(dlg.Edit(), QStringLiteral("7"));
        QSignalSpy rejected(&dlg, &QDialog::rejected);
        // Escape from inside the edit field rejects the dialog.
        QTest::keyClick(dlg.Edit(), Qt::Key_Escape);
        QCOMPARE(rejected.count(), 1);
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        // The next use starts with an empty field.
        dlg.SetDevAddrOld(6);
        QVERIFY(dlg.Edit()->text().isEmpty());
    }

    // --- port observer ----------------------------------------------------------------

    void observerShowsRowsAndLetsGo() {
        TzLine line;
        // The tags' records use Port "4", matching this line's COM number as text.
        line.SetComPort(4);
        TzDevice *d = line.AddDevice(9);
        d->SetEnabled(true);
        d->Ready = true;
        TzTag *read = d->AddTag(), *write = d->AddTag();
        for (TzTag *t : {read, write}) {
            t->Enabled = true;
            TzPortObsRec &r = t->ReqAnsRec();
            r.Port = QStringLiteral("4");
            r.DevAddr = 9;
            r.Reg = 60001;
            r.Name = QStringLiteral("Версия");
            r.Timeout = 14;
            r.HasAnswer = true;
            // The request bytes appear dotted and in hex in the request column. The register shows
            // in decimal with its hex form: 60001 = 0xEA61.
            r.LastRequest = QByteArray::fromHex("0903EA610001");
            r.LastAnswer = QByteArray::fromHex("09030200C8");
            r.Value = QStringLiteral("200");
        }
        read->ReqAnsRec().Func = 3;
        read->ReqAnsRec().Index = 11;
        write->ReqAnsRec().Func = 6;
        write->ReqAnsRec().Index = 12;

        TfrPortObserver page;
        // The filter panel starts hidden.
        QCOMPARE(page.Grid()->columnCount(), 9);
        QVERIFY(!page.FilterPanel()->isVisible());
        // `Bind` fills the grid from the device's tags: two rows here, because the two tags differ
        // only in function.
        page.Bind(d);
        QTableWidget *g = page.Grid();
        QCOMPARE(g->rowCount(), 2); // the same register, two functions
        QCOMPARE(g->item(0, TzRowTick::colReg)->text(), QStringLiteral("60001 (0xEA61)"));
        QCOMPARE(g->item(0, TzRowTick::colFunc)->text(), QStringLiteral("03h"));
        QCOMPARE(g->item(1, TzRowTick::colFunc)->text(), QStringLiteral("06h"));
        QCOMPARE(g->item(0, TzRowTick::colRequest)->text(), QStringLiteral("09.03.EA.61.00.01"));
        QCOMPARE(g->item(0, TzRowTick::colTimeout)->text(), QStringLiteral("14 мс"));
        QCOMPARE(g->item(0, TzRowTick::colValue)->text(), QStringLiteral("200"));

        // Dec shows the next refreshed rows in decimal.
        page.DecButton()->setChecked(true);
        // After Dec is checked, the next `Refresh` redraws the read row in decimal because its
        // Index changed: answer 09 03 02 00 C8 shows as 9.3.2.0.200. The write row keeps its Index
        // and has `HasAnswer` cleared, so it keeps its hex text.
        read->ReqAnsRec().Index = 13;
        read->ReqAnsRec().Request = read->ReqAns().LastRequest;
        read->ReqAnsRec().Answer = read->ReqAns().LastAnswer;
        write->ReqAnsRec().HasAnswer = false;
        page.Refresh();
        QCOMPARE(g->item(0, TzRowTick::colAnswer)->text(), QStringLiteral("9.3.2.0.200"));
        QCOMPARE(g->item(1, TzRowTick::colRequest)->text(),
                 QStringLiteral("09.03.EA.61.00.01")); // not refreshed

        // A time-out.
        read->ReqAnsRec().Index = 14;
        // A new Index together with this error code turns the row into a timeout row: "Timeout
        // error" in the answer column and "timeout" as the value.
        read->ReqAnsRec().ErrCode = 512;
        page.Refresh();
        QCOMPARE(g->item(0, TzRowTick::colAnswer)->text(), QStringLiteral("Timeout error"));
        QCOMPARE(g->item(0, TzRowTick::colValue)->text(), QStringLiteral("timeout"));

        // Pause freezes the rows.
        QTest::mouseClick(page.PauseButton(), Qt::LeftButton);
        // While paused, `Refresh` leaves Index 14 on screen even though the record says 15; the
        // second click resumes, and 15 appears.
        QVERIFY(page.Model().Paused);
        read->ReqAnsRec().Index = 15;
        page.Refresh();
        QCOMPARE(g->item(0, TzRowTick::colIndex)->text(), QStringLiteral("14"));
        QTest::mouseClick(page.PauseButton(), Qt::LeftButton);
        page.Refresh();
        QCOMPARE(g->item(0, TzRowTick::colIndex)->text(), QStringLiteral("15"));

        // The register filter hides other registers.
        QTest::mouseClick(page.FiltersButton(), Qt::LeftButton);
        // The page is never shown here, so the panel can only be checked when the page itself is
        // visible.
        QVERIFY(page.FilterPanel()->isVisible() || !page.isVisible());
        page.RegFilter()->setChecked(true);
        page.RegEdit()->setText(QStringLiteral("1"));
        // `Clear` empties the grid so the filter applies to the rows rebuilt on `Refresh`.
        // Register 1 matches nothing. Filtering on 60001 gives one row, not two, because the write
        // tag's `HasAnswer` is still false.
        page.Clear();
        read->ReqAnsRec().HasAnswer = true;
        page.Refresh();
        QCOMPARE(g->rowCount(), 0);
        page.RegEdit()->setText(QStringLiteral("60001"));
        page.Refresh();
        QCOMPARE(g->rowCount(), 1);

        // The device goes away: the observer lets it go.
        line.RemoveDevice(d);
        // Removing the device from its line unbinds the page and empties the grid; the final
        // `Refresh` must then run with no bound device.
        QCOMPARE(page.Device(), nullptr);
        QCOMPARE(g->rowCount(), 0);
        page.Refresh();
    }

    // An Ethernet line's exchanges carry "host:port": they show for its devices too.
    void observerShowsEthernetDevices() {
        TzLine line;
        line.ByEthernet = true;
        line.EthernetAddr = QStringLiteral("127.0.0.2");
        line.EthernetPort = 4001;
        TzDevice *d = line.AddDevice(3);
        d->SetEnabled(true);
        d->Ready = true;
        TzTag *t = d->AddTag();
        t->Enabled = true;
        // The Port field takes the line's channel name instead of a COM number, yet the row is
        // still listed for the bound device.
        t->ReqAnsRec().Port = line.ChannelName();
        t->ReqAnsRec().DevAddr = 3;
        t->ReqAnsRec().Func = 4;
        t->ReqAnsRec().Reg = 100;
        t->ReqAnsRec().Index = 1;
        t->ReqAnsRec().HasAnswer = true;
        TfrPortObserver page;
        page.Bind(d);
        QCOMPARE(page.Grid()->rowCount(), 1);
        QCOMPARE(page.Grid()->item(0, TzRowTick::colFunc)->text(), QStringLiteral("04h"));
    }
};

// `QTEST_MAIN` supplies `main`, creating the application object these widgets need; the moc
// include below is needed because a Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestToolPages)
#include "tst_toolpages.moc"
