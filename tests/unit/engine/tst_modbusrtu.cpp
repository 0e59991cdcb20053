/*
 * Tests the Modbus RTU engine helpers: the CRC-16 checks, building read, write and raw request
 * frames from a tag's definition, decoding an answer into the tag's value, quality and exception
 * fields, and the exception text table. Each data-driven case builds a Fixture, which is a device
 * with one tag, and sets only the definition fields the function under test reads. Frames are
 * compared as uppercase hex text so that a mismatch prints readable bytes. Expected frames are
 * either literal hex with a known checksum or hex passed through withCrc, which relies on
 * ModbusCRC16 as checked in crc(). An empty expected frame means the builder must refuse.
 */
#include "core/engine/ModbusRTU.h"
#include "core/model/TzDevice.h"

#include <QTest>

#include <cmath>
#include <limits>

namespace {
// Spaces are stripped so that literals can be written one byte per group, e.g. "11 03" becomes the
// two bytes 0x11 0x03.
QByteArray hex(const char *h) {
    return QByteArray::fromHex(QByteArray(h).replace(' ', ""));
}

// Appends the CRC low byte first and then the high byte, the RTU wire order: 0x8776 for "11 03 00
// 6B 00 03" is appended as 76 87. The frame is taken by value, so the caller's array keeps no
// checksum.
QByteArray withCrc(QByteArray frame) {
    const uint16_t crc = ModbusCRC16(frame);
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

// Comparing text rather than byte arrays makes a failing QCOMPARE show both frames as spaced hex.
QString hexText(const QByteArray &b) {
    return QString::fromLatin1(b.toHex(' ').toUpper());
}

// A device at `addr` with one tag configured for the case at hand.
struct Fixture {
    TzDevice dev;
    // Comes from dev.AddTag(), so the tag is attached to a device; the orphan cases below show
    // that a tag without one is refused.
    TzTag *tag;
    explicit Fixture(int addr) {
        dev.DevAddr = addr;
        tag = dev.AddTag();
    }
};
} // namespace

class TestModbusRTU : public QObject {
    Q_OBJECT
private slots:
    // Covers the standard example (CRC 0x8776, sent as 76 87), the 0xFFFF start value on empty
    // input, and swapped checksum bytes failing. "FF FF" is exactly the checksum of empty data,
    // yet it is still rejected, so a frame with no payload never counts as valid.
    void crc() {
        QCOMPARE(ModbusCRC16(hex("11 03 00 6B 00 03")), uint16_t(0x8776)); // sent as 76 87
        QCOMPARE(ModbusCRC16(QByteArray()), uint16_t(0xFFFF));
        QVERIFY(ModbusCRCValid(hex("11 03 00 6B 00 03 76 87")));
        QVERIFY(!ModbusCRCValid(hex("11 03 00 6B 00 03 87 76")));
        QVERIFY(!ModbusCRCValid(hex("FF FF")));
        QVERIFY(ModbusCRCValid(hex("01 84 02 C2 C1")));
    }

