// A device its line has lost, as the views show it: the texts of the lost link, and every
// view of every type (the generic one too) over a device on a line whose port runs its
// real queue and worker over a scripted channel, lost by real failed requests and found
// again by a real answer: the header mark, the values drawn stale (the converter's zones
// "Timeout") at the next redraw, and back to normal once the device answers.

#include "../common/BoundDevices.h"
#include "../common/HandOvers.h"
#include "../common/TestUtil.h"
#include "ViewHost.h"
#include "core/devices/q500gw/TzQ500GwController.h"
#include "gui/panels/TfrGenericDevice.h"
#include "gui/panels/TzLinkMark.h"
#include "gui/panels/q500gw/TfrQ500Gw.h"
#include "gui/panels/t340rz/TfrT340_RZ_0010.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTableWidget>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using testutil::until;
using testutil::withCrc;

namespace {

// A good answer to a read request, every data byte 01h (not a value any device starts with).
QByteArray goodAnswer(const QByteArray &request) {
    const int func = uint8_t(request[1]);
    const int count = uint8_t(request[4]) * 256 + uint8_t(request[5]);
    const int bytes = func <= 2 ? (count + 7) / 8 : 2 * count;
    return withCrc(request.left(2) + char(bytes) + QByteArray(bytes, '\x01'));
}

struct Fixture : BoundDevices {
    int played = 0; // frames of the wire answered or failed so far

    // Plays the exchange of the next frame the line writes (a good answer, or silence) and
    // waits until the line has taken its result.
    bool play(bool answer) {
        if (!until([&] { return wire->Written().size() > played; })) return false;
        const QByteArray request = wire->Written()[played++];
        if (answer)
            wire->Answer(goodAnswer(request));
        else
            wire->Fail(prNoAnswer);
        return until([&] { return line.Stats().Requests >= uint64_t(played); });
    }
    // The device's next poll cycle: the clock moves on by its period until the line asks it
    // something (a module whose only read is its identity stays locked for its lock time).
    bool cycle(TzDevice *d) {
        for (int i = 0; i < 10 && line.ModbusAnswerList().empty(); ++i) {
            clock.Advance(uint64_t(d->Freq));
            line.OprosTimerTimer();
        }
        return !line.ModbusAnswerList().empty();
    }
    // Silence for every request, cycle after cycle, until the line has lost the device, then
    // for the request already on its way. False when it is not lost.
    bool lose(TzDevice *d) {
        for (int i = 0; i < 10 && !d->Link.IsLost(); ++i) {
            if (!cycle(d) || !play(false)) return false;
        }
        for (int i = 0; i < 10 && !line.ModbusAnswerList().empty(); ++i)
            if (!play(false)) return false;
        return d->Link.IsLost() && line.ModbusAnswerList().empty();
    }
};

// The widgets a view draws faded (StaleOpacity) while its device is lost.
QList<QWidget *> fadedParts(TzDeviceView *v) {
    if (auto *q = qobject_cast<TfrQ500Gw *>(v)) return {q->DateLabel(), q->TimeLabel(), q->RelayList()};
    QList<QWidget *> parts;
    auto *io = qobject_cast<TzIoModuleView *>(v);
    if (!io) return parts;
    for (QGroupBox *strip : io->findChildren<QGroupBox *>(Qt::FindDirectChildrenOnly))
        parts << strip;
    if (io->DateLabel()) parts << io->DateLabel() << io->TimeLabel();
    if (auto *rz = qobject_cast<TfrT340_RZ_0010 *>(v)) parts << rz->PowerLabel();
    return parts;
}

// Whether what the view draws stale is drawn stale (or, !stale, as it is): its faded parts,
// and the values and qualities of the generic view's table.
bool drawnStale(TzDeviceView *v, const QList<QWidget *> &faded, bool stale) {
    const qreal opacity = stale ? StaleOpacity : 1.0;
    if (!std::all_of(faded.begin(), faded.end(), [&](QWidget *w) { return Opacity(w) == opacity; }))
        return false;
    if (auto *g = qobject_cast<TfrGenericDevice *>(v)) {
        const QTableWidget *t = g->Table();
        for (int row = 0; row < t->rowCount(); ++row)
            for (int col : {TfrGenericDevice::colValue, TfrGenericDevice::colQuality})
                if ((t->item(row, col)->foreground().color() == QColor(StaleTextColor)) != stale)
                    return false;
        return t->rowCount() > 0;
    }
    return !faded.isEmpty();
}

QString zoneCell(TzDeviceView *v, int column) {
    auto *q = qobject_cast<TfrQ500Gw *>(v);
    return q && q->Grid()->rowCount() > 0 ? q->Grid()->item(0, column)->text() : QString();
}

const QString TimeRe = QStringLiteral("\\d\\d:\\d\\d:\\d\\d");
const QString DateTimeRe = QStringLiteral("\\d\\d\\.\\d\\d\\.\\d{4} ") + TimeRe;

} // namespace

