/*
 * Tests TzTag: its starting state, the answer-record setters, and the value history with gap
 * markers. The gaps are driven by the tag's quality and by its device's link state. The tests also
 * cover the dead band and clamping of published values, the 1001-entry history cap, and parsing of
 * the order string. Register decoding and encoding are checked per value type and byte order,
 * along with coil encoding and the text FormatTagValue gives each float. historyText flattens
 * ValueList into a string so that whole histories compare in one step.
 */
#include "core/model/TzDevice.h"
#include "core/model/TzTag.h"

#include <QTest>

#include <cmath>
#include <limits>

namespace {
// Removes spaces and then parses pairs, so "3F C0" gives the two bytes 0x3F and 0xC0.
QByteArray hex(const char *h) {
    return QByteArray::fromHex(QByteArray(h).replace(' ', ""));
}

// The history as "5 5 | 7": "|" stands before an entry marked AfterGap.
QString historyText(const TzTag &t) {
    QStringList parts;
    for (const TzTagValue &v : t.ValueList) {
        if (v.AfterGap) parts << QStringLiteral("|");
        parts << FormatTagValue(v.Value);
    }
    return parts.join(u' ');
}
} // namespace

class TestTag : public QObject {
    Q_OBJECT
private slots:
    void newTag() {
        TzTag t;
        // A new tag has value 0 and quality 32; the first SetValue changes the quality to 192.
        QCOMPARE(t.Value(), 0.0f);
        QCOMPARE(t.Quality(), uint16_t(32));
        QVERIFY(t.ValueStr.isEmpty());
        QVERIFY(t.ValueList.isEmpty());
        QCOMPARE(t.BitPos(), -1);
        QVERIFY(t.CanRead() && t.CanWrite());

        int changes = 0;
        t.SetOnChange([&](TzTag *) { ++changes; });
        t.SetValue(0); // equals the initial published value: good, but nothing published
        QCOMPARE(t.Quality(), uint16_t(192));
        QCOMPARE(changes, 0);
        QVERIFY(t.ValueStr.isEmpty());
        // ... and yet it is the first reading: the history shows the 0 the device sent.
        QCOMPARE(historyText(t), QStringLiteral("0"));
    }

    // What the answers leave (payload, whole answer, exception text) and the change listener
    // are kept apart from the tag until first set: each reads back what was set last, an empty
    // value included, without touching the others.
    void answerRecordsReadBack() {
        TzTag t;
        QVERIFY(t.Data().isEmpty() && t.DataFull().isEmpty() && t.ModbusErrorCodeStr().isEmpty());
        t.SetData({});
        t.SetModbusErrorCodeStr({});
        QVERIFY(t.Data().isEmpty() && t.ModbusErrorCodeStr().isEmpty());
        const QByteArray exception("\x01\x83\x02", 3);
        t.SetDataFull(exception);
        t.SetModbusErrorCodeStr(QStringLiteral("02h"));
        QVERIFY(t.Data().isEmpty());
        QCOMPARE(t.DataFull(), exception);
        QCOMPARE(t.ModbusErrorCodeStr(), QStringLiteral("02h"));
        t.SetData(QByteArray("\x12\x34", 2));
        t.SetModbusErrorCodeStr({});
        QCOMPARE(t.Data(), QByteArray("\x12\x34", 2));
        QCOMPARE(t.DataFull(), exception);
        QVERIFY(t.ModbusErrorCodeStr().isEmpty());
        t.SetDataFull({});
        QVERIFY(t.DataFull().isEmpty());

        int changes = 0;
        // OnChange runs for 1 but not, once cleared with nullptr, for 2. Setting values leaves the
        // stored payload alone.
        t.SetOnChange([&](TzTag *) { ++changes; });
        t.SetValue(1);
        QCOMPARE(changes, 1);
        t.SetOnChange(nullptr);
        t.SetValue(2);
        QCOMPARE(changes, 1);
        QCOMPARE(t.Data(), QByteArray("\x12\x34", 2));
    }