    void readRequest_data() {
        QTest::addColumn<int>("addr");
        QTest::addColumn<int>("readCmd");
        QTest::addColumn<int>("reg");
        QTest::addColumn<int>("segSize");
        QTest::addColumn<QByteArray>("frame"); // empty: nothing may be sent
        // Address 17 is 0x11, register 107 is 0x6B and the count is 3, which gives the standard
        // example frame.
        QTest::newRow("holding 107 x3 at 17") << 17 << 3 << 107 << 3 << hex("11 03 00 6B 00 03 76 87");
        // Register 10000 is 0x2710 and a segment size of 255 goes out as count 00 FF.
        QTest::newRow("coils") << 1 << 1 << 10000 << 255 << withCrc(hex("01 01 27 10 00 FF"));
        // Register 0x10064 is sent as 00 64: only its low 16 bits reach the frame. Address 247 is
        // the highest one accepted.
        QTest::newRow("input, low 16 bits of reg")
            << 247 << 4 << 0x10064 << 1 << withCrc(hex("F7 04 00 64 00 01"));
        QTest::newRow("discrete") << 5 << 2 << 36880 << 1 << withCrc(hex("05 02 90 10 00 01"));
        // The rows from here on produce no frame: a read code of 0, a write code (6), broadcast
        // address 0, and addresses 248, 256, 300 and -1. Address 256 would become 0 if cut to one
        // byte, so the range check must happen before any truncation.
        QTest::newRow("no read code") << 1 << 0 << 1 << 1 << QByteArray();
        QTest::newRow("write code") << 1 << 6 << 1 << 1 << QByteArray();
        QTest::newRow("broadcast") << 0 << 3 << 1 << 1 << QByteArray();
        QTest::newRow("addr 248") << 248 << 3 << 1 << 1 << QByteArray();
        QTest::newRow("addr 256") << 256 << 3 << 1 << 1 << QByteArray();
        QTest::newRow("addr 300") << 300 << 3 << 1 << 1 << QByteArray();
        QTest::newRow("addr -1") << -1 << 3 << 1 << 1 << QByteArray();
    }
    void readRequest() {
        QFETCH(int, addr);
        QFETCH(int, readCmd);
        QFETCH(int, reg);
        QFETCH(int, segSize);
        QFETCH(QByteArray, frame);
        Fixture f(addr);
        f.tag->EditDef().ReadCmd = readCmd;
        f.tag->EditDef().Reg = reg;
        f.tag->EditDef().SegSize = segSize;
        // An empty expectation turns into an empty string, so a refused request must give an empty
        // byte array.
        QCOMPARE(hexText(BuildReadRequest(*f.tag).ToByteArray()), hexText(frame));
    }

    // The order string lists byte positions, and its length must match the value's size: four
    // digits for the float rows and eight for the raw double row.
    void writeRequest_data() {
        QTest::addColumn<int>("writeCmd");
        QTest::addColumn<int>("valType");
        QTest::addColumn<QString>("order");
        QTest::addColumn<double>("value");
        QTest::addColumn<QByteArray>("frame");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // The address is 1 and register 100 is 0x64. Value 1.0 sends FF 00, while 0.5 and 65536
        // both send 00 00, so the coil is not simply switched on for any nonzero value.
        QTest::newRow("coil on") << 5 << 8 << "21" << 1.0 << withCrc(hex("01 05 00 64 FF 00"));
        QTest::newRow("coil 0.5") << 5 << 8 << "21" << 0.5 << withCrc(hex("01 05 00 64 00 00"));
        QTest::newRow("coil 65536") << 5 << 2 << "21" << 65536.0 << withCrc(hex("01 05 00 64 00 00"));
        QTest::newRow("coil nan") << 5 << 8 << "21" << nan << QByteArray();
        // 1.9 is cut to 1, and -1 goes out in two's complement as FF FF.
        QTest::newRow("f6 u16") << 6 << 2 << "21" << 1.9 << withCrc(hex("01 06 00 64 00 01"));
        QTest::newRow("f6 -1") << 6 << 2 << "21" << -1.0 << withCrc(hex("01 06 00 64 FF FF"));
        // Function 6 with a four-byte float writes all of 3F C0 00 00 (1.5 as an IEEE single, most
        // significant byte first under "4321"). With the checksum this makes a 10-byte frame.
        QTest::newRow("f6 float, 10 bytes")
            << 6 << 0 << "4321" << 1.5 << withCrc(hex("01 06 00 64 3F C0 00 00"));
        // Function 16 derives the register count (2) and the byte count (4) from the value's size.
        QTest::newRow("f16 float 4321")
            << 16 << 0 << "4321" << 1.5 << withCrc(hex("01 10 00 64 00 02 04 3F C0 00 00"));
        QTest::newRow("f16 u16") << 16 << 2 << "21" << 7.0 << withCrc(hex("01 10 00 64 00 01 02 00 07"));
        // Under "87654321", 1.0 is written as the big-endian IEEE double 3F F0 00 …, which fills 4
        // registers and 8 bytes.
        QTest::newRow("f16 raw double")
            << 16 << 24 << "87654321" << 1.0 << withCrc(hex("01 10 00 64 00 04 08 3F F0 00 00 00 00 00 00"));
        // The remaining rows must give no frame and an error text: NaN, infinity, 1e20 (beyond
        // 64-bit integers), a 0 digit in the order, a two-digit order for a four-byte float,
        // function 6 on the bit type used by the coil rows, and a missing or read-only function
        // code.
        QTest::newRow("f6 nan") << 6 << 2 << "21" << nan << QByteArray();
        QTest::newRow("f6 inf") << 6 << 2 << "21" << std::numeric_limits<double>::infinity() << QByteArray();
        QTest::newRow("f6 beyond 64 bits") << 6 << 2 << "21" << 1e20 << QByteArray();
        QTest::newRow("f6 digit zero") << 6 << 2 << "20" << 1.0 << QByteArray();
        QTest::newRow("f6 short order") << 16 << 0 << "21" << 1.0 << QByteArray();
        QTest::newRow("f6 bit tag") << 6 << 8 << "21" << 1.0 << QByteArray();
        QTest::newRow("no write code") << 0 << 2 << "21" << 1.0 << QByteArray();
        QTest::newRow("read code") << 3 << 2 << "21" << 1.0 << QByteArray();
    }
    void writeRequest() {
        QFETCH(int, writeCmd);
        QFETCH(int, valType);
        QFETCH(QString, order);
        QFETCH(double, value);
        QFETCH(QByteArray, frame);
        Fixture f(1);
        f.tag->EditDef().WriteCmd = writeCmd;
        f.tag->EditDef().ValType = valType;
        f.tag->SetOrder(order);
        f.tag->EditDef().Reg = 100;
        QString error;
        const TStringBytes req = BuildWriteRequest(*f.tag, value, &error);
        QCOMPARE(hexText(req.ToByteArray()), hexText(frame));
        // The error text is filled exactly when no frame is produced.
        QCOMPARE(error.isEmpty(), !frame.isEmpty());
    }

