// Event records of the converter: both record formats, the message texts and the event
// code table, checked against a table kept apart from the code (tests/fixtures).

#include "../../common/TestUtil.h"
#include "core/events/EventCodeText.h"
#include "core/events/TzEvent.h"
#include "core/events/TzEventHub.h"
#include "core/events/TzEventList.h"
#include "core/events/TzEventMessage.h"

#include <QTest>

using testutil::hex;

namespace {

// Decodes a record as its reader does and keeps the message of each decoded one: the
// decoders announce nothing themselves.
struct Messages {
    // Holds messages in decode order, so a test that decodes twice reads the second one at index
    // 1.
    QList<TzEventAdv> got;
    // Formats only records that decoded successfully, so the size of got shows how many decodes
    // succeeded.
    bool decode(TzEvent &e, int format) {
        const bool ok = e.Decode(format);
        if (ok) got << EventMessageOf(e);
        return ok;
    }
};

// Names the options would give, to show that firmware 2.00 records do not look them up.
class NamedOptions : public TzEventOptionsSource {
public:
    // Appends the id to a fixed name, so a looked-up name can be told apart from the bare id.
    QString UserName(int id) const override { return QStringLiteral("Иванов %1").arg(id); }
    QString RazdelHint(int id) const override { return QStringLiteral("Склад %1").arg(id); }
};

// A 2.00 answer (35 bytes, checksum bytes included and left zero): code, index, zone,
// section, user, relay state and number, date-time, kind, source address, element, key.
QByteArray record200(int code, int index, int zone = 0, int section = 0, int user = 0) {
    QByteArray a(35, '\0');
    // Address 1, function 4 and byte count 30, which is 35 bytes minus 3 header bytes and 2
    // checksum bytes.
    a[0] = 1;
    a[1] = 4;
    a[2] = 30;
    // Writes v as a big-endian 16-bit word at offsets at and at + 1.
    auto word = [&](int at, int v) {
        a[at] = char(v >> 8);
        a[at + 1] = char(v & 0xFF);
    };
    word(3, code);
    word(5, index);
    word(7, zone);
    word(9, section);
    word(11, user);
    a[13] = 1;  // relay state
    a[14] = 4;  // relay
    // The year is 24, then month 3, day 5 and time 07:08:09, which parse200 expects as "05.03.24 -
    // 07:08:09".
    a[15] = 24; // year
    a[16] = 3;
    a[17] = 5;
    a[18] = 7;
    a[19] = 8;
    a[20] = 9;
    a[21] = 1;
    // Comes back as AddrArdan 17 and appears in the message as "Адрес Ардан: 17".
    a[22] = 17; // source address
    a[23] = 2;
    // Comes back as CodeAdemco 0x31.
    a[24] = 0x31;
    // The key bytes A0…A7 at offsets 25 to 32 come back as the text "A0A1A2A3A4A5A6A7". Offsets 33
    // and 34 stay zero.
    for (int i = 0; i < 8; ++i)
        a[25 + i] = char(0xA0 + i);
    return a;
}

} // namespace

class TestEvents : public QObject {
    Q_OBJECT
private slots:
    // Each fixture line is "code<TAB>text|". The trailing '|' marks where the text ends, so
    // trailing spaces such as the one in "Пожар 2 " are kept, and mid() drops both the tab and the
    // '|'.
    void codeTable() {
        const QByteArray fixture = testutil::readAll(QStringLiteral(DORVIK_FIXTURES "/event_code_texts.tsv"));
        QVERIFY(!fixture.isEmpty());
        QMap<int, QString> expected;
        for (const QByteArray &line : fixture.split('\n')) {
            if (line.isEmpty() || line.startsWith('#')) continue;
            const qsizetype tab = line.indexOf('\t');
            QVERIFY2(tab > 0 && line.endsWith('|'), line.constData());
            expected.insert(line.left(tab).toInt(),
                            QString::fromUtf8(line.mid(tab + 1, line.size() - tab - 2)));
        }
        // The loop runs from -1 to 256, so codes missing from the table must map to an empty
        // string, which is what QMap::value returns for them.
        QCOMPARE(expected.size(), 161);
        for (int code = -1; code <= 256; ++code)
            QVERIFY2(EventCodeToText(code) == expected.value(code), qPrintable(QString::number(code)));
        QCOMPARE(EventCodeToText(40), QStringLiteral("Пожар 2 "));
        QCOMPARE(EventCodeToText(231), QStringLiteral("Останов "));
    }