    // The history breaks where the tag's data stops; it keeps the last reading before a break
    // and the first after it, a steady value inside the dead band and a 0 included. Steps: a
    // number is a reading; "bad" and "decode" are failed exchanges of the tag; "lost" is its
    // device lost and back with no failed read of this tag (a lost device's reads are
    // withdrawn); "restart" is the device's polling stopped and started; "answer" is another
    // answer of the device, which was connected before the first step.
    void historyBreaks_data() {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("history");
        QTest::addColumn<int>("changes"); // OnChange calls: a reading kept only for the history makes none
        QTest::newRow("first reading 0") << "0"
                                         << "0" << 0;
        // "0 0 bad 0 0" keeps the first 0, the last 0 before the break and the first 0 after it;
        // the final 0 is a steady value and is dropped. There are no OnChange calls because 0
        // equals the initial published value.
        QTest::newRow("steady 0 through a failed read") << "0 0 bad 0 0"
                                                        << "0 0 | 0" << 0;
        QTest::newRow("failed read right after a change") << "5 bad 6"
                                                          << "5 | 6" << 2;
        QTest::newRow("failures in a row, one break") << "5 bad bad decode 6"
                                                      << "5 | 6" << 2;
        QTest::newRow("answer that did not decode") << "5 5 decode 7"
                                                    << "5 5 | 7" << 2;
        // The link going lost and back is enough to break the history. There is only one change
        // because the 5 after the break equals the published 5.
        QTest::newRow("device lost, reads withdrawn") << "5 5 lost 5"
                                                      << "5 5 | 5" << 1;
        QTest::newRow("polling restarted") << "5 restart 5"
                                           << "5 | 5" << 1;
        // Another answer between readings does not break the history, and the 6 is kept as a
        // change.
        QTest::newRow("device answering throughout") << "5 answer 5 6"
                                                     << "5 6" << 2;
        // A failure before any reading leaves no marker, since there is no earlier entry to break
        // from.
        QTest::newRow("failure before the first reading") << "bad 3"
                                                          << "3" << 1;
    }
    void historyBreaks() {
        QFETCH(QString, steps);
        QFETCH(QString, history);
        QFETCH(int, changes);
        TzDevice d;
        TzTag *t = d.AddTag();
        const auto now = [] { return QDateTime::currentDateTimeUtc(); };
        // The link has answered before the first step, as the row descriptions assume; an "answer"
        // step then expects Answered to return false.
        d.Link.Answered(0, now());
        int changed = 0;
        t->SetOnChange([&](TzTag *) { ++changed; });
        for (const QString &step : steps.split(u' ')) {
            // The sleep keeps timestamps distinct, which the strictly increasing check at the end
            // relies on.
            QTest::qSleep(3); // every step in a millisecond of its own
            if (step == u"bad") {
                t->SetQuality(tqBad);
            } else if (step == u"decode") {
                t->SetQuality(tqDecodeError);
            } else if (step == u"lost") {
                // LostAfterFailures failures in a row must mark the link lost. The sleep keeps the
                // return to answering at a later time.
                for (int i = 0; i < TzDeviceLink::LostAfterFailures; ++i)
                    d.Link.Failed(now());
                QVERIFY(d.Link.IsLost());
                QTest::qSleep(3);
                d.Link.Answered(0, now());
            } else if (step == u"restart") {
                // Reset followed by a new answer is how polling stopped and started is modelled.
                d.Link.Reset();
                d.Link.Answered(0, now());
            } else if (step == u"answer") {
                QVERIFY(!d.Link.Answered(0, now()));
            } else {
                t->SetValue(step.toFloat());
            }
        }
        QCOMPARE(historyText(*t), history);
        QCOMPARE(changed, changes);
        for (qsizetype i = 1; i < t->ValueList.size(); ++i)
            QVERIFY(t->ValueList[i - 1].Timestamp < t->ValueList[i].Timestamp);
    }

