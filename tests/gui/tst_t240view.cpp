// The T240-X4 view over devices whose state the controller fills from blocks fed to their
// tags, on a line whose port runs its real queue and worker over a scripted channel: busy
// marks of the shown device only, the status it draws, output buttons and descriptions,
// the settings panels popping up and their refusals, the restart.

#include "../common/T240Fixture.h"
#include "ViewHost.h"
#include "gui/panels/iomodule/TzIoInputsPanel.h"
#include "gui/panels/iomodule/TzIoLogicPanel.h"
#include "gui/panels/iomodule/TzIoRs485Panel.h"
#include "gui/panels/t240x4/TfrT240_X4.h"
#include "gui/widgets/TzBlinker.h"
#include "gui/widgets/TzBusySpinner.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>

using namespace t240test;

namespace {

// The page of a wide panel.
struct Views : ViewHost<TfrT240_X4> {
    Views() : ViewHost({1300, 860}) {}
};

bool spinning(const TfrT240_X4 *v, TzIoGroup g) {
    const auto marks = v->BusyMarks(g);
    return !marks.empty() && std::all_of(marks.begin(), marks.end(), [](auto *m) { return m->IsBusy(); });
}

QByteArray status2(int outputs, int inputs) {
    QByteArray b(30, '\0');
    putWord(b, 8, outputs);
    putWord(b, 20, inputs);
    return b;
}

} // namespace

class TestT240View : public QObject {
    Q_OBJECT
private slots:
    // The marks spin for the groups still being read for the device on screen, not for
    // whatever device another one's read started on.
    void busyMarksPerDevice() {
        Fixture f;
        Views views;
        TzDevice *reading = f.device(1);
        TzDevice *idle = f.device(2);
        TzT240_X4_AltObject *s = f.state(reading);
        s->Busy = TzIoGroups().set(); // its full read has started
        TfrT240_X4 *v = views.show(reading);
        QVERIFY(v);
        QVERIFY(spinning(v, igMac) && spinning(v, igDouts) && spinning(v, igFilter));
        v->SetDevice(idle);
        QVERIFY(!spinning(v, igMac) && v->BusyMarks(igDouts)[0]->isHidden());
        feed(reading->GetTagByID(600780), status2(0b0001, 0));
        v->SetDevice(reading);
        QVERIFY(!spinning(v, igDouts)); // read meanwhile
        QVERIFY(spinning(v, igMac));
        QVERIFY(v->OutputButton(1)->isEnabled());
        QVERIFY(!v->LogicPanel()->isEnabled()); // not read yet
    }

