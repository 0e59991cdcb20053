// The command replies' text writer against the JSON library it stands in for: every string
// escaped byte for byte as the library prints it (ill-formed UTF-8 included), and nested
// objects and arrays laid out the same.

#include "core/cmdserver/CmdJson.h"
#include "core/engine/TzLine.h"

#include <QTest>

#include <random>
#include <string>

namespace {

// Compact form (indent -1), non-ASCII bytes left unescaped (ensure_ascii false), and ill-formed
// UTF-8 replaced by U+FFFD instead of throwing, so every test input, however broken, has an
// expected output.
std::string reference(const std::string &s) {
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The text as the reply writer puts a string value: alone, then as the second array element.
template <typename Text> std::string written(Text text) {
    // Writing the same text twice inside one array also checks the comma the writer puts between
    // values, which a lone string would never need.
    TzJsonText w;
    w.BeginArray();
    w.String(text);
    w.String(text);
    w.EndArray();
    return w.Take();
}

// Built by hand with no spaces, matching the compact dump: for "x" it gives ["x","x"].
std::string writtenReference(const std::string &s) {
    return "[" + reference(s) + "," + reference(s) + "]";
}

} // namespace

class TestCmdJson : public QObject {
    Q_OBJECT
private slots:
    void quotedAsTheLibraryPrints_data() {
        QTest::addColumn<QByteArray>("text");
        // The empty row checks that an empty value still comes out as a pair of quotes.
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("plain") << QByteArray("COM3");
        QTest::newRow("quote and backslash") << QByteArray("a\"b\\c");
        QByteArray controls;
        // Every byte below 0x20 must be escaped; 0x7f is added to test the edge just above that
        // range.
        for (int c = 0; c < 0x20; ++c)
            controls.append(char(c));
        controls.append('\x7f');
        QTest::newRow("every control character") << controls;
        QTest::newRow("Cyrillic") << QByteArray("Значение зоны #1");
        // From here on, each row breaks UTF-8 in a different way (stray continuation, overlong
        // form, surrogate, beyond U+10FFFF, bad lead byte, truncation), so the writer's
        // replacement characters must land exactly where the library's do.
        QTest::newRow("four-byte character") << QByteArray("\xf0\x9f\x94\x92 x");
        QTest::newRow("lone continuation byte") << QByteArray("a\x80z");
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf");
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80");
        QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80");
        QTest::newRow("F5 lead byte") << QByteArray("\xf5\x80\x80\x80");
        QTest::newRow("cut short at the end") << QByteArray("ok\xe2\x82");
        QTest::newRow("cut short before ASCII") << QByteArray("\xe2\x82z\"");
    }
    void quotedAsTheLibraryPrints() {
        QFETCH(QByteArray, text);
        const std::string s = text.toStdString();
        // Both paths are checked: the plain quoting function and the writer's string_view
        // overload.
        QCOMPARE(JsonQuote(s), reference(s));
        QCOMPARE(written(std::string_view(s)), writtenReference(s));
    }

    // Random byte strings, biased to the bytes that need care.
    void randomTextsQuotedAsTheLibraryPrints() {
        // A fixed seed keeps any failure reproducible; the failing input is reported in hex
        // because it is usually unprintable.
        std::mt19937 rng(19);
        // Besides the escaped ASCII characters, the pool holds lead bytes at the edges of their
        // ranges and continuation bytes at both ends of 0x80..0xbf.
        const unsigned char pool[] = {'a',  '"',  '\\', 0x00, 0x1f, 0x7f, 0x80, 0xbf, 0xc2, 0xdf,
                                      0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xa0, 0x9f, 0x90, 0x8f};
        for (int n = 0; n < 20000; ++n) {
            std::string s(rng() % 12, '\0');
            for (char &c : s)
                c = char(rng() % 2 ? pool[rng() % sizeof pool] : rng() % 256);
            if (JsonQuote(s) != reference(s) || written(std::string_view(s)) != writtenReference(s))
                QFAIL(QByteArray::fromStdString(s).toHex(' ').constData());
        }
    }

