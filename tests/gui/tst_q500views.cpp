// The converter views of both firmwares, the configuration page and the event page, over
// devices whose state the controller fills from answers fed to their tags (or from a line
// on a scripted channel where the point is a write): what they draw when the shown device
// changes, the list panels and their refusals, delete mode, the editing and polling rules,
// and each event shown once.
#include "../common/Q500Fixture.h"
#include "ViewHost.h"
#include "core/events/EventCodeText.h"
#include "core/events/TzEventHub.h"
#include "core/modbus/ModbusFrame.h"
#include "gui/events/TfrEventObserver.h"
#include "gui/panels/q500gw/TfrQ500Gw.h"
#include "gui/panels/q500gw/TfrQ500GwConfig.h"
#include "gui/panels/q500gw/TzRelayPanel.h"
#include "gui/widgets/TzBlinker.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

using namespace q500test;
using namespace Qt::Literals::StringLiterals;

namespace {

// "1 2 3" -> {"1", "2", "3"}; "" -> {}.
QStringList strs(const char *items) {
    return QString::fromLatin1(items).split(u' ', Qt::SkipEmptyParts);
}

using Views = ViewHost<TfrQ500Gw>;

QStringList column(const QTableWidget *g, int col) {
    QStringList out;
    for (int r = 0; r < g->rowCount(); ++r)
        out << (g->item(r, col) ? g->item(r, col)->text() : QString());
    return out;
}

QList<int> shownRelays(TfrQ500Gw *v) {
    QList<int> out;
    for (int r = 1; r <= TfrQ500Gw::RelayCount; ++r)
        if (!v->RelayRow(r)->isHidden()) out << r;
    return out;
}

// Appends one record to the device as the controller does after reading it.
void feedEvent(TzDevice *d, int index, int code) {
    const bool old = EventsOf(d) && d->DevGUID == QLatin1String(Guid131);
    TzTag *t = d->GetTagByID(old ? 46264 : 3584);
    const QByteArray answer =
        old ? event131(d->DevAddr, code, index, 4) : event200(d->DevAddr, code, index, 4);
    t->SetDataFull(answer);
    t->SetData(answer.mid(3, answer.size() - 5));
    t->ModbusError = false;
    t->TimeoutError = false;
    t->SetQuality(tqGood);
    t->OnResponse(t);
}

} // namespace