    // With the default band of 0.0001, 10.00005 is held in Value while OPCValue stays 10, and
    // 10.0002 is published. With Radius 5, 14 lies 3.9998 from 10.0002 and is not published, while
    // 15.5 lies 5.4998 away and is. Clamping limits Value, while ValueStr and the history keep the
    // raw 150.
    void deadBandAndClamp() {
        TzTag t;
        int changes = 0;
        t.SetOnChange([&](TzTag *) { ++changes; });
        t.SetValue(10);
        QCOMPARE(changes, 1);
        t.SetValue(10.00005f); // inside the default band of 0.0001
        QCOMPARE(changes, 1);
        QCOMPARE(t.Value(), 10.00005f); // held, not published
        QCOMPARE(t.OPCValue(), 10.0f);
        t.SetValue(10.0002f);
        QCOMPARE(changes, 2);

        t.EditDef().Radius = 5;
        t.SetValue(14);
        QCOMPARE(changes, 2);
        t.SetValue(15.5);
        QCOMPARE(changes, 3);

        TzTag c;
        c.EditDef().MinValue = 0;
        c.EditDef().MaxValue = 100;
        c.SetValue(150);
        QCOMPARE(c.Value(), 100.0f);
        QCOMPARE(c.ValueStr, QStringLiteral("150"));
        QCOMPARE(c.ValueList.last().Value, 150.0f);
        c.SetValue(-3);
        QCOMPARE(c.Value(), 0.0f);
        c.EditDef().MinValue = 50;
        c.EditDef().MaxValue = 40; // crossed limits give the upper one
        c.SetValue(45);
        QCOMPARE(c.Value(), 40.0f);

        const QString before = c.ValueStr;
        // NaN clears ValueStr but leaves the clamped Value at 40; before shows that ValueStr had
        // text until then.
        c.SetValue(std::numeric_limits<float>::quiet_NaN());
        QVERIFY(c.ValueStr.isEmpty());
        QCOMPARE(c.Value(), 40.0f);
        QVERIFY(!before.isEmpty());
    }

    // After 1001 entries each new reading drops the oldest, so 1002 pushes out 1 and the list
    // starts at 2.
    void historyKeeps1001() {
        TzTag t;
        for (int i = 1; i <= 1001; ++i)
            t.SetValue(float(i));
        QCOMPARE(t.ValueList.size(), 1001);
        QCOMPARE(t.ValueList.first().Value, 1.0f);
        t.SetValue(1002);
        QCOMPARE(t.ValueList.size(), 1001);
        QCOMPARE(t.ValueList.first().Value, 2.0f);
        QCOMPARE(t.ValueList.last().Value, 1002.0f);
        QVERIFY(t.ValueList.last().Timestamp.isValid());
    }

    void orderMas() {
        TzTag t;
        // Each character becomes one byte: a digit gives its value and 'x' gives 0. Order keeps
        // the text as given.
        t.SetOrder(QStringLiteral("4x21"));
        QCOMPARE(t.OrderMas(), QByteArray("\x04\x00\x02\x01", 4));
        QCOMPARE(t.Order(), QStringLiteral("4x21"));
    }