class TestLinkViews : public QObject {
    Q_OBJECT
private slots:
    // Times are shown local; a last answer of an earlier day carries its date.
    void linkTexts_data() {
        QTest::addColumn<QDateTime>("answered"); // local; invalid: never
        QTest::addColumn<QDateTime>("lost");     // local
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("tip");
        const QDate today = QDate::currentDate();
        const QString d = today.toString(QStringLiteral("dd.MM.yyyy"));
        const QString y = today.addDays(-1).toString(QStringLiteral("dd.MM.yyyy"));
        QTest::newRow("answered today")
            << QDateTime(today, QTime(2, 9, 58)) << QDateTime(today, QTime(2, 10, 5))
            << QStringLiteral("Нет связи · последний ответ 02:09:58")
            << QStringLiteral("Нет связи с %1 02:10:05; последний ответ 02:09:58").arg(d);
        QTest::newRow("answered yesterday")
            << QDateTime(today.addDays(-1), QTime(23, 59, 58)) << QDateTime(today, QTime(0, 0, 9))
            << QStringLiteral("Нет связи · последний ответ %1 23:59:58").arg(y)
            << QStringLiteral("Нет связи с %1 00:00:09; последний ответ %2 23:59:58").arg(d, y);
        QTest::newRow("never answered") << QDateTime() << QDateTime(today, QTime(2, 10, 5))
                                        << QStringLiteral("Нет связи · ответов не было")
                                        << QStringLiteral("Нет связи с %1 02:10:05").arg(d);
    }
    void linkTexts() {
        QFETCH(QDateTime, answered);
        QFETCH(QDateTime, lost);
        QFETCH(QString, header);
        QFETCH(QString, tip);
        TzDeviceLink link;
        if (answered.isValid()) link.Answered(1, answered.toUTC());
        for (int i = 0; i < TzDeviceLink::LostAfterFailures; ++i)
            link.Failed(lost.toUTC());
        QVERIFY(link.IsLost());
        QCOMPARE(LinkHeaderText(link), header);
        QCOMPARE(LinkLostText(link), tip);
    }

    // A line none of whose devices answers dates from the last of them to be lost; a line
    // whose port did not open says that; the mark follows one device.
    void lineTextsAndMark() {
        BoundDevices f;
        TzDevice *a = f.boundDevice(1, "501AA97A-6C8E-496B-A7CA-8B068DBDE92F", "T240_X4");
        TzDevice *b = f.boundDevice(2, "501AA97A-6C8E-496B-A7CA-8B068DBDE92F", "T240_X4");
        QCOMPARE(LineLostText(f.line), QStringLiteral("Линия не запущена: нет связи ни с одним устройством"));
        QVERIFY(f.line.LineStart());
        const QDate today = QDate::currentDate();
        const QDateTime first(today, QTime(2, 10, 5)), last(today, QTime(2, 11, 0));
        TzLinkMark mark;
        QVERIFY(!mark.Refresh(a));
        for (int i = 0; i < TzDeviceLink::LostAfterFailures; ++i) {
            b->Link.Failed(last.toUTC());
            a->Link.Failed(first.toUTC());
        }
        QVERIFY(mark.Refresh(a));
        QVERIFY(!mark.isHidden());
        QCOMPARE(mark.text(), QStringLiteral("Нет связи · ответов не было"));
        QCOMPARE(mark.toolTip(), LinkLostText(a->Link));
        QCOMPARE(LineLostText(f.line), QStringLiteral("Нет связи ни с одним устройством линии с %1 02:11:00")
                                           .arg(today.toString(QStringLiteral("dd.MM.yyyy"))));
        // A disabled device is no longer judged: not lost, and no longer the line's.
        b->SetEnabled(false);
        QCOMPARE(LineLostSince(f.line), first.toUTC());
        a->SetEnabled(false);
        QVERIFY(!mark.Refresh(a));
        QVERIFY(mark.isHidden());
        QVERIFY(f.line.LineStop());
    }

