// The views of both relay modules over devices whose state the controller fills from
// answers fed to their tags, on a line whose port runs its real queue and worker over a
// scripted channel: busy marks of the shown device only, the outputs and descriptions, the
// PWM panel of the RZ-0010 with its calculator, the inputs, outputs and logic panel of the
// RZ-1020.

#include "../common/T340Fixture.h"
#include "ViewHost.h"
#include "core/devices/iomodule/IoModuleParsers.h"
#include "gui/panels/iomodule/TzIoLogicPanel.h"
#include "gui/panels/t340rz/TfrT340_RZ_0010.h"
#include "gui/panels/t340rz/TfrT340_RZ_1020.h"
#include "gui/widgets/TzBlinker.h"
#include "gui/widgets/TzBusySpinner.h"
#include "gui/widgets/TzNumberField.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include <algorithm>

using namespace t340test;

namespace {

template <class View> struct Views : ViewHost<View> {
    Views() : ViewHost<View>({1300, 860}) {}
};

bool spinning(const TzIoModuleView *v, TzIoGroup g) {
    const auto marks = v->BusyMarks(g);
    return !marks.empty() && std::all_of(marks.begin(), marks.end(), [](auto *m) { return m->IsBusy(); });
}

QString picture(const QLabel *l) {
    return l->property("picture").toString();
}

// A PWM block of ten outputs: output k (from 0) has count unit k+1, period 100 + k, duty 10 k.
QByteArray shimBlock() {
    QByteArray b;
    for (int k = 0; k < 10; ++k)
        for (int w : {k + 1, 100 + k, 10 * k})
            b += QByteArray(1, char(w >> 8)) + char(w & 0xFF);
    return b;
}

} // namespace

class TestT340Views : public QObject {
    Q_OBJECT
private slots:
    // The marks spin for the groups still being read for the device on screen only.
    void busyMarksPerDevice() {
        Fixture f;
        Views<TfrT340_RZ_0010> views;
        TzDevice *reading = f.device(3);
        TzDevice *idle = f.device(4);
        state0010(reading)->Busy = TzIoGroups().set();
        auto *v = views.show(reading);
        QVERIFY(v);
        QVERIFY(spinning(v, igDouts) && spinning(v, igShim) && spinning(v, igPower));
        QVERIFY(!v->OutputButton(1)->isEnabled());
        v->SetDevice(idle);
        QVERIFY(!spinning(v, igDouts) && !spinning(v, igPower));
        feedWord(reading->GetTagByID(60016), 1);
        feedWord(reading->GetTagByID(60015), 0);
        feedWord(reading->GetTagByID(24582), 24310);
        v->SetDevice(reading);
        QVERIFY(!spinning(v, igDouts) && !spinning(v, igPower) && spinning(v, igShim));
        QVERIFY(v->OutputButton(1)->isEnabled());
        QCOMPARE(picture(v->OutputPicture(1)), QStringLiteral("relayOn"));
        QCOMPARE(picture(v->OutputPicture(2)), QStringLiteral("relayOff"));
        QCOMPARE(v->PowerLabel()->text(), QStringLiteral("24.31 В")); // with its unit, as the T240-X4
    }

    // An output button shows the output waiting once the switch is queued; a description
    // is kept in the device's state and saved once, a second after the last keystroke.
    void outputsAndDescriptions() {
        Fixture f;
        Views<TfrT340_RZ_0010> views;
        TzDevice *d = f.device(3);
        auto *v = views.show(d);
        QVERIFY(f.line.LineStart());
        feedWord(d->GetTagByID(60016), 0);
        feedWord(d->GetTagByID(60015), 0);
        v->OutputButton(20)->click();
        QCOMPARE(picture(v->OutputPicture(20)), QStringLiteral("relayMid"));
        QVERIFY(f.pending().contains(4096 + 128 * 19));
        QTest::keyClicks(v->OutputEdit(7), QStringLiteral("pump"));
        QCOMPARE(state0010(d)->DOUTs[6].Hint, QStringLiteral("pump"));
        QCOMPARE(views.saves, 0);
        QTRY_COMPARE_WITH_TIMEOUT(views.saves, 1, 3000);
        QVERIFY(f.line.LineStop());
    }