    void decode_data() {
        QTest::addColumn<int>("valType");
        QTest::addColumn<QString>("order");
        QTest::addColumn<int>("bitPos");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("hasValue");
        QTest::addColumn<double>("value");

        // Digit k at payload position i places that byte as byte k-1 of the value, counted from
        // the least significant. For "21" with FF FE, FF becomes the high byte and FE the low,
        // giving 65534. For "2143" with 00 00 3F C0, the bytes rebuild 0x3FC00000, the float 1.5.
        // The payload must have exactly one byte per order digit.
        QTest::newRow("float 4321") << 0 << "4321" << -1 << hex("3F C0 00 00") << true << true << 1.5;
        // 2143: payload P1..P4 is the float whose image, least significant byte first, is P2 P1 P4 P3.
        QTest::newRow("float 2143") << 0 << "2143" << -1 << hex("00 00 3F C0") << true << true << 1.5;
        QTest::newRow("float short order") << 0 << "21" << -1 << hex("3F C0 00 00") << false << false << 0.0;
        QTest::newRow("float wrong count") << 0 << "4321" << -1 << hex("3F C0") << false << false << 0.0;
        QTest::newRow("double") << 1 << "87654321" << -1 << hex("3F F8 00 00 00 00 00 00") << true << true
                                << 1.5;
        QTest::newRow("u16") << 2 << "21" << -1 << hex("FF FE") << true << true << 65534.0;
        QTest::newRow("u16 low first") << 2 << "12" << -1 << hex("FE FF") << true << true << 65534.0;
        QTest::newRow("u16 two registers") << 2 << "21" << -1 << hex("00 01 00 02") << false << false << 0.0;
        QTest::newRow("u32") << 3 << "4321" << -1 << hex("00 01 00 00") << true << true << 65536.0;
        // 16777217 cannot be held in a float, so the result shows that decoding keeps double
        // precision.
        QTest::newRow("u32 2^24+1") << 3 << "4321" << -1 << hex("01 00 00 01") << true << true << 16777217.0;
        QTest::newRow("s16") << 4 << "21" << -1 << hex("FF FE") << true << true << -2.0;
        QTest::newRow("s32") << 5 << "2143" << -1 << hex("FF FF FF FF") << true << true << -1.0;
        // The byte types take an empty order and exactly two bytes: low byte gives 0x34 (52) and
        // high byte gives 0x12 (18).
        QTest::newRow("low byte") << 6 << "" << -1 << hex("12 34") << true << true << 52.0;
        QTest::newRow("high byte") << 7 << "" << -1 << hex("12 34") << true << true << 18.0;
        QTest::newRow("byte wrong count") << 6 << "" << -1 << hex("12") << false << false << 0.0;
        QTest::newRow("bit 9") << 8 << "21" << 9 << hex("00 02") << true << true << 1.0;
        QTest::newRow("bit 0") << 8 << "21" << 0 << hex("01 00") << true << true << 1.0;
        QTest::newRow("bit clear") << 8 << "21" << 15 << hex("FF 7F") << true << true << 0.0;
        // Bit 16 is out of range. With no bit position, decoding succeeds without a value even for
        // three bytes; with one, four bytes fail.
        QTest::newRow("bit 16") << 8 << "21" << 16 << hex("FF FF") << false << false << 0.0;
        QTest::newRow("bit none") << 8 << "21" << -1 << hex("FF FF FF") << true << false << 0.0;
        QTest::newRow("bit wrong count") << 8 << "21" << 3 << hex("FF FF FF FF") << false << false << 0.0;
        // A digit outside 1..size must not reach the byte count or beyond the payload.
        QTest::newRow("digit zero") << 2 << "20" << -1 << hex("12 34") << false << false << 0.0;
        QTest::newRow("non-digit") << 2 << "2x" << -1 << hex("12 34") << false << false << 0.0;
        QTest::newRow("digit too big") << 2 << "31" << -1 << hex("12 34") << false << false << 0.0;
        QTest::newRow("repeated digit") << 2 << "11" << -1 << hex("12 34") << false << false << 0.0;
        QTest::newRow("raw block") << 24 << "21" << -1 << hex("12 34") << false << false << 0.0;
    }
    void decode() {
        QFETCH(int, valType);
        QFETCH(QString, order);
        QFETCH(int, bitPos);
        QFETCH(QByteArray, payload);
        QFETCH(bool, ok);
        QFETCH(bool, hasValue);
        QFETCH(double, value);
        TzTag t;
        t.EditDef().ValType = valType;
        t.SetOrder(order);
        t.EditDef().BitPos = bitPos;
        // v stays empty whenever decoding fails.
        std::optional<double> v;
        QCOMPARE(t.DecodeRegisters(payload, v), ok);
        QCOMPARE(v.has_value(), hasValue);
        if (hasValue) QCOMPARE(*v, value);
    }

