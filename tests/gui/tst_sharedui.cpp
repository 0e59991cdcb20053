// Shared widgets: field blinks, check items and the picture store.
#include "gui/widgets/TzBlinker.h"
#include "gui/widgets/TzCheckItems.h"
#include "gui/widgets/TzImageStorage.h"
#include "gui/widgets/TzNumberField.h"
#include "gui/widgets/TzTheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

// QtTest runs each private slot as one test; a slot ending in _data fills the rows that the slot
// of the same name reads with QFETCH.
class TestSharedUi : public QObject {
    Q_OBJECT
private slots:
    // Six red blinks: lit and dark 75 ms each, then the blinker goes away by itself.
    void blinkRunsItsCountAndGoes() {
        QLineEdit edit;
        edit.resize(120, 24);
        QPointer<TzBlinker> b = TzBlinker::BlinkRed(&edit);
        QVERIFY(b);
        QCOMPARE(b->Colour(), BlinkRejected);
        QCOMPARE(b->Counter(), 6);
        QCOMPARE(TzBlinker::Find(&edit), b.data());
        int lit = 0;
        bool wasLit = false;
        QElapsedTimer t;
        t.start();
        QSignalSpy finished(b.data(), &TzBlinker::Finished);
        // Polls every 5 ms until the blinker emits Finished, is deleted (the QPointer turns null),
        // or 3 s pass; each access re-checks b, since the blinker may delete itself during any
        // wait.
        while (b && !finished.count() && t.elapsed() < 3000) {
            QTest::qWait(5);
            // Counts only dark-to-lit edges, so each lit phase counts once however many 5 ms polls
            // land inside it.
            if (b && b->Lit() && !wasLit) ++lit;
            if (b) wasLit = b->Lit();
        }
        QCOMPARE(finished.count(), 1);
        QCOMPARE(lit, 6);
        // 13 ticks of 75 ms; generous upper bound for a loaded machine.
        QVERIFY2(t.elapsed() >= 12 * TzBlinker::HalfBlinkMs, qPrintable(QString::number(t.elapsed())));
        // Once Finished has been seen, Find no longer reports a blinker for the field, so a new
        // blink can start cleanly.
        QVERIFY(!TzBlinker::Find(&edit));
        // Polled with a timeout because the deletion may come after Finished rather than with it.
        QTRY_VERIFY(!b); // deleted itself
    }

    void blinksOnSeveralFieldsRunTogether() {
        QLineEdit a, c;
        // A count of 3 against the red blink's 6, so this one must finish first.
        TzBlinker *ba = TzBlinker::BlinkControl(&a, BlinkAttention, 3);
        TzBlinker *bc = TzBlinker::BlinkRed(&c);
        QSignalSpy fa(ba, &TzBlinker::Finished), fc(bc, &TzBlinker::Finished);
        QCOMPARE(ba->Colour(), BlinkAttention);
        QTRY_COMPARE_WITH_TIMEOUT(fa.count(), 1, 3000);
        QVERIFY(TzBlinker::Find(&c)); // the longer one still runs
        QTRY_COMPARE_WITH_TIMEOUT(fc.count(), 1, 3000);
    }

    void newBlinkReplacesRunningOne() {
        QLineEdit e;
        QPointer<TzBlinker> first = TzBlinker::BlinkRed(&e);
        TzBlinker *second = TzBlinker::BlinkControl(&e, BlinkAttention, 3);
        // Checked with no wait in between: a second blink on the same control deletes the first at
        // once.
        QVERIFY(!first);
        QCOMPARE(TzBlinker::Find(&e), second);
        // A null control or a count of zero is refused with a null result, and no blinker is made.
        QCOMPARE(TzBlinker::BlinkControl(nullptr, BlinkRejected, 6), nullptr);
        QCOMPARE(TzBlinker::BlinkControl(&e, BlinkRejected, 0), nullptr);
    }

    // A control that goes while it blinks takes its blinker with it.
    void controlDestroyedWhileBlinking() {
        // On the heap so the control can be deleted while its blinker is still running.
        auto *e = new QLineEdit;
        QPointer<TzBlinker> b = TzBlinker::BlinkRed(e);
        // Longer than one 75 ms half-blink, so at least one tick has already happened.
        QTest::qWait(100);
        delete e;
        // No wait before this check: the blinker is gone as soon as the control is deleted.
        QVERIFY(!b);
        // Keeps the event loop turning past more ticks, so a timer left behind would fire inside
        // this test.
        QTest::qWait(200);
    }