    // Writes are refused for broadcast and for addresses of 248 and above, and for a tag that is
    // not attached to any device.
    void writeRefusesBadAddress() {
        for (int addr : {0, 248, 256}) {
            Fixture f(addr);
            f.tag->EditDef().WriteCmd = 6;
            f.tag->EditDef().ValType = 2;
            f.tag->SetOrder(QStringLiteral("21"));
            QVERIFY(BuildWriteRequest(*f.tag, 1).IsEmpty());
        }
        TzTag orphan;
        orphan.EditDef().WriteCmd = 6;
        orphan.EditDef().ValType = 2;
        orphan.SetOrder(QStringLiteral("21"));
        QVERIFY(BuildWriteRequest(orphan, 1).IsEmpty());
    }

    void rawRequest() {
        const TStringBytes r = BuildRawRequest(hex("11 03 00 6B 00 03"));
        QCOMPARE(r.ToHex(), QStringLiteral("11 03 00 6B 00 03 76 87"));
        // 253 payload bytes plus the 2 checksum bytes give the 255-byte limit; one more byte, or
        // an empty payload, gives nothing.
        QCOMPARE(BuildRawRequest(QByteArray(253, '\x01')).Length(), 255);
        QVERIFY(BuildRawRequest(QByteArray(254, '\x01')).IsEmpty());
        QVERIFY(BuildRawRequest(QByteArray()).IsEmpty());
    }