    void encode_data() {
        QTest::addColumn<int>("valType");
        QTest::addColumn<QString>("order");
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("result"); // TzEncodeResult
        QTest::addColumn<QByteArray>("payload");
        const int ok = int(TzEncodeResult::Ok), notCodable = int(TzEncodeResult::NotCodable),
                  badOrder = int(TzEncodeResult::BadOrder), badValue = int(TzEncodeResult::BadValue);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();

        // Values are truncated toward zero and wrapped to the register width: 1.9 gives 1, -1.9
        // gives -1 (FFFF), 65537 gives 1. For "2143", 65538 (0x00010002) is written as 00 02 00
        // 01.
        QTest::newRow("u16 1.9") << 2 << "21" << 1.9 << ok << hex("00 01");
        QTest::newRow("u16 -1") << 2 << "21" << -1.0 << ok << hex("FF FF");
        QTest::newRow("s16 -1.9") << 4 << "21" << -1.9 << ok << hex("FF FF");
        QTest::newRow("u16 65537") << 2 << "21" << 65537.0 << ok << hex("00 01");
        QTest::newRow("u16 low first") << 2 << "12" << 258.0 << ok << hex("02 01");
        QTest::newRow("u32") << 3 << "4321" << 65538.0 << ok << hex("00 01 00 02");
        QTest::newRow("u32 2143") << 3 << "2143" << 65538.0 << ok << hex("00 02 00 01");
        QTest::newRow("s32 -2") << 5 << "4321" << -2.0 << ok << hex("FF FF FF FE");
        // Values up to 2^64 are still accepted for unsigned types; 2e19 is beyond that and
        // rejected, as is -1e19 below -2^63.
        QTest::newRow("u32 2^63+") << 3 << "4321" << 1.8e19 << ok << hex("C5 08 00 00");
        QTest::newRow("float") << 0 << "4321" << 1.5 << ok << hex("3F C0 00 00");
        QTest::newRow("double") << 1 << "87654321" << 1.5 << ok << hex("3F F8 00 00 00 00 00 00");
        // Raw blocks are encoded as a double and need an eight-digit order; "21" is refused.
        QTest::newRow("raw as double") << 24 << "87654321" << -2.0 << ok << hex("C0 00 00 00 00 00 00 00");
        QTest::newRow("float short order") << 0 << "21" << 1.0 << badOrder << QByteArray();
        QTest::newRow("digit zero") << 2 << "20" << 1.0 << badOrder << QByteArray();
        QTest::newRow("non-digit") << 2 << "x1" << 1.0 << badOrder << QByteArray();
        QTest::newRow("digit beyond size") << 2 << "31" << 1.0 << badOrder << QByteArray();
        QTest::newRow("repeated digit") << 3 << "4421" << 1.0 << badOrder << QByteArray();
        QTest::newRow("raw order 21") << 24 << "21" << 1.0 << badOrder << QByteArray();
        QTest::newRow("bit") << 8 << "21" << 1.0 << notCodable << QByteArray();
        QTest::newRow("byte") << 6 << "21" << 1.0 << notCodable << QByteArray();
        QTest::newRow("nan") << 2 << "21" << nan << badValue << QByteArray();
        QTest::newRow("inf") << 3 << "4321" << inf << badValue << QByteArray();
        QTest::newRow("float nan") << 0 << "4321" << nan << badValue << QByteArray();
        QTest::newRow("float overflow") << 0 << "4321" << 1e300 << badValue << QByteArray();
        QTest::newRow("beyond 2^64") << 2 << "21" << 2e19 << badValue << QByteArray();
        QTest::newRow("below -2^63") << 5 << "4321" << -1e19 << badValue << QByteArray();
    }
    void encode() {
        QFETCH(int, valType);
        QFETCH(QString, order);
        QFETCH(double, value);
        QFETCH(int, result);
        QFETCH(QByteArray, payload);
        TzTag t;
        t.EditDef().ValType = valType;
        t.SetOrder(order);
        QByteArray out;
        QCOMPARE(int(t.EncodeRegisters(value, out)), result);
        // Compares spaced hex so that a mismatch prints readable bytes.
        if (result == int(TzEncodeResult::Ok)) QCOMPARE(out.toHex(' '), payload.toHex(' '));
    }