    // The tag comes from the digits in the text joined in order: "COM12" gives 12, "ttyUSB1-2"
    // joins 1 and 2 into 12, and text without digits gives -1.
    void checkListItem_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("tag");
        QTest::newRow("COM12") << QStringLiteral("COM12") << 12;
        QTest::newRow("digits spread") << QStringLiteral("ttyUSB1-2") << 12;
        QTest::newRow("no digits") << QStringLiteral("MODBUS") << -1;
    }
    void checkListItem() {
        QFETCH(QString, text);
        QFETCH(int, tag);
        QListWidget list;
        int object = 0;
        QSignalSpy changed(&list, &QListWidget::itemChanged);
        // Arguments are the text, the list, the initial check state and the object pointer that is
        // stored on the item.
        QListWidgetItem *item = AddCheckListBoxItem(text, &list, true, &object);
        QCOMPARE(list.count(), 1);
        QCOMPARE(CheckListItemTag(item), tag);
        QVERIFY(IsChecked(item));
        // The item cannot be selected, so clicks act only on its check box.
        QVERIFY(!(item->flags() & Qt::ItemIsSelectable));
        // Returns the same pointer that was passed when the item was created.
        QCOMPARE(TagObject<int>(item), &object);
        SetChecked(item, false);
        QCOMPARE(changed.count(), 1); // a box change reaches the list's listeners
        QVERIFY(!IsChecked(item));
    }

    void checkTreeItem() {
        QTreeWidget tree;
        int object = 0;
        QTreeWidgetItem *root = AddCheckTreeViewItem(QStringLiteral("COM3"), &tree, nullptr, &object, true);
        QTreeWidgetItem *child = AddCheckTreeViewItem(QStringLiteral("dev"), &tree, root, nullptr, false);
        // The extra false gives an item with no check box, even though checked is true.
        QTreeWidgetItem *plain =
            AddCheckTreeViewItem(QStringLiteral("msg"), &tree, root, nullptr, true, false);
        QCOMPARE(tree.topLevelItemCount(), 1);
        QCOMPARE(root->childCount(), 2);
        // A parent that receives children is shown expanded.
        QVERIFY(root->isExpanded());
        QVERIFY(IsChecked(root));
        QVERIFY(!IsChecked(child));
        QCOMPARE(TagObject<int>(root), &object);
        QVERIFY(!(plain->flags() & Qt::ItemIsUserCheckable));
        QVERIFY(!plain->data(0, Qt::CheckStateRole).isValid()); // no box drawn at all
    }

    void pictures() {
        // QVERIFY2 prints the picture's name, so a failure shows which entry is broken.
        for (const QString &name : TzImageStorage::Names()) {
            const QPixmap pm = TzImageStorage::Picture(name, 16);
            QVERIFY2(!pm.isNull() && pm.width() == 16, qPrintable(name));
            // Something is drawn: not every pixel transparent.
            const QImage img = pm.toImage();
            // The scan stops at the first pixel with non-zero alpha.
            bool drawn = false;
            for (int y = 0; y < img.height() && !drawn; ++y)
                for (int x = 0; x < img.width() && !drawn; ++x)
                    drawn = qAlpha(img.pixel(x, y)) > 0;
            QVERIFY2(drawn, qPrintable(name));
        }
        // An unknown name gives a null pixmap, not a placeholder.
        QVERIFY(TzImageStorage::BmpByName16(QStringLiteral("no such picture")).isNull());
        QVERIFY(!TzImageStorage::BmpByName16(QStringLiteral("MaximizeA")).isNull());
        QVERIFY(!TzImageStorage::BmpByName16(QStringLiteral("MaximizeB")).isNull());
        QVERIFY(TzImageStorage::Logo(64).height() == 64);
    }

    void styleSheetIsCarried() {
        const QString sheet = StyleSheetText(QStringLiteral("StyleMain"));
        QVERIFY(sheet.contains(QStringLiteral("#1A2632")));
        QVERIFY(sheet.contains(QStringLiteral("#203E65")));
        QWidget w;
        // A style that cannot be found reports false and leaves the widget's sheet as it was,
        // empty here.
        QVERIFY(!LoadStyleFromResource(&w, QStringLiteral("NoSuchStyle")));
        QVERIFY(w.styleSheet().isEmpty());
        QVERIFY(LoadStyleFromResource(&w, QStringLiteral("StyleMain")));
    }

    // A disabled accent button ("Открыть проект" with an empty list) does not look enabled.
    void disabledAccentButtonLooksDisabled() {
        QWidget host;
        QVERIFY(LoadStyleFromResource(&host, QStringLiteral("StyleMain")));
        QPushButton b(QStringLiteral("Открыть проект"), &host);
        // Set before show(): Qt reads dynamic properties for style selectors when it polishes a
        // widget, so a later change would need a repolish.
        b.setProperty("accent", true);
        b.resize(160, 32);
        host.show();
        // Samples one pixel 6 px from the left edge at half height, inside the button's fill and
        // clear of its centred text.
        const auto fill = [&b] { return b.grab().toImage().pixelColor(6, b.height() / 2); };
        const QColor enabled = fill();
        b.setEnabled(false);
        const QColor disabled = fill();
        // Passes if lightness differs by more than 20 or saturation by more than 60; on failure it
        // prints both colours.
        QVERIFY2(qAbs(enabled.lightness() - disabled.lightness()) > 20 ||
                     qAbs(enabled.saturation() - disabled.saturation()) > 60,
                 qPrintable(enabled.name() + u' ' + disabled.name()));
    }

    // A number field never drops what is typed without a word: integers out of range are
    // clamped to the nearer bound, other text is refused; both blink, say why and the range
    // in the tooltip, and count as unseen for a moment.
    void numberField_data() {
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("before");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("after");
        QTest::addColumn<QString>("said"); // in the tooltip besides the range; empty: no correction
        // 12 lies within 1..16, so it is kept and the tooltip shows only the range.
        QTest::newRow("in range") << 1 << 16 << 9 << "12" << 12 << "";
        // 20 is below 50, so it is clamped to the lower bound, 50.
        QTest::newRow("below") << 50 << 36000 << 100 << "20" << 50
                               << "Значение 20 вне диапазона, исправлено на 50";
        QTest::newRow("above") << 1 << 65535 << 5 << "70000" << 65535
                               << "Значение 70000 вне диапазона, исправлено на 65535";
        QTest::newRow("negative") << 50 << 10000 << 60 << "-5" << 50
                                  << "Значение -5 вне диапазона, исправлено на 50";
        // Not an integer, so the earlier value, 9, stays.
        QTest::newRow("letters") << 1 << 16 << 9 << "abc99" << 9 << "«abc99» — не целое число, оставлено 9";
        QTest::newRow("empty") << 1 << 16 << 9 << "" << 9 << "Пустое поле — не целое число, оставлено 9";
    }
    void numberField() {
        QFETCH(int, min);
        QFETCH(int, max);
        QFETCH(int, before);
        QFETCH(QString, typed);
        QFETCH(QString, said);
        QWidget panel;
        // Arguments are the minimum, the maximum and the starting value.
        auto *field = new TzNumberField(min, max, before, &panel);
        // A second widget that takes focus, so the number field loses it.
        auto *other = new QLineEdit(&panel);
        panel.show();
        // Focus and key clicks need a window that has been exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        field->setFocus();
        // Selecting all and pressing Delete empties the field before typing.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, typed);
        QCOMPARE(field->text(), typed); // nothing is dropped while typing
        other->setFocus();              // leaving the field settles it
        // QTEST compares the value with this row's "after" column.
        QTEST(field->value(), "after");
        QCOMPARE(field->text(), QString::number(field->value()));
        const QString range = QStringLiteral("Диапазон: %1..%2").arg(min).arg(max);
        if (said.isEmpty()) {
            QCOMPARE(field->toolTip(), range);
            QVERIFY(!TzBlinker::Find(field));
            // CheckAll is true here because no field under the panel holds an unseen correction.
            QVERIFY(TzNumberField::CheckAll(&panel));
            return;
        }
        QVERIFY(field->toolTip().contains(said));
        QVERIFY(field->toolTip().contains(range));
        // Polled, since the blink may start on a later event-loop turn.
        QTRY_VERIFY(TzBlinker::Find(field));
        QCOMPARE(TzBlinker::Find(field)->Colour(), BlinkRejected);
        QVERIFY(!TzNumberField::CheckAll(&panel)); // shown, not seen yet
        // Typing again gives the field its own tooltip back and the value counts as seen.
        field->setFocus();
        QTest::keyClick(field, Qt::Key_End);
        // Any edit counts: removing one character restores the plain range tooltip and clears the
        // correction.
        QTest::keyClick(field, Qt::Key_Backspace);
        QCOMPARE(field->toolTip(), range);
        QVERIFY(field->Correction().isEmpty());
    }
};

// QTEST_MAIN creates the application object that the widgets need, then runs every slot with its
// data rows.
QTEST_MAIN(TestSharedUi)
#include "tst_sharedui.moc"