    void lostDeviceInEveryView_data() {
        QTest::addColumn<QString>("guid");
        QTest::addColumn<QString>("res");
        QTest::addColumn<bool>("generic"); // the view of a type without one of its own
        // Reads answered before the device falls silent: a converter's zone value among them.
        QTest::addColumn<int>("answered");
        const auto row = [](const char *name, const char *guid, const char *res, bool generic, int answered) {
            QTest::newRow(name) << QString::fromLatin1(guid) << QString::fromLatin1(res) << generic
                                << answered;
        };
        row("Q500-GW 2.00", "BAB3EE7B-41AA-4C48-A780-500E3DFDA7A2", "Q500_GW_200", false, 1);
        row("Q500-GW 1.31", "05989BA5-8860-4842-984A-6A95F8A1C835", "Q500_GW_131", false, 2);
        row("T240-X4", "501AA97A-6C8E-496B-A7CA-8B068DBDE92F", "T240_X4", false, 1);
        row("T340-RZ-0010", "196FEE07-7EE4-45F6-BF1E-E50BDA7550F9", "T340_RZ_0010", false, 1);
        row("T340-RZ-1020", "6AD611E9-23A3-4F1A-A41B-E9A6663D5E25", "T340_RZ_1020", false, 1);
        row("generic", "501AA97A-6C8E-496B-A7CA-8B068DBDE92F", "T240_X4", true, 1);
    }
    void lostDeviceInEveryView() {
        QFETCH(QString, guid);
        QFETCH(QString, res);
        QFETCH(bool, generic);
        QFETCH(int, answered);
        Fixture f;
        ViewHost<TzDeviceView> views({1300, 860});
        TzDevice *d = f.boundDevice(1, guid.toLatin1().constData(), res.toLatin1().constData());
        auto *q500 = dynamic_cast<TzQ500GwController *>(d->Controller);
        if (q500) QVERIFY(q500->AddZones(d, QStringLiteral("1")));
        std::unique_ptr<TfrGenericDevice> own;
        TzDeviceView *v = nullptr;
        if (generic) {
            own = std::make_unique<TfrGenericDevice>(d->Controller, &views.host);
            own->resize(views.host.size());
            own->show();
            own->SetDevice(d);
            v = own.get();
        } else {
            v = views.show(d);
        }
        QVERIFY(v);
        auto *mark = v->findChild<TzLinkMark *>();
        QVERIFY(mark);
        const QList<QWidget *> parts = fadedParts(v);

        // The first reads are answered; then silence: the device is lost by three failed
        // requests in a row (in one cycle or over several), its other reads are not sent.
        QVERIFY(f.line.LineStart());
        f.line.OprosTimerTimer();
        for (int i = 0; i < answered; ++i)
            QVERIFY(f.play(true));
        QVERIFY(d->Link.IsConnected());
        const QString zoneValue = q500 ? q500->State(d)->AINs[0].ValueText : QString();
        QTRY_COMPARE(zoneCell(v, TfrQ500Gw::colValue), zoneValue);
        QVERIFY(mark->isHidden());
        QVERIFY(drawnStale(v, parts, false));
        QVERIFY(f.lose(d));

        // The next redraw shows it.
        QTRY_VERIFY(mark->isVisible());
        QVERIFY(QRegularExpression(u"^Нет связи · последний ответ "_s + TimeRe + u'$')
                    .match(mark->text())
                    .hasMatch());
        QVERIFY(QRegularExpression(u"^Нет связи с "_s + DateTimeRe + u"; последний ответ "_s + TimeRe + u'$')
                    .match(mark->toolTip())
                    .hasMatch());
        QVERIFY(drawnStale(v, parts, true));
        if (auto *io = qobject_cast<TzIoModuleView *>(v)) {
            // A settings panel opened meanwhile fades the strips further; closed, they stay stale.
            const auto buttons = io->findChildren<QPushButton *>(Qt::FindDirectChildrenOnly);
            const auto settings =
                std::find_if(buttons.begin(), buttons.end(), [](QPushButton *b) { return b->isCheckable(); });
            QVERIFY(settings != buttons.end());
            io->PopupPanel(*settings);
            QCOMPARE(Opacity(parts[0]), TzIoModuleView::FadedOpacity);
            io->CloseAllPanel();
            QVERIFY(drawnStale(v, parts, true));
        }
        if (q500) {
            QVERIFY(!zoneValue.isEmpty() && zoneValue != QStringLiteral("Timeout"));
            QCOMPARE(zoneCell(v, TfrQ500Gw::colValue), QStringLiteral("Timeout"));
            QCOMPARE(zoneCell(v, TfrQ500Gw::colStatus1), QStringLiteral("Timeout"));
            QCOMPARE(q500->State(d)->AINs[0].ValueText, zoneValue); // what it answered stays
        }

        // The next cycle's probe is answered: nothing is drawn stale any more. The zones show
        // what their reads brought (those the probe cycle did not send ended as time-outs);
        // the whole cycle that follows at once brings their values back.
        QVERIFY(f.cycle(d));
        QVERIFY(f.play(true));
        QVERIFY(d->Link.IsConnected());
        QTRY_VERIFY(mark->isHidden());
        QVERIFY(drawnStale(v, parts, false));
        if (q500) {
            QCOMPARE(zoneCell(v, TfrQ500Gw::colValue), q500->State(d)->AINs[0].ValueText);
            QVERIFY(f.cycle(d));
            for (int i = 0; i < 20 && !f.line.ModbusAnswerList().empty(); ++i)
                QVERIFY(f.play(true));
            QCOMPARE(zoneCell(v, TfrQ500Gw::colValue), zoneValue);
        }
    }
};

QTEST_MAIN(TestLinkViews)
#include "tst_linkviews.moc"