    void encodeCoil_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("payload");
        // The value is truncated, and a nonzero result gives FF 00 while zero gives 00 00, the two
        // Modbus single-coil values. 0.5 and 65536 both give 00 00, -1 gives FF 00, and NaN and
        // 1e30 are refused.
        QTest::newRow("1") << 1.0 << true << hex("FF 00");
        QTest::newRow("0.5") << 0.5 << true << hex("00 00");
        QTest::newRow("65536") << 65536.0 << true << hex("00 00");
        QTest::newRow("-1") << -1.0 << true << hex("FF 00");
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << false << QByteArray();
        QTest::newRow("huge") << 1e30 << false << QByteArray();
    }
    void encodeCoil() {
        QFETCH(double, value);
        QFETCH(bool, ok);
        QFETCH(QByteArray, payload);
        QByteArray out;
        QCOMPARE(TzTag::EncodeCoil(value, out) == TzEncodeResult::Ok, ok);
        if (ok) QCOMPARE(out.toHex(' '), payload.toHex(' '));
    }

    void formatValue_data() {
        QTest::addColumn<float>("x");
        QTest::addColumn<QString>("text");
        // Text is the shortest that identifies the float. Plain digits are used up to 1e14 and
        // down to 0.0001; beyond that the form switches to exponent with an upper-case E.
        // Non-finite values print as INF, -INF and NAN.
        QTest::newRow("int") << 150.0f << "150";
        QTest::newRow("negative") << -2.5f << "-2.5";
        QTest::newRow("tenth") << 0.1f << "0.1"; // shortest text of the float, not of its double
        QTest::newRow("big") << 16777216.0f << "16777216";
        QTest::newRow("1e14") << 1e14f << "100000000000000";
        QTest::newRow("1e15") << 1e15f << "1E15";
        QTest::newRow("1.5e20") << 1.5e20f << "1.5E20";
        QTest::newRow("0.0001") << 0.0001f << "0.0001";
        QTest::newRow("1e-5") << 1e-5f << "1E-5";
        QTest::newRow("zero") << 0.0f << "0";
        // A float register may hold an infinity (7F 80 00 00) or a NaN.
        QTest::newRow("inf") << std::numeric_limits<float>::infinity() << "INF";
        QTest::newRow("-inf") << -std::numeric_limits<float>::infinity() << "-INF";
        QTest::newRow("nan") << std::numeric_limits<float>::quiet_NaN() << "NAN";
        QTest::newRow("max") << std::numeric_limits<float>::max() << "3.4028235E38";
    }
    void formatValue() {
        QFETCH(float, x);
        QFETCH(QString, text);
        QCOMPARE(FormatTagValue(x), text);
    }

    // An infinite answer is published with its text; the value itself is clamped.
    void infiniteAnswer() {
        TzTag t;
        t.EditDef().ValType = 0;
        t.SetOrder(QStringLiteral("4321"));
        std::optional<double> v;
        QVERIFY(t.DecodeRegisters(hex("7F 80 00 00"), v));
        QVERIFY(v && std::isinf(*v));
        int changes = 0;
        t.SetOnChange([&](TzTag *) { ++changes; });
        t.SetValue(float(*v));
        QCOMPARE(t.ValueStr, QStringLiteral("INF"));
        QCOMPARE(t.Value(), float(t.MaxValue()));
        QCOMPARE(t.ValueList.last().Value, std::numeric_limits<float>::infinity());
        QCOMPARE(changes, 1);
    }
};

// Runs the tests without a GUI application; the moc include is needed for the Q_OBJECT class in
// this .cpp.
QTEST_GUILESS_MAIN(TestTag)
#include "tst_tag.moc"