    void statusDrawn() {
        Fixture f;
        Views views;
        TzDevice *d = f.device(1);
        TfrT240_X4 *v = views.show(d);
        feed(d->GetTagByID(600930), analogBlock({1.5f, 0.004f, 9.8f, 5}, 24.25f, 12.5f));
        feed(d->GetTagByID(600780), status2(0b0010, 0b0101));
        feed(d->GetTagByID(36866), hex("00 D0"));
        feed(d->GetTagByID(36867), hex("24 0A"));
        feed(d->GetTagByID(36868), hex("01 01"));
        feed(d->GetTagByID(36869), hex("00 68"));
        feed(d->GetTagByID(81960), hex("01")); // input 1 below its minimum
        feed(d->GetTagByID(85800), hex("01")); // input 4 below and
        feed(d->GetTagByID(85820), hex("01")); // above: the high mark wins
        QByteArray b1(28, '\0');
        putWord(b1, 0, 1);
        const int clock[6] = {2026, 12, 13, 9, 5, 7};
        for (int i = 0; i < 6; ++i)
            putWord(b1, 6 + 2 * i, clock[i]);
        feed(d->GetTagByID(600070), b1);
        v->InterfaceTimerTick();
        QCOMPARE(v->IdLabel()->text(), QStringLiteral("00-D0-24-0A-01-01"));
        QCOMPARE(v->VersionLabel()->text(), QStringLiteral("1.04"));
        QCOMPARE(v->DateLabel()->text(), QStringLiteral("13.12.2026"));
        QCOMPARE(v->TimeLabel()->text(), QStringLiteral("09:05:07"));
        QCOMPARE(v->BoxLabel()->text(), QStringLiteral("ОТКРЫТ"));
        QCOMPARE(v->PowerLabel(1)->text(), QStringLiteral("24.25 В"));
        QCOMPARE(v->PowerLabel(2)->text(), QStringLiteral("12.50 В"));
        QCOMPARE(v->AnalogValue(1)->text(), QStringLiteral("1.50 В"));
        QCOMPARE(v->AnalogValue(2)->text(), QStringLiteral("0.00 В"));
        QCOMPARE(v->AnalogValue(3)->text(), QStringLiteral("9.80 В"));
        QCOMPARE(TfrT240_X4::PictureName(v->AnalogAlarm(1)), QStringLiteral("alarmLow"));
        QCOMPARE(v->AnalogAlarm(1)->toolTip(), QStringLiteral("Пониженное напряжение"));
        QCOMPARE(TfrT240_X4::PictureName(v->AnalogAlarm(4)), QStringLiteral("alarmHigh"));
        QCOMPARE(v->AnalogAlarm(4)->toolTip(), QStringLiteral("Повышенное напряжение"));
        QVERIFY(v->AnalogAlarm(2)->isHidden());
        QCOMPARE(TfrT240_X4::PictureName(v->InputPicture(1)), QStringLiteral("circleOn"));
        QCOMPARE(TfrT240_X4::PictureName(v->InputPicture(2)), QStringLiteral("circleOff"));
        QCOMPARE(TfrT240_X4::PictureName(v->OutputPicture(2)), QStringLiteral("relayOn"));
        QCOMPARE(TfrT240_X4::PictureName(v->OutputPicture(1)), QStringLiteral("relayOff"));
    }

    // A button switches its output and shows it waiting; a second click meanwhile sends
    // nothing. A description is saved once, a second after the last keystroke.
    void outputsAndDescriptions() {
        Fixture f;
        Views views;
        TzDevice *d = f.device(1);
        TfrT240_X4 *v = views.show(d);
        feed(d->GetTagByID(600780), status2(0, 0));
        QVERIFY(f.line.LineStart());
        QTest::mouseClick(v->OutputButton(3), Qt::LeftButton);
        QCOMPARE(TfrT240_X4::PictureName(v->OutputPicture(3)), QStringLiteral("relayMid"));
        QTest::mouseClick(v->OutputButton(3), Qt::LeftButton);
        QCOMPARE(int(f.line.ModbusAnswerList().size()), 1);
        QCOMPARE(f.echo(1), QList<QByteArray>{withCrc(hex("01 05 11 00 FF 00"))});
        feed(d->GetTagByID(600780), status2(0b0100, 0));
        v->InterfaceTimerTick();
        QCOMPARE(TfrT240_X4::PictureName(v->OutputPicture(3)), QStringLiteral("relayOn"));

        QLineEdit *edit = v->OutputDescription(2);
        QTest::keyClicks(edit, QStringLiteral("pu"));
        QTest::qWait(400);
        QTest::keyClicks(edit, QStringLiteral("mp"));
        QTest::qWait(700);
        QCOMPARE(views.saves, 0); // 1.1 s after the first keystroke, 0.7 s after the last
        QVERIFY(QTest::qWaitFor([&] { return views.saves == 1; }, 3000));
        QCOMPARE(f.state(d)->DOUTs[1].Hint, QStringLiteral("pump"));
        QTest::qWait(1200);
        QCOMPARE(views.saves, 1);
        QVERIFY(f.line.LineStop());
    }

    // Settings buttons open their panel beside them, one at a time, and fade the strips; a
    // click on the background closes it.
    void panelsPopUp() {
        Fixture f;
        Views views;
        TzDevice *d = f.device(1);
        TfrT240_X4 *v = views.show(d);
        QPushButton *rs485 = v->SettingsButton(0);
        QTest::mouseClick(rs485, Qt::LeftButton);
        QCOMPARE(v->CurrPanel(), static_cast<QWidget *>(v->Rs485Panel()));
        QVERIFY(v->Rs485Panel()->isVisible());
        QVERIFY(v->Rs485Panel()->x() >= rs485->mapTo(v, QPoint(rs485->width(), 0)).x());
        QVERIFY(!v->Rs485Panel()->isEnabled()); // nothing read yet
        QTest::mouseClick(v->SettingsButton(2), Qt::LeftButton);
        QCOMPARE(v->CurrPanel(), static_cast<QWidget *>(v->LogicPanel()));
        QVERIFY(v->Rs485Panel()->isHidden());
        QTest::mouseClick(v, Qt::LeftButton, {}, QPoint(v->width() - 5, v->height() - 5));
        QVERIFY(!v->CurrPanel());
        QVERIFY(v->LogicPanel()->isHidden());
    }