    // Texts of the model are written from their UTF-16 form straight away; the result must
    // be that of their UTF-8 conversion, lone surrogates included.
    void utf16TextsAsTheirUtf8() {
        std::mt19937 rng(7);
        // Values sit on both sides of the 1-, 2- and 3-byte UTF-8 limits and at both ends of the
        // high and low surrogate ranges.
        const char16_t pool[] = {u'a',   u'"',   u'\\',  0x01,   0x1f,   0x7f,   0x80,   0x7ff,  0x800,
                                 0x0416, 0xd7ff, 0xd800, 0xdbff, 0xdc00, 0xdfff, 0xe000, 0xfffd, 0xffff};
        // Fixed cases first: empty, Cyrillic, a valid surrogate pair, a low surrogate at the start
        // and a high surrogate at the end.
        QList<QString> texts{QString(), QStringLiteral("Реле #1"), QString(QChar(0xd83d)) + QChar(0xde00),
                             QString(QChar(0xdc00)) + QStringLiteral("x"),
                             QStringLiteral("a") + QChar(0xd800)};
        for (int n = 0; n < 20000; ++n) {
            QString t;
            for (int k = int(rng() % 8); k > 0; --k)
                t += QChar(rng() % 2 ? pool[rng() % std::size(pool)] : char16_t(rng() % 0x10000));
            texts << t;
        }
        for (const QString &t : texts) {
            std::string direct;
            // The expected text is whatever Qt's UTF-8 conversion yields, quoted as bytes, so the
            // direct UTF-16 path must agree with it even for lone surrogates.
            AppendJsonQuoted(direct, QStringView(t));
            if (direct != JsonQuote(t.toStdString()) || written(QStringView(t)) != writtenReference(t.toStdString()))
                QFAIL(t.toUtf8().toHex(' ').constData());
        }
    }

    // A line's pause is listed only where its file names one: other lines read as before.
    void linePauseOnlyWhereStored_data() {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QByteArray>("listed");
        // No pause attribute, so no "pause" key; the rest of the listing must stay exactly as it
        // was.
        QTest::newRow("none") << QByteArray(R"(<line enabled="1" type="3" com="3" baudrate="9600" format="8N1"/>)")
                              << QByteArray(
                                     R"({"line":"COM3","active":"true","protocol":"modbus","mode":"comport","port":"3",)"
                                     R"("format":"MODBUS RTU 8N1","baudrate":"9600","bytesize":"8","parity":"N",)"
                                     R"("stopbits":"1","device_count":"0"})");
        // A stored pause of 0 is still listed, which shows that presence, not a non-zero value,
        // decides it.
        QTest::newRow("0") << QByteArray(R"(<line enabled="1" type="3" host="10.0.0.1" port="4001" timeout="50" pause="0"/>)")
                           << QByteArray(R"({"line":"10.0.0.1:4001","active":"true","protocol":"modbus","mode":"ethernet",)"
                                         R"("host":"10.0.0.1","port":"4001","device_count":"0","pause":"0"})");
        // A stored 9999 is expected to be listed as 1000; enabled="0" becomes "active":"false" and
        // 8E1 gives parity "E".
        QTest::newRow("held") << QByteArray(R"(<line enabled="0" type="3" com="4" baudrate="9600" format="8E1" pause="9999"/>)")
                              << QByteArray(
                                     R"({"line":"COM4","active":"false","protocol":"modbus","mode":"comport","port":"4",)"
                                     R"("format":"MODBUS RTU 8E1","baudrate":"9600","bytesize":"8","parity":"E",)"
                                     R"("stopbits":"1","device_count":"0","pause":"1000"})");
    }
    void linePauseOnlyWhereStored() {
        QFETCH(QByteArray, xml);
        pugi::xml_document doc;
        QVERIFY(doc.load_string(xml.constData()));
        TzLine line;
        QVERIFY(line.LoadFromXML(doc.first_child()));
        TzJsonText out;
        // The settings writer leaves the object open, so the test closes it before taking the
        // text.
        QVERIFY(WriteLineSettings(out, line));
        out.EndObject();
        QTEST(QByteArray::fromStdString(out.Take()), "listed");
    }

    // Covers an empty array, an empty object, an empty string value, a member after a closed
    // nested array, and an array nested directly in an array.
    void nestedLikeTheLibrary() {
        TzJsonText w;
        w.BeginArray();
        w.BeginObject();
        w.Member("line", "COM3");
        w.Key("device_list");
        w.BeginArray();
        w.BeginObject();
        w.Member("device", "a\"b");
        w.Key("reg_list");
        w.BeginArray();
        w.EndArray();
        w.EndObject();
        w.BeginObject();
        w.EndObject();
        w.EndArray();
        w.Member("after", "");
        w.EndObject();
        w.BeginArray();
        w.String("x");
        w.String("y");
        w.EndArray();
        w.EndArray();

        // ordered_json keeps keys in insertion order, matching the order in which the writer emits
        // them.
        nlohmann::ordered_json device = {{"device", "a\"b"}, {"reg_list", nlohmann::ordered_json::array()}};
        nlohmann::ordered_json line = {
            {"line", "COM3"},
            {"device_list", nlohmann::ordered_json::array({device, nlohmann::ordered_json::object()})},
            {"after", ""}};
        const nlohmann::ordered_json all = nlohmann::ordered_json::array({line, {"x", "y"}});
        QCOMPARE(w.Take(), JsonCompact(all));
    }
};

QTEST_GUILESS_MAIN(TestCmdJson)
#include "tst_cmdjson.moc"