    void decode_data() {
        QTest::addColumn<int>("valType");
        QTest::addColumn<int>("readCmd");
        QTest::addColumn<QString>("order");
        QTest::addColumn<QByteArray>("answer"); // whole frame, checksum included
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("value");  // NaN: no value published
        QTest::addColumn<int>("exception"); // -1: not an exception answer
        QTest::addColumn<QByteArray>("data");
        const double none = std::numeric_limits<double>::quiet_NaN();

        // 00 2A decodes to 42.
        QTest::newRow("u16") << 2 << 3 << "21" << withCrc(hex("01 03 02 00 2A")) << true << 42.0 << -1
                             << QByteArray();
        QTest::newRow("float") << 0 << 4 << "4321" << withCrc(hex("01 04 04 3F C0 00 00")) << true << 1.5
                               << -1 << QByteArray();
        // Every value passes through a 32-bit float: 2^24 + 1 arrives as 2^24.
        QTest::newRow("u32 2^24+1") << 3 << 3 << "4321" << withCrc(hex("01 03 04 01 00 00 01")) << true
                                    << 16777216.0 << -1 << QByteArray();
        QTest::newRow("s32 2^24+1") << 5 << 4 << "4321" << withCrc(hex("01 04 04 01 00 00 01")) << true
                                    << 16777216.0 << -1 << QByteArray();
        // A byte count of 4 for a one-register type is refused; the count must fit the type
        // exactly, as the float row with 5 bytes also shows.
        QTest::newRow("two registers for one")
            << 2 << 3 << "21" << withCrc(hex("01 03 04 00 01 00 02")) << false << none << -1 << QByteArray();
        // A valid exception frame (function 0x84, code 2) returns false but still records
        // ModbusError and the exception code.
        QTest::newRow("exception") << 2 << 4 << "21" << hex("01 84 02 C2 C1") << false << none << 2
                                   << QByteArray();
        // The two-byte answer "01 83" has no checksum, and it is still recorded as an exception,
        // with code 0 and an empty code string.
        QTest::newRow("exception no code")
            << 2 << 3 << "21" << hex("01 83") << false << none << 0 << QByteArray();
        // Data byte 03 gives 1, while FE gives 0: only the lowest bit of the first byte is the
        // value, and exactly one data byte is accepted.
        QTest::newRow("coil") << 8 << 1 << "21" << hex("01 01 01 03 11 89") << true << 1.0 << -1
                              << QByteArray();
        QTest::newRow("discrete off")
            << 8 << 2 << "21" << withCrc(hex("01 02 01 FE")) << true << 0.0 << -1 << QByteArray();
        QTest::newRow("coil two bytes")
            << 8 << 1 << "21" << withCrc(hex("01 01 02 03 00")) << false << none << -1 << QByteArray();
        // A function 6 echo fails for a tag that reads with 3, whatever the register. With read
        // code 0 the echo is accepted but publishes no value.
        QTest::newRow("f6 echo, read 3")
            << 2 << 3 << "21" << withCrc(hex("01 06 00 64 00 01")) << false << none << -1 << QByteArray();
        QTest::newRow("f6 echo high reg, read 3")
            << 2 << 3 << "21" << withCrc(hex("01 06 0A 64 00 01")) << false << none << -1 << QByteArray();
        QTest::newRow("f6 echo, read 0")
            << 2 << 0 << "21" << withCrc(hex("01 06 00 64 00 01")) << true << none << -1 << QByteArray();
        // Counts of 250 (0xFA) or 16 (0x10) that run past the frame, and a zero count, are refused
        // for both value and raw types.
        QTest::newRow("count beyond frame")
            << 2 << 3 << "21" << withCrc(hex("01 03 FA 00 01")) << false << none << -1 << QByteArray();
        QTest::newRow("count one short") << 0 << 3 << "4321" << withCrc(hex("01 03 05 3F C0 00 00")) << false
                                         << none << -1 << QByteArray();
        QTest::newRow("zero count") << 2 << 3 << "21" << withCrc(hex("01 03 00")) << false << none << -1
                                    << QByteArray();
        // A raw type publishes no number: the payload after the count byte goes to Data() and the
        // whole answer to DataFull(), whichever read function was used.
        QTest::newRow("raw") << 24 << 3 << "21" << withCrc(hex("01 03 04 11 22 33 44")) << true << none << -1
                             << hex("11 22 33 44");
        QTest::newRow("raw by coil read")
            << 24 << 1 << "21" << withCrc(hex("01 01 02 AA 55")) << true << none << -1 << hex("AA 55");
        QTest::newRow("raw count beyond frame")
            << 24 << 3 << "21" << withCrc(hex("01 03 10 00 01")) << false << none << -1 << QByteArray();
        QTest::newRow("raw zero count")
            << 24 << 3 << "21" << withCrc(hex("01 03 00")) << false << none << -1 << QByteArray();
        QTest::newRow("raw exception")
            << 24 << 3 << "21" << withCrc(hex("01 83 02")) << false << none << 2 << QByteArray();
    }
    void decode() {
        QFETCH(int, valType);
        QFETCH(int, readCmd);
        QFETCH(QString, order);
        QFETCH(QByteArray, answer);
        QFETCH(bool, ok);
        QFETCH(double, value);
        QFETCH(int, exception);
        QFETCH(QByteArray, data);
        Fixture f(1);
        f.tag->EditDef().ValType = valType;
        f.tag->EditDef().ReadCmd = readCmd;
        f.tag->SetOrder(order);
        // Preset so that every row without an exception, failing ones included, shows that
        // decoding clears the flag.
        f.tag->ModbusError = true; // a good answer clears an earlier exception

        QCOMPARE(DecodeRTUAnswer(TStringBytes(answer), f.tag), ok);
        QCOMPARE(f.tag->ModbusError, exception >= 0);
        if (exception >= 0) {
            QCOMPARE(f.tag->ModbusErrorCode, exception);
            // The expected string uses decimal formatting, which agrees with the real two-digit
            // hex only because these codes are below 10.
            QCOMPARE(f.tag->ModbusErrorCodeStr(),
                     exception ? QStringLiteral("%1h").arg(exception, 2, 10, QLatin1Char('0')) : QString());
            QCOMPARE(f.tag->DataFull(), answer);
        }
        // 32 is the quality when nothing was published and 192 when a value was set. The exact
        // double comparison holds because each expected value is exactly representable as a 32-bit
        // float.
        if (std::isnan(value)) {
            QCOMPARE(f.tag->Quality(), uint16_t(32)); // nothing set: the caller decides the quality
        } else {
            QCOMPARE(f.tag->Quality(), uint16_t(192));
            QCOMPARE(double(f.tag->Value()), value);
        }
        if (!data.isEmpty()) {
            QCOMPARE(f.tag->Data(), data);
            QCOMPARE(f.tag->DataFull(), answer);
        }
    }