    // "Принять" without a format writes nothing and blinks the list; with 8E1 at 19200 it
    // writes 6 and 5 and shows "!".
    void rs485Panel() {
        Fixture f;
        Views views;
        TzDevice *d = f.device(1);
        TfrT240_X4 *v = views.show(d);
        QVERIFY(f.line.LineStart());
        TzIoRs485Panel *p = v->Rs485Panel();
        p->Format()->setCurrentIndex(-1);
        QVERIFY(!p->ApplyClick());
        QVERIFY(TzBlinker::Find(p->Format()));
        QVERIFY(f.line.ModbusAnswerList().empty());
        p->Format()->setCurrentIndex(p->Format()->findText(QStringLiteral("MODBUS RTU 8E1")));
        p->Baud()->setCurrentIndex(p->Baud()->findText(QStringLiteral("19200")));
        QVERIFY(p->ApplyClick());
        QCOMPARE(f.echo(4).mid(1, 2),
                 (QList<QByteArray>{withCrc(hex("01 06 70 00 00 05")), withCrc(hex("01 06 70 01 00 06"))}));
        QVERIFY(v->NeedResetLabel()->isVisible());
        QVERIFY(f.line.LineStop());
    }

    // The calculator's " Установить" in 64 bits, and its refusal.
    void calculator() {
        Fixture f;
        Views views;
        TzDevice *d = f.device(1);
        TfrT240_X4 *v = views.show(d);
        TzIoLogicPanel *p = v->LogicPanel();
        p->Closed()->setTime(QTime(1, 0));
        p->Open()->setTime(QTime(0, 49, 13, 500));
        QVERIFY(p->SetTimesClick());
        QCOMPARE(p->Period()->value(), 65535);
        QCOMPARE(p->Duty()->value(), 549);
        QCOMPARE(p->SafeDuty()->value(), 549);
        p->Closed()->setTime(QTime(0, 0, 0, 49));
        p->Open()->setTime(QTime(0, 0, 0, 50));
        QVERIFY(!p->SetTimesClick());
        QVERIFY(TzBlinker::Find(p->Closed()) && TzBlinker::Find(p->Open()));
        QCOMPARE(p->Period()->value(), 65535);
        p->Period()->setValue(100);
        p->Duty()->setValue(250);
        QCOMPARE(p->Closed()->time(), QTime(0, 0, 2, 500));
        QCOMPARE(p->Open()->time(), QTime(0, 0, 7, 500));
    }

    void restart() {
        Fixture f;
        Views views;
        TzDevice *d = f.device(1);
        TfrT240_X4 *v = views.show(d);
        feed(d->GetTagByID(600780), status2(0, 0));
        f.state(d)->NeedReset = true;
        v->InterfaceTimerTick();
        QVERIFY(v->NeedResetLabel()->isVisible());
        QVERIFY(f.line.LineStart());
        QTest::mouseClick(v->SettingsButton(1), Qt::LeftButton);
        QTest::mouseClick(v->RestartButton(), Qt::LeftButton);
        QCOMPARE(f.echo(1), QList<QByteArray>{withCrc(hex("01 06 EA 60 55 AA"))});
        QVERIFY(v->NeedResetLabel()->isHidden());
        QVERIFY(!v->CurrPanel());
        QVERIFY(spinning(v, igMac) && spinning(v, igDouts));
        QVERIFY(!v->OutputButton(1)->isEnabled());
        QVERIFY(f.line.LineStop());
    }
};

QTEST_MAIN(TestT240View)
#include "tst_t240view.moc"