class TestQ500Views : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<TzDevice *>(); }

    void firmware_data() {
        QTest::addColumn<QString>("guid");
        QTest::newRow("2.00") << QString::fromLatin1(Guid200);
        QTest::newRow("1.31") << QString::fromLatin1(Guid131);
    }

    // Both devices' values stay in their states; switching redraws each from its own, with no
    // traffic, and an answer for the device not shown leaves the grid alone.
    void redrawsFromStateWhenSwitching_data() { firmware_data(); }
    void redrawsFromStateWhenSwitching() {
        QFETCH(QString, guid);
        Fixture f;
        Views views;
        TzDevice *a = f.device(1, guid.toLatin1().constData());
        TzDevice *b = f.device(2, guid.toLatin1().constData());
        TzQ500GwController *c = f.ctl(a);
        QVERIFY(c->AddZones(a, QStringLiteral("1-3")) && c->AddZones(b, QStringLiteral("5")));
        QVERIFY(c->AddRelays(a, QStringLiteral("2, 7")));
        feed(a->GetTagByID(30000), hex("FF 80"));
        feed(a->GetTagByID(40000), hex("01 03"));
        feed(a->GetTagByID(46152), hex("00 00 00 C8"));
        feed(a->GetTagByID(46165), hex("0C 22 38 05 03 18"));
        feed(b->GetTagByID(30004), QByteArray(), 2);
        QByteArray relays(32, '\0');
        relays[0] = 0x40; // relay 7 on
        feed(a->GetTagByID(c->Profile().RelayStatesID), relays);

        TfrQ500Gw *v = views.show(a);
        QVERIFY(v);
        QCOMPARE(v->objectName(), c->FrameName());
        for (int round = 0; round < 2; ++round) {
            v->SetDevice(a);
            QCOMPARE(column(v->Grid(), TfrQ500Gw::colZone), strs("1 2 3"));
            QCOMPARE(v->Grid()->item(0, TfrQ500Gw::colValue)->text(), QStringLiteral("-0.5"));
            QCOMPARE(v->Grid()->item(0, TfrQ500Gw::colStatus1)->text(), u"[1] "_s + EventCodeToText(1));
            QCOMPARE(v->Grid()->item(0, TfrQ500Gw::colStatus2)->text(), u"[3] "_s + EventCodeToText(3));
            QCOMPARE(v->AddrLabel()->text(), QStringLiteral("1"));
            QCOMPARE(v->VersionLabel()->text(), QStringLiteral("2.00"));
            QCOMPARE(v->TimeLabel()->text(), QStringLiteral("12:34:56"));
            QCOMPARE(v->DateLabel()->text(), QStringLiteral("05.03.24"));
            QCOMPARE(shownRelays(v), QList<int>({2, 7}));
            QCOMPARE(v->RelayRow(2)->Status(), grsOFF);
            QCOMPARE(v->RelayRow(7)->Status(), grsON);

            v->SetDevice(b);
            QCOMPARE(column(v->Grid(), TfrQ500Gw::colZone), strs("5"));
            QCOMPARE(v->Grid()->item(0, TfrQ500Gw::colValue)->text(), QStringLiteral("02h"));
            QCOMPARE(v->VersionLabel()->text(), QStringLiteral("..."));
            QCOMPARE(v->TimeLabel()->text(), QStringLiteral("..."));
            QCOMPARE(shownRelays(v), QList<int>());
        }
        // An answer of the device not shown: its state, not the grid.
        feed(a->GetTagByID(30001), hex("02 00"));
        QCOMPARE(column(v->Grid(), TfrQ500Gw::colValue), strs("02h"));
        feed(b->GetTagByID(30004), hex("01 00"));
        QCOMPARE(column(v->Grid(), TfrQ500Gw::colValue), strs("1"));
        v->SetDevice(a);
        QCOMPARE(v->Grid()->item(1, TfrQ500Gw::colValue)->text(), QStringLiteral("2"));
        // The pages of the firmware.
        QCOMPARE(v->PageButton(TfrQ500Gw::pgConfig) != nullptr, c->Profile().HasConfiguration);
        QCOMPARE(v->PageButton(TfrQ500Gw::pgWeb) != nullptr, c->Profile().HasConfiguration);
        QTest::mouseClick(v->PageButton(TfrQ500Gw::pgRelays), Qt::LeftButton);
        QCOMPARE(v->Pages()->currentWidget(), v->PageWidget(TfrQ500Gw::pgRelays));
        QCOMPARE(v->GlowingButton(), v->PageButton(TfrQ500Gw::pgRelays));
        QVERIFY(v->PageButton(TfrQ500Gw::pgZones)->graphicsEffect() == nullptr);
    }

    // The zone list: refused lists blink the memo and add nothing; a good one adds each zone
    // once, sorted, and saves.
    void zoneAddPanel_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("trailing comma") << u"1-10,"_s << false << strs("4");
        QTest::newRow("double dash") << u"1--10"_s << false << strs("4");
        QTest::newRow("space dash") << u"1 -10"_s << false << strs("4");
        QTest::newRow("open range") << u"5-"_s << false << strs("4");
        QTest::newRow("letters") << u"1, a"_s << false << strs("4");
        QTest::newRow("empty") << u""_s << true << strs("4");
        QTest::newRow("ranges") << u"5, 1-3, 3"_s << true << strs("1 2 3 4 5");
        QTest::newRow("beyond 512") << u"511-514"_s << true << strs("4 511 512");
    }
    void zoneAddPanel() {
        QFETCH(QString, list);
        QFETCH(bool, accepted);
        QFETCH(QStringList, rows);
        Fixture f;
        Views views;
        TzDevice *d = f.device(3);
        QVERIFY(f.ctl(d)->AddZones(d, QStringLiteral("4")));
        TfrQ500Gw *v = views.show(d);
        v->Grid()->item(0, TfrQ500Gw::colDescription)->setText(QStringLiteral("склад"));
        v->InterfaceTimerTick();
        QVERIFY(v->ZoneAddButton()->isEnabled()); // the line is stopped: editing
        QTest::mouseClick(v->ZoneAddButton(), Qt::LeftButton);
        QVERIFY(v->ZoneAddPanel()->isVisible());
        QCOMPARE(v->ZoneAddMemo()->toPlainText(), QStringLiteral("1-10, 20, 30"));
        v->ZoneAddMemo()->setPlainText(list);
        const size_t tags = d->TagList().size();
        QCOMPARE(v->ZoneAddApply(), accepted);
        QCOMPARE(TzBlinker::Find(v->ZoneAddMemo()) != nullptr, !accepted);
        QCOMPARE(v->ZoneAddPanel()->isVisible(), !accepted);
        QCOMPARE(views.saves, accepted ? 1 : 0);
        QCOMPARE(column(v->Grid(), TfrQ500Gw::colZone), rows);
        QCOMPARE(d->TagList().size(), tags + 2 * size_t(rows.size() - 1));
        QCOMPARE(v->Grid()->item(rows.indexOf(u"4"_s), TfrQ500Gw::colDescription)->text(),
                 QStringLiteral("склад"));
        for (int i = 0; i < rows.size(); ++i)
            QCOMPARE(v->RowOfZone(rows[i].toInt()), i);
    }

    // "Удалить" takes the selected row's zone, and nothing without a selected row; the other
    // rows keep showing their own zones' answers.
    void zoneRemoveAndHint() {
        Fixture f;
        Views views;
        TzDevice *d = f.device(3);
        TzQ500GwController *c = f.ctl(d);
        QVERIFY(c->AddZones(d, QStringLiteral("1-3")));
        TfrQ500Gw *v = views.show(d);
        v->Grid()->setCurrentCell(0, 0);
        v->Grid()->clearSelection(); // a current row, but none selected
        v->ZoneRemoveClick();
        QCOMPARE(column(v->Grid(), TfrQ500Gw::colZone), strs("1 2 3"));
        QCOMPARE(views.saves, 0);
        v->Grid()->selectRow(0);
        v->ZoneRemoveClick();
        QCOMPARE(column(v->Grid(), TfrQ500Gw::colZone), strs("2 3"));
        QCOMPARE(views.saves, 1);
        QVERIFY(!d->GetTagByID(30000) && !d->GetTagByID(40000));
        feed(d->GetTagByID(30002), hex("03 00"));
        feed(d->GetTagByID(30001), QByteArray(), 2);
        QCOMPARE(column(v->Grid(), TfrQ500Gw::colValue), strs("02h 3"));

        // The exception text of the zone under the pointer, only on its error cell.
        const QTableWidget *g = v->Grid();
        const QPoint onError = g->visualItemRect(g->item(0, TfrQ500Gw::colValue)).center();
        v->ZoneHintAt(onError);
        QVERIFY(v->ZoneHint()->isVisible());
        QCOMPARE(v->ZoneHintLabel()->text(), ModbusErrorText(2));
        QCOMPARE(v->ZoneHint()->pos(), g->viewport()->mapTo(v, onError) + QPoint(10, 10));
        v->ZoneHintAt(g->visualItemRect(g->item(1, TfrQ500Gw::colValue)).center());
        QVERIFY(!v->ZoneHint()->isVisible());
        v->ZoneHintAt(g->visualItemRect(g->item(0, TfrQ500Gw::colZone)).center());
        QVERIFY(!v->ZoneHint()->isVisible());

        // "Удалить все" of the drop-down.
        v->ZoneRemoveMenuButton()->menu()->actions().constFirst()->trigger();
        QCOMPARE(v->Grid()->rowCount(), 0);
        QVERIFY(TzQ500GwController::Zones(d).isEmpty());
        QCOMPARE(views.saves, 2);
    }

    // Delete mode shows every row's delete button; a delete removes the relay and saves.
    void relayDeleteMode() {
        Fixture f;
        Views views;
        TzDevice *d = f.device(3);
        TfrQ500Gw *v = views.show(d);
        v->RelayAddMemo()->setPlainText(QStringLiteral("1-3, 9"));
        QVERIFY(v->RelayAddApply());
        QCOMPARE(views.saves, 1);
        QCOMPARE(shownRelays(v), QList<int>({1, 2, 3, 9}));
        QVERIFY(v->RelayRow(2)->BtnDel()->isHidden());
        v->RelayAddMemo()->setPlainText(QStringLiteral("1,,2"));
        QVERIFY(!v->RelayAddApply());
        QVERIFY(TzBlinker::Find(v->RelayAddMemo()));

        QTest::mouseClick(v->RelayRemoveButton(), Qt::LeftButton);
        QVERIFY(v->RelayRemoveButton()->isChecked());
        for (int r : {1, 2, 3, 9})
            QVERIFY(!v->RelayRow(r)->BtnDel()->isHidden());
        QTest::mouseClick(v->RelayRow(2)->BtnDel(), Qt::LeftButton);
        QCOMPARE(shownRelays(v), QList<int>({1, 3, 9}));
        QVERIFY(!d->GetTagByID(10001));
        QCOMPARE(views.saves, 2);
        QTest::mouseClick(v->RelayRemoveButton(), Qt::LeftButton);
        QVERIFY(v->RelayRow(1)->BtnDel()->isHidden());

        // A description goes to the relay's tag, and the project is saved once, later.
        QTest::keyClicks(v->RelayRow(3)->Edit(), QStringLiteral("Pump"));
        QCOMPARE(TzQ500GwController::RelayDescription(d, 3), QStringLiteral("Pump"));
        QCOMPARE(views.saves, 2);
        QTRY_COMPARE_WITH_TIMEOUT(views.saves, 3, TfrQ500Gw::SaveDelayMs + 2000);
        v->SetDevice(d);
        QCOMPARE(v->RelayRow(3)->Edit()->text(), QStringLiteral("Pump"));

        v->RelayRemoveMenuButton()->menu()->actions().constFirst()->trigger();
        QCOMPARE(shownRelays(v), QList<int>());
        QCOMPARE(views.saves, 4);
    }

    // Lists change only while editing (device off or line stopped); writes only while polled.
    void editingAndPolling() {
        Fixture f;
        Views views;
        f.wire->Release(); // polls meet silence at once
        TzDevice *d = f.device(3);
        TzQ500GwController *c = f.ctl(d);
        QVERIFY(c->AddZones(d, QStringLiteral("1")) && c->AddRelays(d, QStringLiteral("4")));
        TfrQ500Gw *v = views.show(d);
        const QList<QWidget *> lists{v->ZoneAddButton(),  v->ZoneRemoveButton(),  v->ZoneRemoveMenuButton(),
                                     v->RelayAddButton(), v->RelayRemoveButton(), v->RelayRemoveMenuButton()};
        const QList<QWidget *> writes{v->ZoneSecurityOn(), v->ZoneSecurityOff(), v->DateTimeApplyButton()};
        auto check = [&](bool editing) {
            v->InterfaceTimerTick();
            for (QWidget *w : lists)
                if (w->isEnabled() != editing) return false;
            for (QWidget *w : writes)
                if (w->isEnabled() == editing) return false;
            return true;
        };
        QVERIFY(check(true));
        QTest::mouseClick(v->ZoneAddButton(), Qt::LeftButton);
        v->SetDeleteMode(true);
        QVERIFY(f.line.LineStart());
        QVERIFY(check(false));
        QVERIFY(!v->ZoneAddPanel()->isVisible());
        QVERIFY(!v->RelayRemoveButton()->isChecked());
        QVERIFY(v->RelayRow(4)->BtnDel()->isHidden());
        // A relay click while polled sends the switch and waits for the next state.
        QTest::mouseClick(v->RelayRow(4)->Img(), Qt::LeftButton);
        QCOMPARE(v->RelayRow(4)->Status(), grsWAIT);
        d->SetEnabled(false);
        QVERIFY(check(true));
        d->SetEnabled(true);
        QVERIFY(check(false));
        QVERIFY(f.line.LineStop());
        QVERIFY(check(true));
    }

    // On a project page the project's state decides: lists change while the project is being
    // configured or the device is off, not because the device's line failed to start while
    // the project polls.
    void editingFollowsTheProjectState() {
        Fixture f;
        Views views;
        bool configuring = false;
        views.registry.ProjectConfiguring = [&] { return configuring; };
        TzDevice *d = f.device(3);
        TfrQ500Gw *v = views.show(d);
        const QList<QWidget *> lists{v->ZoneAddButton(),  v->ZoneRemoveButton(),  v->ZoneRemoveMenuButton(),
                                     v->RelayAddButton(), v->RelayRemoveButton(), v->RelayRemoveMenuButton()};
        const QList<QWidget *> writes{v->ZoneSecurityOn(), v->ZoneSecurityOff(), v->DateTimeApplyButton()};
        auto editing = [&] {
            v->InterfaceTimerTick();
            int on = 0;
            for (QWidget *w : lists)
                on += w->isEnabled();
            for (QWidget *w : writes)
                on -= w->isEnabled();
            return on == int(lists.size()) ? 1 : on == -int(writes.size()) ? 0 : -1;
        };
        QVERIFY(!f.line.Connected); // the project polls, this line did not start
        QCOMPARE(editing(), 0);
        configuring = true;
        QCOMPARE(editing(), 1);
        configuring = false;
        d->SetEnabled(false);
        QCOMPARE(editing(), 1);
        d->SetEnabled(true);
        QCOMPARE(editing(), 0);
    }

    // Where the page is narrow (a small window, a large scale factor) its three tables get
    // narrower and scroll sideways; none lies over another or out of the page.
    void configurationPageNarrow() {
        QWidget page; // the page in a fixed room, as the converter view gives it
        page.resize(560, 420);
        auto &cfg = *new TfrQ500GwConfig(&page);
        cfg.setGeometry(0, 0, 560, 420);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const QRect zones = cfg.ZoneGrid()->geometry(), relays = cfg.RelayGrid()->geometry(),
                    razdels = cfg.RazdelGrid()->geometry();
        QVERIFY(zones.right() < relays.left());
        QVERIFY(relays.right() < razdels.left());
        QVERIFY(razdels.right() < cfg.width());
    }

    // The configuration page: each 2.00 device's tables, cleared when another is shown, and
    // the request buttons only on a connected line.
    void configurationPage() {
        Fixture f;
        Views views;
        f.wire->Release();
        TzDevice *a = f.device(1);
        TzDevice *b = f.device(2);
        TfrQ500Gw *v = views.show(a);
        TfrQ500GwConfig *cfg = v->ConfigPage();
        QCOMPARE(cfg->parentWidget(), v->PageWidget(TfrQ500Gw::pgConfig));
        QCOMPARE(cfg->Device(), a);
        QByteArray block(128, '\0');
        for (int i = 0; i < 16; ++i)
            block[8 * i + 1] = char(i == 1 ? 255 : 3); // zone 2 is not configured
        block[3] = 7;                                  // zone 1: loop 7
        TzTag *zones = a->GetTagByID(0);
        feed(zones, block);
        QCOMPARE(column(cfg->ZoneGrid(), 0).mid(0, 3), strs("1 2 3"));
        QCOMPARE(cfg->ZoneGrid()->item(0, 2)->text(), QStringLiteral("7"));
        QCOMPARE(cfg->ZoneGrid()->item(0, 1)->text(), QStringLiteral("3"));
        QCOMPARE(cfg->ZoneGrid()->item(1, 1)->text(), QString());
        QByteArray sections(128, '\0');
        sections[1] = 42;
        feed(a->GetTagByID(2560), sections);
        QCOMPARE(cfg->RazdelGrid()->item(0, 1)->text(), QStringLiteral("  42"));

        v->SetDevice(b);
        QCOMPARE(cfg->Device(), b);
        QCOMPARE(cfg->ZoneGrid()->item(0, 1)->text(), QString());
        QCOMPARE(cfg->ZoneGrid()->item(511, 0)->text(), QStringLiteral("512"));
        feed(zones, block); // a table of the device not shown
        QCOMPARE(cfg->ZoneGrid()->item(0, 1)->text(), QString());
        v->SetDevice(a);
        QCOMPARE(cfg->ZoneGrid()->item(0, 2)->text(), QStringLiteral("7"));

        cfg->InterfaceTimerTick();
        QVERIFY(!cfg->ZoneRequest()->isEnabled() && !cfg->RazdelRequest()->isEnabled());
        QVERIFY(f.line.LineStart());
        cfg->InterfaceTimerTick();
        QVERIFY(cfg->ZoneRequest()->isEnabled() && cfg->RelayRequest()->isEnabled());
        QTest::mouseClick(cfg->RazdelRequest(), Qt::LeftButton);
        QVERIFY(until([&] { return f.wire->Written().contains(withCrc(hex("01 04 0A 00 00 40"))); }));
        QVERIFY(f.line.LineStop());
        // A 1.31 view has no configuration page and leaves the page where it is.
        TzDevice *old = f.device(4, Guid131);
        views.show(old);
        QCOMPARE(cfg->Device(), a);
    }

    // Every record shows once, in the table and the text, whichever firmware; switching away
    // and back replays the device's records once.
    void eventsShowOnce_data() { firmware_data(); }
    void eventsShowOnce() {
        QFETCH(QString, guid);
        Fixture f;
        Views views;
        TzDevice *a = f.device(5, guid.toLatin1().constData());
        TzDevice *b = f.device(6, guid.toLatin1().constData());
        feedEvent(a, 41, 37);
        feedEvent(a, 42, 241);
        feedEvent(b, 7, 3);
        TfrQ500Gw *v = views.show(a);
        TfrEventObserver *obs = views.registry.EventObserver();
        QCOMPARE(obs->parentWidget(), v->PageWidget(TfrQ500Gw::pgEvents));
        QCOMPARE(column(obs->Grid(), TfrEventObserver::colIndex), strs("41 42"));
        feedEvent(a, 43, 3);
        feedEvent(b, 8, 3); // not shown
        QCOMPARE(column(obs->Grid(), TfrEventObserver::colIndex), strs("41 42 43"));
        QCOMPARE(obs->Grid()->item(0, TfrEventObserver::colText)->text(), EventCodeToText(37));
        QCOMPARE(obs->Memo()->document()->blockCount(), 3);
        QVERIFY(obs->Memo()->toPlainText().startsWith(QStringLiteral("#41:  ")));
        v->SetDevice(a); // the same device again: nothing replayed
        QCOMPARE(obs->Grid()->rowCount(), 3);
        v->SetDevice(b);
        QCOMPARE(column(obs->Grid(), TfrEventObserver::colIndex), strs("7 8"));
        v->SetDevice(a);
        QCOMPARE(column(obs->Grid(), TfrEventObserver::colIndex), strs("41 42 43"));
        QCOMPARE(obs->Memo()->document()->blockCount(), 3);
        v->SetDevice(nullptr);
        QCOMPARE(obs->Device(), nullptr);
        QCOMPARE(obs->Grid()->rowCount(), 0);
    }

    // The text line of a record, with and without device address and section.
    void eventLine() {
        TzEvent e;
        e.Index = 12;
        e.Code = 12;
        e.Timestamp = QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9));
        e.Razdel_ID = -1;
        QCOMPARE(TfrEventObserver::EventLine(e), QStringLiteral("#12:  05:03:2024 07:08:09:  [12]  \"\""));
        e.Razdel_ID = 0;
        e.AddrArdan = 3;
        QCOMPARE(TfrEventObserver::EventLine(e),
                 QStringLiteral("#12:  05:03:2024 07:08:09:  [12]  \"\"  Адрес Ардан: 3  Раздел: 0"));
    }

    // The counter, and the switch: nothing without a device; with one it flips the flag and
    // saves.
    void counterAndToggle() {
        Views views;
        TfrEventObserver *obs = views.registry.EventObserver();
        obs->btnEventsClick();
        QCOMPARE(views.saves, 0);
        QCOMPARE(obs->CountLabel()->text(), QStringLiteral("0"));
        Fixture f;
        TzDevice *d = f.device(5);
        d->EventsRemain = 7;
        d->CanReadEvents = false;
        obs->Bind(d);
        QCOMPARE(obs->CountLabel()->text(), QStringLiteral("7"));
        d->EventsRemain = 6;
        obs->InterfaceTimerTick();
        QCOMPARE(obs->CountLabel()->text(), QStringLiteral("6"));
        QVERIFY(!obs->EventsCheck()->isChecked());
        QTest::mouseClick(obs->EventsButton(), Qt::LeftButton);
        QVERIFY(d->CanReadEvents && obs->EventsCheck()->isChecked());
        QCOMPARE(views.saves, 1);
        obs->Unbind(d);
        QCOMPARE(obs->Device(), nullptr);
    }

    // The table and the text keep the newest records only; the table follows new records
    // only while its last row is selected.
    void observerBounded() {
        Fixture f;
        Views views;
        TzDevice *d = f.device(5);
        TzEventList &list = f.state(d)->EventList;
        for (int i = 0; i < TzEventList::MaxEvents + 3; ++i)
            list.AddEvent().Index = i;
        TfrEventObserver *obs = views.registry.EventObserver();
        obs->Bind(d);
        QCOMPARE(obs->Grid()->rowCount(), TzEventList::MaxEvents);
        QCOMPARE(obs->Grid()->item(0, TfrEventObserver::colIndex)->text(), QStringLiteral("3"));
        obs->Grid()->selectRow(5);
        list.AddEvent().Index = 99999;
        emit TzEventHub::Instance().EventAdded(d);
        QCOMPARE(obs->Grid()->rowCount(), TzEventList::MaxEvents);
        QCOMPARE(obs->Grid()->item(0, TfrEventObserver::colIndex)->text(), QStringLiteral("4"));
        QCOMPARE(obs->Grid()->item(TzEventList::MaxEvents - 1, 0)->text(), QStringLiteral("99999"));
        QCOMPARE(obs->Grid()->currentRow(), 4); // the selected record, moved up with the table
        QVERIFY(obs->Memo()->document()->blockCount() <= TzEventList::MaxEvents);
        obs->Grid()->selectRow(TzEventList::MaxEvents - 1);
        list.AddEvent().Index = 100000;
        emit TzEventHub::Instance().EventAdded(d);
        QCOMPARE(obs->Grid()->currentRow(), TzEventList::MaxEvents - 1);
        QCOMPARE(obs->Grid()->item(obs->Grid()->currentRow(), 0)->text(), QStringLiteral("100000"));
    }
};

QTEST_MAIN(TestQ500Views)
#include "tst_q500views.moc"