    void parse131_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("user");
        QTest::addColumn<int>("section");
        QTest::addColumn<int>("zone");
        QTest::addColumn<QString>("dateTime");
        // address, function, count, index (2), end, code, then elements from byte 7
        QTest::newRow("user, section, zone, date-time")
            << hex("01 03 1C 00 05 1B 03 01 02 00 07 02 02 00 02 03 02 00 0A 0B 06 0C 22 38 05 03 18 00 00 "
                   "00 00 AB CD")
            << true << 5 << 3 << 7 << 2 << 10 << QStringLiteral("05.03.24 - 12:34:56");
        QTest::newRow("number 0 fails")
            << hex("01 03 1C 00 00 0B 03 03 02 00 0A 00 00") << false << 0 << 0 << 0 << 0 << 0 << QString();
        // With end 7 there are no elements, so the section stays -1 and the zone stays 0.
        QTest::newRow("end 7: no elements")
            << hex("01 03 1C 00 09 07 18 01 02 00 07 00 00") << true << 9 << 24 << 0 << -1 << 0 << QString();
        QTest::newRow("end below 4 fails")
            << hex("01 03 1C 00 09 03 18 00 00") << false << 9 << 0 << 0 << 0 << 0 << QString();
        // A user element of length 1 fails the whole record.
        QTest::newRow("user of length 1 fails") << hex("01 03 1C 00 09 0F 18 01 01 07 03 02 00 0A 00 00")
                                                << false << 9 << 24 << 0 << -1 << 0 << QString();
        // An hour byte of 0x8C (0x0C with 0x80 set) drops the time but keeps the date. 0xCC drops
        // both and gives the "not set" text.
        QTest::newRow("time invalid") << hex("01 03 1C 00 02 0F 01 0B 06 8C 22 38 05 03 18 00 00") << true
                                      << 2 << 1 << 0 << -1 << 0 << QStringLiteral("05.03.24 - ");
        QTest::newRow("time and date invalid")
            << hex("01 03 1C 00 02 0F 01 0B 06 CC 22 38 05 03 18 00 00") << true << 2 << 1 << 0 << -1 << 0
            << QStringLiteral("Не заданы");
        // The date-time element takes 14 bytes: the zone 0x63 element at byte 15 is skipped, and
        // zone 10 is read at byte 21.
        QTest::newRow("after a date-time the next element is 14 bytes on")
            << hex("01 03 1C 00 02 19 01 0B 06 0C 22 38 05 03 18 03 02 00 63 00 00 03 02 00 0A 00 00 00 00")
            << true << 2 << 1 << 0 << -1 << 10 << QStringLiteral("05.03.24 - 12:34:56");
        // The unknown type 0x63 stops parsing, so the user element after it is ignored and the
        // user stays 0.
        QTest::newRow("unknown element ends the list")
            << hex("01 03 1C 00 02 13 01 03 02 00 0A 63 02 00 01 01 02 00 07 00 00") << true << 2 << 1 << 0
            << -1 << 10 << QString();
        QTest::newRow("2 bytes") << hex("01 03") << false << 0 << 0 << 0 << 0 << 0 << QString();
        QTest::newRow("4 bytes") << hex("01 03 1C 00") << false << 0 << 0 << 0 << 0 << 0 << QString();
        // Six bytes are enough to read index 2 but not enough to succeed.
        QTest::newRow("6 bytes") << hex("01 03 1C 00 02 0F") << false << 2 << 0 << 0 << 0 << 0 << QString();
        // An end offset of 0x40 lies past the answer, so parsing stops where the data runs out and
        // keeps what was read; the record still succeeds.
        QTest::newRow("end past the answer, element cut")
            << hex("01 03 1C 00 02 40 01 01 02 00") << true << 2 << 1 << 0 << -1 << 0 << QString();
        QTest::newRow("date-time cut")
            << hex("01 03 1C 00 02 40 01 0B 06 0C 22 38") << true << 2 << 1 << 0 << -1 << 0 << QString();
        QTest::newRow("element header cut")
            << hex("01 03 1C 00 02 40 01 03") << true << 2 << 1 << 0 << -1 << 0 << QString();
    }
    void parse131() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, ok);
        Messages messages;
        TzEvent e;
        // An exact-size copy: a read past the answer is a fault the sanitizers see.
        e.DataFull = QByteArray(answer.constData(), answer.size());
        QCOMPARE(messages.decode(e, 131), ok);
        QCOMPARE(e.BadData, !ok);
        QCOMPARE(messages.got.size(), ok ? 1 : 0);
        // The index is checked even on failure, since the "6 bytes" row reads it before failing.
        QTEST(e.Index, "index");
        if (!ok) return;
        QTEST(e.Code, "code");
        QTEST(e.User_ID, "user");
        QTEST(e.Razdel_Num, "section");
        QTEST(e.Zone, "zone");
        QTEST(e.DateTimeStr, "dateTime");
        QCOMPARE(messages.got[0].Code, e.Code);
        QCOMPARE(messages.got[0].Protocol, eptArdan);
        // 1.31 messages carry no Ardan address line.
        QVERIFY(!messages.got[0].Msg.contains(u"Адрес Ардан"));
    }

    void message131() {
        Messages messages;
        TzEvent e;
        e.DataFull = hex("01 03 1C 00 05 1B 03 01 02 00 07 02 02 00 02 03 02 00 0A 0B 06 0C 22 38 05 03 18 "
                         "00 00 00 00 AB CD");
        QVERIFY(messages.decode(e, 131));
        QCOMPARE(messages.got.size(), 1);
        const QStringList lines = messages.got[0].Msg.split(QStringLiteral("\r\n"));
        QCOMPARE(lines.size(), 6); // five lines, each ended by CR LF; the ADDR_ARDAN line is gone
        QCOMPARE(lines[1], QStringLiteral("Адрес GW: 1"));
        QCOMPARE(lines[2], QStringLiteral("Событие #5: (Код: 3) Тревога проникновения"));
        QCOMPARE(lines[3], QStringLiteral("Данные:  [Раздел: 2]  [ID Пользователя: 7]  [Зона: 10]   "
                                          "[Дата/Время: 05.03.24 - 12:34:56]"));
        // The full answer is shown as decimal bytes joined by dots.
        QCOMPARE(lines[4],
                 QStringLiteral("Полный ответ: [1.3.28.0.5.27.3.1.2.0.7.2.2.0.2.3.2.0.10.11.6.12.34.56.5.3."
                                "24.0.0.0.0.171.205]"));
        QCOMPARE(lines[5], QString());
        // Element type 2 fills only Razdel_Num. Razdel_ID is filled by the 0x18 element, as the
        // record in firmware200TakesNoNames shows.
        QCOMPARE(messages.got[0].Razdel_ID, -1);
    }

    void parse200_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("ok");
        // Fewer than 35 bytes, or code 0, fails. Bytes past the 35th are ignored.
        QTest::newRow("34 bytes") << record200(37, 1).left(34) << false;
        QTest::newRow("code 0") << record200(0, 1) << false;
        QTest::newRow("code 37") << record200(37, 1) << true;
        QTest::newRow("longer answer") << record200(37, 1) + QByteArray(3, '\xFF') << true;
    }
    void parse200() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, ok);
        Messages messages;
        TzEvent e;
        e.DataFull = QByteArray(answer.constData(), answer.size());
        QCOMPARE(messages.decode(e, 200), ok);
        QCOMPARE(e.BadData, !ok);
        QCOMPARE(messages.got.size(), ok ? 1 : 0);
        if (!ok) return;
        QCOMPARE(e.Code, 37);
        QVERIFY(messages.got[0].Msg.contains(QStringLiteral(" (Код: 37) Пожар\r\n")));
        QVERIFY(messages.got[0].Msg.contains(QStringLiteral("\r\nАдрес Ардан: 17  \r\n")));
        QCOMPARE(e.Key, QStringLiteral("A0A1A2A3A4A5A6A7"));
        QCOMPARE(e.DateTimeStr, QStringLiteral("05.03.24 - 07:08:09"));
        QCOMPARE(e.AddrArdan, 17);
        QCOMPARE(e.CodeAdemco, 0x31);
        QCOMPARE(e.RelayNum, 4);
        QCOMPARE(e.RelayStatus, 1);
        // With a section word of 0, the record leaves Razdel_Num at -1.
        QCOMPARE(e.Razdel_Num, -1);
    }

    void firmware200TakesNoNames() {
        NamedOptions names;
        SetEventOptionsSource(&names);
        Messages messages;
        TzEvent e;
        e.DataFull = record200(241, 9, 0, 3, 5);
        const bool ok = messages.decode(e, 200);
        // Cleared before any check, because a failing QVERIFY returns early and names would leave
        // scope while still installed.
        SetEventOptionsSource(nullptr);
        QVERIFY(ok);
        QCOMPARE(e.User_name, QStringLiteral("5"));
        QCOMPARE(e.Razdel_Hint, QStringLiteral("3"));
        QCOMPARE(messages.got[0].Razdel_ID, 3);
        QVERIFY(messages.got[0].Msg.contains(QStringLiteral("[Пользователь: 5]")));
        QVERIFY(messages.got[0].Msg.contains(QStringLiteral("[3]")));

        // Firmware 1.31 looks the names up.
        SetEventOptionsSource(&names);
        TzEvent old;
        // Code 0xF1 (241), index 5, user element 5, and element 0x18 with value 3, which becomes
        // Razdel_Hint and Razdel_ID.
        old.DataFull = hex("01 03 1C 00 05 0F F1 01 02 00 05 18 02 00 03 00 00");
        const bool ok131 = messages.decode(old, 131);
        SetEventOptionsSource(nullptr);
        QVERIFY(ok131);
        QCOMPARE(old.User_name, QStringLiteral("Иванов 5"));
        QCOMPARE(old.Razdel_Hint, QStringLiteral("Склад 3"));
        QVERIFY(messages.got[1].Msg.contains(QStringLiteral("[Пользователь: Иванов 5]")));
        QCOMPARE(messages.got[1].Razdel_ID, 3);
    }

    // Decoding is bytes in, fields out: no message on the hub and no names from the options
    // until the reader formats the record.
    void decodingAnnouncesNothing() {
        NamedOptions names;
        SetEventOptionsSource(&names);
        int announced = 0;
        // Kept so the lambda can be disconnected before the announced counter leaves scope.
        const auto c = QObject::connect(&TzEventHub::Instance(), &TzEventHub::EventMessage,
                                        [&](const TzEventAdv &) { ++announced; });
        TzEvent e;
        e.DataFull = hex("01 03 1C 00 05 0F F1 01 02 00 05 18 02 00 03 00 00");
        const bool ok = e.Decode(131);
        const QString nameAfterDecode = e.User_name;
        // Formatting fills User_name: it is empty after Decode and holds the looked-up name only
        // after EventMessageOf.
        const TzEventAdv adv = EventMessageOf(e);
        QObject::disconnect(c);
        SetEventOptionsSource(nullptr);
        QVERIFY(ok);
        QCOMPARE(announced, 0);
        QCOMPARE(nameAfterDecode, QString());
        QCOMPARE(e.User_name, QStringLiteral("Иванов 5"));
        QVERIFY(adv.Msg.contains(QStringLiteral("[Пользователь: Иванов 5]")));
    }

    void emptyPlaceholderLinesGo() {
        TzEventTemplate t;
        t.Text = QStringLiteral("A: EVENT_NUM\r\n  ZONA RELE_NUM \r\nUNKNOWN\r\n\r\nB");
        t.Rows = {{QString(), QStringLiteral("EVENT_NUM"), QStringLiteral("<"), QStringLiteral(">")},
                  {QString(), QStringLiteral("ZONA"), QStringLiteral("Z"), QString()},
                  {QString(), QStringLiteral("RELE_NUM"), QString(), QString()}};
        TzEventPlaceholders p;
        p.Set(QStringLiteral("EVENT_NUM"), QStringLiteral("12"));
        // "A: EVENT_NUM" becomes "A: <12>". The line made only of unset keys and the empty line
        // are dropped, "UNKNOWN" is kept, and every kept line ends in CR LF, including the last
        // one.
        QCOMPARE(GetReplacedEvent(p, t), QStringLiteral("A: <12>\r\nUNKNOWN\r\nB\r\n"));
    }

    // What is put in is not read again: a name or a prefix holding a key word stays as it is,
    // whatever order the keys come in.
    void valuesAreNotReadAgain() {
        TzEventTemplate t;
        t.Text = QStringLiteral("USER_NAME ZONA RAZDEL_HINT");
        t.Rows = {{QString(), QStringLiteral("USER_NAME"), QStringLiteral("<ZONA "), QStringLiteral(">")},
                  {QString(), QStringLiteral("ZONA"), QStringLiteral("z"), QString()},
                  {QString(), QStringLiteral("RAZDEL_HINT"), QString(), QString()}};
        TzEventPlaceholders p;
        p.Set(QStringLiteral("USER_NAME"), QStringLiteral("Склад RAZDEL_HINT ZONA"));
        p.Set(QStringLiteral("ZONA"), QStringLiteral("5"));
        p.Set(QStringLiteral("RAZDEL_HINT"), QStringLiteral("USER_NAME"));
        // The prefix "<ZONA " and the name's "RAZDEL_HINT ZONA" stay literal, ZONA becomes "z5",
        // and RAZDEL_HINT's value "USER_NAME" is not expanded again.
        QCOMPARE(GetReplacedEvent(p, t), QStringLiteral("<ZONA Склад RAZDEL_HINT ZONA> z5 USER_NAME\r\n"));

        // A 1.31 record with a user and a zone, the user named by the options.
        class KeyNames : public TzEventOptionsSource {
        public:
            QString UserName(int) const override { return QStringLiteral("Иванов ZONA"); }
        } names;
        SetEventOptionsSource(&names);
        Messages messages;
        TzEvent e;
        // User 5 is named "Иванов ZONA", and zone 10 comes from the type 3 element.
        e.DataFull = hex("01 03 1C 00 05 0F F1 01 02 00 05 03 02 00 0A 00 00");
        const bool ok = messages.decode(e, 131);
        SetEventOptionsSource(nullptr);
        QVERIFY(ok);
        QVERIFY(messages.got[0].Msg.contains(QStringLiteral("[Пользователь: Иванов ZONA] [Зона: 10]")));
    }

    void boundedList() {
        TzEventList list;
        for (int i = 1; i <= TzEventList::MaxEvents + 5; ++i)
            list.AddEvent().Index = i;
        // The oldest entries are dropped: after MaxEvents + 5 adds, the first kept entry has Index
        // 6 and serial 5 (zero-based), while TotalAdded still counts all of them.
        QCOMPARE(list.Count(), TzEventList::MaxEvents);
        QCOMPARE(list.At(0).Index, 6);
        QCOMPARE(list.Last().Index, TzEventList::MaxEvents + 5);
        QCOMPARE(list.FirstSerial(), uint64_t(5));
        QCOMPARE(list.TotalAdded(), uint64_t(TzEventList::MaxEvents + 5));
    }

    void timestampText() {
        // Day, month, four-digit year, then 24-hour time with minutes (not the month).
        QCOMPARE(EventTimestampText(QDateTime(QDate(2024, 3, 5), QTime(17, 8, 9))),
                 QStringLiteral("05:03:2024 17:08:09"));
    }
};

QTEST_GUILESS_MAIN(TestEvents)
#include "tst_events.moc"