    // Answers shorter than two bytes are rejected before the function byte is looked at, so 0x83
    // alone sets no exception. A null tag, or a tag without a device, is refused even when the
    // answer is well formed.
    void decodeNeedsTagDeviceAndTwoBytes() {
        Fixture f(1);
        f.tag->EditDef().ReadCmd = 3;
        QVERIFY(!DecodeRTUAnswer(TStringBytes(hex("83")), f.tag));
        QVERIFY(!f.tag->ModbusError); // too short to be examined at all
        QVERIFY(!DecodeRTUAnswer(TStringBytes(), f.tag));
        QVERIFY(!DecodeRTUAnswer(TStringBytes(withCrc(hex("01 03 02 00 2A"))), nullptr));
        TzTag orphan;
        orphan.EditDef().ValType = 2;
        orphan.EditDef().ReadCmd = 3;
        orphan.SetOrder(QStringLiteral("21"));
        QVERIFY(!DecodeRTUAnswer(TStringBytes(withCrc(hex("01 03 02 00 2A"))), &orphan));
    }

    void exceptionCodeUpperHex() {
        Fixture f(1);
        f.tag->EditDef().ReadCmd = 3;
        // Exception code 0xAB is shown as "ABh": uppercase hex followed by h.
        QVERIFY(!DecodeRTUAnswer(TStringBytes(withCrc(hex("01 83 AB"))), f.tag));
        QCOMPARE(f.tag->ModbusErrorCodeStr(), QStringLiteral("ABh"));
    }

    void errorTexts_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("1") << 1
                           << QStringLiteral(
                                  "Принятый код функции не может быть\r\nобработан на подчиненном.");
        QTest::newRow("2") << 2
                           << QStringLiteral(
                                  "Адрес данных указанный в запросе\r\nнедоступен данному подчиненному.");
        QTest::newRow("6") << 6 << QStringLiteral("Подчинённый занят обработкой команды.");
        QTest::newRow("15") << 15
                            << QStringLiteral(
                                   "Запрошенные данные пока не получены.\r\nЗапрос необходимо повторить "
                                   "позже.\r\n(возможно устройство отключено)");
        // Codes without an entry, such as 0 and 9, give an empty string.
        QTest::newRow("0") << 0 << QString();
        QTest::newRow("9") << 9 << QString();
    }
    void errorTexts() {
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(ModbusErrorText(code), text);
    }
};

// Runs under a QCoreApplication, with no GUI needed.
QTEST_GUILESS_MAIN(TestModbusRTU)
#include "tst_modbusrtu.moc"
