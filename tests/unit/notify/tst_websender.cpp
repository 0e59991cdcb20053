// Web senders: the event categories, the section range lists, the filters, the stored form in
// the project file and the program-wide list that follows the project's devices.
#include "../../common/TestUtil.h"
#include "core/devices/BuiltinDeviceTypes.h"
#include "core/devices/q500gw/TzQ500GwWebTargets.h"
#include "core/notify/EventCategory.h"
#include "core/notify/TzTelegram.h"
#include "core/notify/TzWebSender.h"
#include "core/notify/TzWebSenderList.h"
#include "core/project/TzProjectEditor.h"
#include "core/project/TzSession.h"
#include "core/util/TzStrToIntBlockParser.h"

#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <map>

using testutil::readAll;
using testutil::writeAll;

using IntList = QList<int>;

namespace {

int senderCount() {
    return int(TzWebSenderList::Instance().Senders().size());
}

} // namespace

class TestWebSender : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { RegisterBuiltinDeviceTypes(); }

    // Every code 0..255 against the category table as the operator's documentation lists it.
    void categoriesOfAllCodes() {
        const std::map<int, std::vector<int>> listed{
            {0, {24, 31, 111, 113, 117, 241, 243}},
            {1, {109, 112, 114, 237, 242, 244}},
            {2, {17}},
            {3, {3, 15, 27, 44, 58, 75, 76, 77, 79, 118, 119, 149, 206}},
            {4,
             {9, 10, 19, 37, 40, 137, 138, 139, 141, 142, 143, 144, 145, 146, 147, 148, 150, 151, 220, 221}},
            {5, {90, 126, 187, 217, 250}},
            {6, {91, 127, 188, 218, 251}},
            {7, {84, 249}},
            {8, {2}},
            {9, {1}},
            {10, {223}},
            {11, {203}},
            {12, {46, 47, 128, 189, 190, 191, 201, 224, 225}},
            {13, {23, 33, 36, 38, 41, 45, 121, 122, 135, 165, 202, 204, 205, 211, 212, 214, 215, 222}},
            {14, {22, 35, 39, 123, 136, 213}},
            {15, {7, 8, 67, 69, 70, 71, 72, 73, 74, 78, 80, 82, 83, 130, 131}},
            {16, {25, 26, 28, 29, 30, 34, 219, 245, 246}},
            {17, {42}},
        };
        std::map<int, int> expected;
        for (const auto &[category, codes] : listed)
            for (int code : codes) {
                QVERIFY2(!expected.count(code), qPrintable(QString::number(code)));
                expected[code] = category;
            }
        for (int code = 0; code <= 255; ++code) {
            const int want = expected.count(code) ? expected[code] : EventCategoryOther;
            QVERIFY2(EventCategoryOf(code) == want,
                     qPrintable(QStringLiteral("code %1: %2").arg(code).arg(EventCategoryOf(code))));
        }
        QCOMPARE(EventCategoryOf(-1), EventCategoryOther);
        QCOMPARE(EventCategoryOf(256), EventCategoryOther);
        QCOMPARE(EventCategoryText(0), QStringLiteral("Взятие"));
        QCOMPARE(EventCategoryText(14), QStringLiteral("Восстановление неиспр."));
        QCOMPARE(EventCategoryText(18), QStringLiteral("Остальные события"));
        QCOMPARE(EventCategoryText(19), QString());
    }

    void rangeListsWrittenBack_data() {
        QTest::addColumn<QList<int>>("list");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QList<int>{} << QString();
        QTest::newRow("one") << QList<int>{7} << QStringLiteral("7");
        QTest::newRow("two in a row stay two") << QList<int>{1, 2} << QStringLiteral("1, 2");
        QTest::newRow("run") << QList<int>{1, 2, 3} << QStringLiteral("1..3");
        QTest::newRow("run then single") << QList<int>{1, 2, 3, 5} << QStringLiteral("1..3, 5");
        QTest::newRow("single, run, single") << QList<int>{1, 3, 4, 5, 9} << QStringLiteral("1, 3..5, 9");
        QTest::newRow("runs of two") << QList<int>{1, 2, 4, 5} << QStringLiteral("1..2, 4..5");
        QTest::newRow("import 1,2,3,7") << QList<int>{1, 2, 3, 7} << QStringLiteral("1..3, 7");
        // Numbers a range may not hold are written one by one.
        QTest::newRow("0 before a run") << QList<int>{0, 1, 2, 3, 7} << QStringLiteral("0, 1..3, 7");
        QTest::newRow("run past 10000")
            << QList<int>{9999, 10000, 10001, 10002} << QStringLiteral("9999..10000, 10001, 10002");
    }
    void rangeListsWrittenBack() {
        QFETCH(IntList, list);
        QFETCH(QString, text);
        QCOMPARE(IntListToBlocks(list), text);
        // Read back, the text gives the list again.
        QCOMPARE(TzStrToIntBlockParser::Parse(text), list);
    }

    // Items in any order, overlapping and repeated, give each value once, ascending.
    void parseOrdersAndMerges_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("list");
        QTest::addColumn<int>("unreadable");
        QTest::newRow("overlapping runs") << "5..8, 1..6, 7, 3" << QList<int>{1, 2, 3, 4, 5, 6, 7, 8} << 0;
        QTest::newRow("run inside a run") << "2-9, 4..5, 9" << QList<int>{2, 3, 4, 5, 6, 7, 8, 9} << 0;
        QTest::newRow("touching runs") << "4..5, 1..3" << QList<int>{1, 2, 3, 4, 5} << 0;
        QTest::newRow("extremes and repeats")
            << "2147483647, 3, 3, 0, 2147483647" << QList<int>{0, 3, INT_MAX} << 0;
        // Any item holding "-" is a range; one without its first number adds nothing.
        QTest::newRow("leading minus") << "-2147483648, -5, 7" << QList<int>{7} << 2;
        QTest::newRow("unreadable items counted") << "x, 5..3, , 2" << QList<int>{2} << 3;
    }
    void parseOrdersAndMerges() {
        QFETCH(QString, text);
        QFETCH(IntList, list);
        QFETCH(int, unreadable);
        int skipped = -1;
        QCOMPARE(TzStrToIntBlockParser::Parse(text, &skipped), list);
        QCOMPARE(skipped, unreadable);
        QCOMPARE(TzStrToIntBlockParser::Parse(QStringLiteral("1..10000, 5000..6000, 10000")).size(), 10000);
    }

    void membershipWithoutExpanding_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("covered");
        QTest::addColumn<QList<int>>("notCovered");
        QTest::newRow("single and range") << "1, 3..5" << QList<int>{1, 3, 4, 5} << QList<int>{0, 2, 6};
        QTest::newRow("dash range") << " 10-12 " << QList<int>{10, 12} << QList<int>{9, 13};
        QTest::newRow("reversed covers nothing") << "5..3" << QList<int>{} << QList<int>{3, 4, 5};
        QTest::newRow("past 10000") << "1..10001" << QList<int>{} << QList<int>{1, 5000};
        QTest::newRow("whole") << "1..10000" << QList<int>{1, 10000} << QList<int>{0, 10001};
        QTest::newRow("empty") << "" << QList<int>{} << QList<int>{0, 1};
        QTest::newRow("junk beside") << "x, 7" << QList<int>{7} << QList<int>{0};
        QTest::newRow("leading minus is no number") << "-5, 2" << QList<int>{2} << QList<int>{-5, 5};
    }
    void membershipWithoutExpanding() {
        QFETCH(QString, text);
        QFETCH(IntList, covered);
        QFETCH(IntList, notCovered);
        for (int v : covered)
            QVERIFY2(ValueInBlocks(v, text), qPrintable(QString::number(v)));
        for (int v : notCovered)
            QVERIFY2(!ValueInBlocks(v, text), qPrintable(QString::number(v)));
    }

    void sectionSyntaxCheck_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("empty") << "" << true;
        QTest::newRow("default") << "1..10000" << true;
        QTest::newRow("list") << "1, 5, 10..20" << true;
        QTest::newRow("dash and lines") << "1-3,\r\n7" << true;
        QTest::newRow("double comma") << "1,,2" << false;
        QTest::newRow("double dash") << "1--2" << false;
        QTest::newRow("three dots") << "1...2" << false;
        QTest::newRow("trailing comma") << "1, 2," << false;
        QTest::newRow("letter") << "1, a" << false;
        QTest::newRow("one dot") << "1.2" << false;
        QTest::newRow("leading dot") << "..2" << false;
        QTest::newRow("space before dots") << "1 ..2" << false;
        QTest::newRow("dangling dash") << "1-" << false;
        QTest::newRow("two dashes") << "1-2-3" << false;
        QTest::newRow("numbers side by side") << "1  2" << false;
        QTest::newRow("empty item") << "1, , 2" << false;
    }
    void sectionSyntaxCheck() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        TzWebSender s(stHttpGET);
        s.SetRazdelStr(text);
        QCOMPARE(s.RazdelHasErrors, !valid);
        QCOMPARE(CheckIntBlocksSyntax(text, true), valid);
    }

    // Which events pass: category bit, section list, events without a section.
    void filterMatrix_data() {
        QTest::addColumn<QString>("events");
        QTest::addColumn<QString>("sections");
        QTest::addColumn<bool>("nullSend");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("section");
        QTest::addColumn<bool>("passes");
        QTest::newRow("power back, category on") << "9"
                                                 << "1..10000" << true << 1 << 1 << true;
        QTest::newRow("power back, category off") << "0, 8, 10"
                                                  << "1..10000" << true << 1 << 1 << false;
        QTest::newRow("code 12 is other") << "18"
                                          << "1..10000" << true << 12 << 1 << true;
        QTest::newRow("code 12 not in 0") << "0"
                                          << "1..10000" << true << 12 << 1 << false;
        QTest::newRow("section 0 passes any list") << "18"
                                                   << "5" << false << 12 << 0 << true;
        QTest::newRow("no section, nullsend on") << "18"
                                                 << "5" << true << 12 << -1 << true;
        QTest::newRow("no section, nullsend off") << "18"
                                                  << "5" << false << 12 << -1 << false;
        QTest::newRow("section 1 of 1, 3..5") << "18"
                                              << "1, 3..5" << false << 12 << 1 << true;
        QTest::newRow("section 2 of 1, 3..5") << "18"
                                              << "1, 3..5" << false << 12 << 2 << false;
        QTest::newRow("section 4 of 1, 3..5") << "18"
                                              << "1, 3..5" << false << 12 << 4 << true;
        QTest::newRow("section 6 of 1, 3..5") << "18"
                                              << "1, 3..5" << false << 12 << 6 << false;
        QTest::newRow("reversed range") << "18"
                                        << "5..3" << true << 12 << 4 << false;
        QTest::newRow("no category at all") << ""
                                            << "1..10000" << true << 24 << 1 << false;
    }
    void filterMatrix() {
        QFETCH(QString, events);
        QFETCH(QString, sections);
        QFETCH(bool, nullSend);
        QFETCH(int, code);
        QFETCH(int, section);
        TzWebSender s(stHttpGET);
        s.SetEventTypesStr(events);
        s.SetRazdelStr(sections);
        s.NullRazdelSending = nullSend;
        TzEventAdv e;
        e.Code = code;
        e.Razdel_ID = section;
        e.Msg = QStringLiteral("m");
        QTEST(s.Accepts(e), "passes");
    }

    void eventTypesText() {
        TzWebSender s(stTelegram);
        QCOMPARE(int(s.EventTypes.count()), 19); // a new sender forwards everything
        s.SetEventTypesStr(QStringLiteral("0, 2, 18, 19, 400, -1"));
        QCOMPARE(s.EventTypes.to_ulong(), (1ul << 0) | (1ul << 2) | (1ul << 18));
        s.SetEventTypesStr(QStringLiteral("3-5"));
        QCOMPARE(s.EventTypes.to_ulong(), (1ul << 3) | (1ul << 4) | (1ul << 5));
    }

    void cloneKeepsAllButTypeAndNullSection() {
        TzWebSender a(stTelegram);
        a.SetEventTypesStr(QStringLiteral("1, 4"));
        a.SetRazdelStr(QStringLiteral("2..3"));
        a.SetDescription(QStringLiteral("d"));
        a.Token = QStringLiteral("t");
        a.ChatID = QStringLiteral("-5");
        a.URL = QStringLiteral("http://x/");
        a.NullRazdelSending = false;
        TzWebSender b(stTelegram);
        b.AssignFrom(a);
        QCOMPARE(b.EventTypes, a.EventTypes);
        QCOMPARE(b.RazdelStr(), a.RazdelStr());
        QCOMPARE(b.Description(), a.Description());
        QCOMPARE(b.Token, a.Token);
        QCOMPARE(b.ChatID, a.ChatID);
        QCOMPARE(b.URL, a.URL);
        QCOMPARE(b.NullRazdelSending, true);
    }

    // HTTP-GET templates: one without a scheme (older projects) is an http:// address; one with
    // another scheme is refused.
    void httpTargetSchemes_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<bool>("taken");
        QTest::newRow("http") << "http://a/x?m=<EVENT>"
                              << "http://a/x?m=<EVENT>" << true;
        QTest::newRow("HTTPS") << " HTTPS://a/x "
                               << "HTTPS://a/x" << true;
        QTest::newRow("address and port") << "192.168.1.5:8080/log?m=<EVENT>"
                                          << "http://192.168.1.5:8080/log?m=<EVENT>" << true;
        QTest::newRow("host name and port") << "localhost:8080/log"
                                            << "http://localhost:8080/log" << true;
        QTest::newRow("host and port alone") << "gw.local:81"
                                             << "http://gw.local:81" << true;
        QTest::newRow("host alone") << "192.168.1.5/log"
                                    << "http://192.168.1.5/log" << true;
        QTest::newRow("no slashes after the scheme's host") << "//h/x"
                                                            << "http://h/x" << true;
        QTest::newRow("ftp") << "ftp://h/x"
                             << "ftp://h/x" << false;
        QTest::newRow("file") << "file:/etc/passwd"
                              << "file:/etc/passwd" << false;
        QTest::newRow("mailto") << "mailto:a@b"
                                << "mailto:a@b" << false;
        QTest::newRow("ftp with a port") << "ftp://h:21/x"
                                         << "ftp://h:21/x" << false;
        QTest::newRow("blank") << "  "
                               << "" << false;
    }
    void httpTargetSchemes() {
        QFETCH(QString, url);
        QTEST(TzWebSender::WithDefaultScheme(url), "sent");
        QTEST(TzWebSender::IsHttpAddress(url), "taken");
    }

    // Nothing of token or chat that could change the address reaches it unencoded; what their
    // place may hold stays as it is (the token's ":" in the path).
    void telegramAddresses() {
        SetTelegramApiBase(QStringLiteral("https://127.0.0.1:8443/"));
        QCOMPARE(
            TelegramSendUrl(QStringLiteral(" 12:AB/?x "), QStringLiteral("-100&a=1"),
                            QStringLiteral("Тревога 1+1\r\n#2")),
            QStringLiteral("https://127.0.0.1:8443/bot12:AB%2F%3Fx/sendMessage?chat_id=-100%26a%3D1&text="
                           "%D0%A2%D1%80%D0%B5%D0%B2%D0%BE%D0%B3%D0%B0%201%2B1%0D%0A%232"));
        QCOMPARE(TelegramUpdatesUrl(QStringLiteral("1:a")),
                 QStringLiteral("https://127.0.0.1:8443/bot1:a/getUpdates?offset=1000000"));
        QCOMPARE(
            TelegramUpdatesUrl(QStringLiteral("123456:AAH-x_y~z 5%#")),
            QStringLiteral("https://127.0.0.1:8443/bot123456:AAH-x_y~z%205%25%23/getUpdates?offset=1000000"));
        QCOMPARE(TelegramSendUrl(QStringLiteral("1:a"), QStringLiteral("@chan:1 +x"), QStringLiteral("m")),
                 QStringLiteral("https://127.0.0.1:8443/bot1:a/sendMessage?chat_id=@chan:1%20%2Bx&text=m"));
        SetTelegramApiBase({});
        QCOMPARE(TelegramApiBase(), QStringLiteral("https://api.telegram.org"));
    }

    void updatesAnswer_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("chats"); // "id|first|last"
        QTest::newRow("two messages from one chat")
            << R"({"ok":true,"result":[{"message":{"chat":{"id":42,"first_name":"Иван","last_name":"Петров"}}},)"
               R"({"message":{"chat":{"id":42,"first_name":"Иван","last_name":"Петров"}}}]})"
            << true << QStringList{QStringLiteral("42|Иван|Петров")};
        QTest::newRow("group with 64-bit negative id")
            << R"({"result":[{"message":{"chat":{"id":-1001234567890123456,"title":"Охрана"}}}]})" << true
            << QStringList{QStringLiteral("-1001234567890123456|Title: Охрана|")};
        QTest::newRow("user name only") << R"({"result":[{"message":{"chat":{"id":7,"username":"guard"}}}]})"
                                        << true << QStringList{QStringLiteral("7|User: guard|")};
        QTest::newRow("edited message stops there")
            << R"({"result":[{"message":{"chat":{"id":1,"first_name":"A"}}},{"edited_message":{}},)"
               R"({"message":{"chat":{"id":2,"first_name":"B"}}}]})"
            << false << QStringList{QStringLiteral("1|A|")};
        QTest::newRow("not json") << "<html>" << false << QStringList{};
        QTest::newRow("result not an array") << R"({"result":{}})" << false << QStringList{};
    }
    void updatesAnswer() {
        QFETCH(QString, json);
        TzTeleClass chats;
        int added = 0;
        connect(&chats, &TzTeleClass::ItemAdded, this, [&] { ++added; });
        QTEST(chats.ParseGetUpdateAnswer(json), "ok");
        QStringList got;
        for (const TzTeleItem &i : chats.TeleList())
            got << i.ChatID + u'|' + i.FirstName() + u'|' + i.LastName();
        QTEST(got, "chats");
        QCOMPARE(added, int(got.size()));
        if (!got.isEmpty())
            QCOMPARE(chats.TeleList().first().ComboText(),
                     QStringLiteral("(id: ") + chats.TeleList().first().ChatID + QStringLiteral(") ") +
                         chats.TeleList().first().FLName);
    }

    // The project file's targets: loaded into the device and the program-wide list, written
    // back byte for byte, and gone with the project or the device.
    void storedFormAndProgramWideList() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("p/p.xml"));
        writeAll(file, readAll(QStringLiteral(DORVIK_FIXTURES "/project_websend.xml")));
        QCOMPARE(senderCount(), 0);
        {
            TzSession session;
            QVERIFY2(session.OpenProject(file), qPrintable(session.LastError()));
            QCOMPARE(senderCount(), 2);
            TzDevice *gw1 = session.Project()->Lines().front()->DeviceList().front().get();
            TzQ500GwWebTargets *targets = WebTargetsOf(gw1);
            QVERIFY(targets);
            const QList<TzWebSender *> list = targets->TargetList();
            QCOMPARE(list.size(), 2);
            QCOMPARE(list[0]->WebSenderType, stTelegram);
            QCOMPARE(list[0]->Description(), QStringLiteral("Дежурный"));
            QCOMPARE(list[0]->ChatID, QStringLiteral("-1001234567890123"));
            QCOMPARE(list[0]->NullRazdelSending, false);
            QCOMPARE(list[0]->EventTypes.to_ulong(), (1ul << 0) | (1ul << 2) | (1ul << 18));
            QCOMPARE(list[1]->URL, QStringLiteral("http://127.0.0.1:9/e?m=<event>"));
            QCOMPARE(TzWebSenderList::Instance().Senders(), list);

            // save -> load -> save gives the same bytes; the foreign element stays.
            QVERIFY(session.Project()->SaveToXML());
            const QByteArray first = readAll(file);
            QVERIFY(first.contains("<note text=\"kept\""));
            QVERIFY(first.contains("events=\"0, 2, 18\""));
            QVERIFY(session.OpenProject(file));
            QCOMPARE(senderCount(), 2); // reopening does not add the targets twice
            QVERIFY(session.Project()->SaveToXML());
            QCOMPARE(readAll(file), first);

            // A target added to the second converter is written in its device element.
            TzDevice *gw2 = session.Project()->Lines().front()->DeviceList().back().get();
            TzWebSender *added = WebTargetsOf(gw2)->Add(stHttpGET);
            added->URL = QStringLiteral("https://127.0.0.1/x?<EVENT>");
            QCOMPARE(senderCount(), 3);
            QVERIFY(session.Project()->SaveToXML());
            const QByteArray addedTarget =
                "<target type=\"1\" desc=\"Описание\" nullsend=\"1\" url=\"https://127.0.0.1/x?&lt;EVENT>\" "
                "sections=\"1..10000\" events=\"0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, "
                "17, 18\" />";
            QVERIFY2(readAll(file).contains(addedTarget), readAll(file).constData());

            // Removing a device takes its targets out of the list.
            TzProjectEditor editor(session.Project());
            editor.RemoveDevice(session.Project()->Lines().front()->DeviceList().front().get());
            QCOMPARE(senderCount(), 1);
            QCOMPARE(TzWebSenderList::Instance().Senders().first(), added);
        }
        // The closed project left none behind.
        QCOMPARE(senderCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestWebSender)
#include "tst_websender.moc"