    // The PWM panel takes the blocks' values for the selected output, the box the output's
    // safe state; the calculator shows the times and keeps them when they cannot be shown.
    void shimPanel() {
        Fixture f;
        Views<TfrT340_RZ_0010> views;
        TzDevice *d = f.device(3);
        auto *v = views.show(d);
        QVERIFY(!v->ShimPanel()->isEnabled());
        feed(d->GetTagByID(600170), shimBlock());
        feed(d->GetTagByID(600470), shimBlock());
        feedWord(d->GetTagByID(60014), 0x0004);
        v->InterfaceTimerTick();
        QVERIFY(v->ShimPanel()->isEnabled());
        v->ShimSelector(13)->click();
        QCOMPARE(v->ApplyLabel()->text(), QStringLiteral("Применить #13"));
        QCOMPARE(v->ShimScale()->value(), 3);
        QCOMPARE(v->ShimPeriod()->value(), 102);
        QCOMPARE(v->ShimKoef()->value(), 20);
        QVERIFY(!v->CloseEnabled()->isChecked());
        v->ShimSelector(3)->click();
        QVERIFY(v->CloseEnabled()->isChecked());
        v->ShimScale()->setValue(1);
        v->ShimPeriod()->setValue(100);
        v->ShimKoef()->setValue(500);
        QCOMPARE(v->ClosedTime()->text(), QStringLiteral("00:00:00.500"));
        QCOMPARE(v->OpenTime()->text(), QStringLiteral("00:00:00.500"));
        v->ShimScale()->setValue(240);
        v->ShimPeriod()->setValue(36000);
        QCOMPARE(v->ClosedTime()->text(), QStringLiteral("12:00:00.000"));
        v->ShimKoef()->setValue(1000); // 24 hours: cannot be shown
        QCOMPARE(v->ClosedTime()->text(), QStringLiteral("12:00:00.000"));
        QCOMPARE(v->OpenTime()->text(), QStringLiteral("12:00:00.000"));
        // The apply writes output 3's four registers; a stopped line sends nothing.
        QVERIFY(!v->ShimApply());
        QVERIFY(f.line.LineStart());
        QVERIFY(v->ShimApply());
        QCOMPARE(state0010(d)->DOUTs[2].Status, dosShim);
        const int b = 4096 + 128 * 2;
        QCOMPARE(f.pending(), (QList<int>{b + 3, b + 4, b + 5, b + 8}));
        QVERIFY(f.line.LineStop());
    }

    // A period typed out of range is never written unseen: the apply that finds it shows the
    // nearer bound (blinking, the range in the tooltip) and writes nothing; once the operator
    // has had it on screen, the next apply writes what is shown.
    void shimOutOfRangeIsShownBeforeWritten() {
        Fixture f;
        Views<TfrT340_RZ_0010> views;
        TzDevice *d = f.device(3);
        auto *v = views.show(d);
        feed(d->GetTagByID(600170), shimBlock());
        feed(d->GetTagByID(600470), shimBlock());
        feedWord(d->GetTagByID(60014), 0);
        v->InterfaceTimerTick();
        v->PopupPanel(v->ShimButton());
        v->ShimSelector(1)->click();
        QCOMPARE(v->ShimPeriod()->value(), 100);
        QVERIFY(f.line.LineStart());
        v->ShimPeriod()->setFocus();
        v->ShimPeriod()->selectAll();
        QTest::keyClicks(v->ShimPeriod(), QStringLiteral("20"));
        QVERIFY(!v->ShimApply());
        QVERIFY(f.pending().isEmpty());
        QCOMPARE(v->ShimPeriod()->value(), 50);
        QCOMPARE(v->ShimPeriod()->text(), QStringLiteral("50"));
        QTRY_VERIFY(TzBlinker::Find(v->ShimPeriod()));
        QVERIFY(v->ShimPeriod()->toolTip().contains(QStringLiteral("Диапазон: 50..36000")));
        QVERIFY(!v->ShimApply()); // still blinking: not seen yet
        QTest::qWait(TzNumberField::SeenAfterMs + 50);
        QVERIFY(v->ShimApply());
        QCOMPARE(state0010(d)->DOUTs[0].ShimPeriod, 50);
        for (int id : {4096 + 3, 4096 + 4, 4096 + 5, 4096 + 8})
            QVERIFY(f.pending().contains(id));
        QVERIFY(f.line.LineStop());
    }

    // A settings panel belongs to the device it was opened for: showing another device, or
    // another type's view, closes it; a redraw of the same device leaves it open.
    void settingsPanelFollowsTheShownDevice() {
        Fixture f;
        Views<TfrT340_RZ_0010> views;
        TzDevice *a = f.device(3), *b = f.device(4);
        auto *v = views.show(a);
        v->PopupPanel(v->ShimButton());
        QCOMPARE(v->CurrPanel(), static_cast<QWidget *>(v->ShimPanel()));
        v->SetDevice(a);
        QVERIFY(v->ShimPanel()->isVisible());
        v->SetDevice(b);
        QVERIFY(!v->CurrPanel());
        QVERIFY(!v->ShimPanel()->isVisible());
        QVERIFY(!v->ShimButton()->isChecked());
        v->PopupPanel(v->ShimButton());
        v->hide(); // another device type is shown in its place
        QVERIFY(!v->CurrPanel());
        QVERIFY(!v->ShimPanel()->isVisibleTo(v));
    }

    // The header keeps every value whole in a narrow view (a small window, a large scale
    // factor): it takes smaller fonts rather than cut the title or the identifier.
    void headerFitsANarrowView() {
        Fixture f;
        Views<TfrT340_RZ_1020> views;
        TzDevice *d = f.device(5, Guid1020);
        auto *v = views.show(d);
        v->IdLabel()->setText(QStringLiteral("00-D0-34-10-01-05"));
        v->VersionLabel()->setText(QStringLiteral("1.01"));
        v->DateLabel()->setText(QStringLiteral("14.12.2026"));
        v->TimeLabel()->setText(QStringLiteral("05:09:59"));
        auto *header = v->findChild<QWidget *>(QStringLiteral("ioHeader"));
        QVERIFY(header);
        v->resize(930, 700); // what a 1280-pixel window leaves it beside the tree
        QVERIFY2(header->layout()->sizeHint().width() <= v->width(),
                 qPrintable(QString::number(header->layout()->sizeHint().width())));
        v->resize(1300, 860); // room again: the normal fonts come back
        QVERIFY(header->layout()->sizeHint().width() <= v->width());
        QVERIFY(v->IdLabel()->font().pointSize() >= 12);
    }

    // The RZ-1020 view: inputs in two strips, outputs, the logic panel refilled when the
    // logic tags have been read.
    void view1020() {
        Fixture f;
        Views<TfrT340_RZ_1020> views;
        TzDevice *d = f.device(5, Guid1020);
        auto *v = views.show(d);
        QVERIFY(v);
        feedWord(d->GetTagByID(60070), 0x0821); // inputs 1, 6, 12
        feedWord(d->GetTagByID(60062), 0x0002); // output 2
        v->InterfaceTimerTick();
        for (int n = 1; n <= 12; ++n)
            QCOMPARE(picture(v->InputPicture(n)),
                     n == 1 || n == 6 || n == 12 ? QStringLiteral("circleOn") : QStringLiteral("circleOff"));
        QCOMPARE(picture(v->OutputPicture(2)), QStringLiteral("relayOn"));
        QVERIFY(v->OutputButton(6)->isEnabled());
        const int b = 4096 + 128 * 4; // output 5
        d->GetTagByID(b + 8)->SetValue(250);
        d->GetTagByID(b + 1016)->SetValue(1);
        v->LogicPanel()->SelectOutput(5);
        feedWord(d->GetTagByID(4756), 9);
        QCOMPARE(v->LogicPanel()->Period()->value(), 250);
        QCOMPARE(v->LogicPanel()->Function()->currentIndex(), 1);
    }
};

QTEST_MAIN(TestT340Views)
#include "tst_t340views.moc"
