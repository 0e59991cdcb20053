// Modbus frames as values: every request and answer layout against hand-written hex frames
// (checksums from the protocol's published examples or computed apart from this code), and
// the parsers that take them back.

#include "../../common/TestUtil.h"
#include "core/modbus/ModbusPdu.h"

#include <QTest>

using testutil::hex;

class TestModbusPdu : public QObject {
    Q_OBJECT
private slots:
    // Frame() appends the RTU checksum; Pdu() gives address, function and fields with no checksum,
    // as the last row shows.
    void layouts_data() {
        QTest::addColumn<QByteArray>("built");
        QTest::addColumn<QByteArray>("frame");
        using F = ModbusFunction;
        QTest::newRow("read holding") << ModbusReadRequest{1, F::ReadHoldingRegisters, 0, 10}.Frame()
                                      << hex("01 03 00 00 00 0A C5 CD");
        QTest::newRow("read coils") << ModbusReadRequest{0x11, F::ReadCoils, 0x13, 0x25}.Frame()
                                    << hex("11 01 00 13 00 25 0E 84");
        // Start address 0xFFFF and count 125 go out as FF FF 00 7D.
        QTest::newRow("read input, high words") << ModbusReadRequest{247, F::ReadInputRegisters, 0xFFFF, 125}.Frame()
                                                << hex("F7 04 FF FF 00 7D 24 99");
        // ModbusCoilOn is sent as FF 00.
        QTest::newRow("write coil on") << ModbusWriteSingle{1, F::WriteSingleCoil, 0xAC, ModbusCoilOn}.Frame()
                                       << hex("01 05 00 AC FF 00 4C 1B");
        QTest::newRow("write register") << ModbusWriteSingle{1, F::WriteSingleRegister, 1, 3}.Frame()
                                        << hex("01 06 00 01 00 03 98 0B");
        // The register count 2 is given explicitly, and the byte count 04 is taken from the data
        // length.
        const ModbusWriteMultiple regs{1, F::WriteMultipleRegisters, 1, 2, hex("00 0A 01 02")};
        QTest::newRow("write registers") << regs.Frame() << hex("01 10 00 01 00 02 04 00 0A 01 02 92 30");
        // The echo repeats only the address, function, start and count, followed by a checksum.
        QTest::newRow("write registers, echo") << regs.EchoFrame() << hex("01 10 00 01 00 02 10 08");
        // Ten coils are packed into the two data bytes CD 01.
        QTest::newRow("write coils")
            << ModbusWriteMultiple{1, F::WriteMultipleCoils, 0x13, 10, hex("CD 01")}.Frame()
            << hex("01 0F 00 13 00 0A 02 CD 01 72 CB");
        QTest::newRow("raw") << ModbusRawRequest{hex("01 03 00 00 00 0A")}.Frame() << hex("01 03 00 00 00 0A C5 CD");
        QTest::newRow("read answer") << ModbusReadAnswer{1, F::ReadHoldingRegisters, hex("00 07 12 34")}.Frame()
                                     << hex("01 03 04 00 07 12 34 46 85");
        // Function 3 goes out as 0x83, with exception code 2.
        QTest::newRow("exception") << ModbusExceptionAnswer{1, 3, 2}.Frame() << hex("01 83 02 C0 F1");
        // 46165 is 0xB455. Six data bytes give the byte count 06 for 3 registers.
        QTest::newRow("pdu: no checksum")
            << ModbusWriteMultiple{5, F::WriteMultipleRegisters, 46165, 3, hex("0C 22 38 05 03 18")}.Pdu()
            << hex("05 10 B4 55 00 03 06 0C 22 38 05 03 18");
    }
    void layouts() {
        QFETCH(QByteArray, built);
        QFETCH(QByteArray, frame);
        QCOMPARE(built.toHex(' '), frame.toHex(' '));
    }

    // The parsers take what the builders make, and refuse a frame of another function or
    // length; a multiple write's byte count must agree with the frame.
    void parsers() {
        const ModbusReadRequest read{9, ModbusFunction::ReadInputRegisters, 0x1234, 7};
        const auto r = ModbusReadRequest::Parse(read.Pdu());
        QVERIFY(r);
        QCOMPARE(r->Pdu(), read.Pdu());
        QVERIFY(!ModbusReadRequest::Parse(hex("09 05 12 34 00 07")));
        QVERIFY(!ModbusReadRequest::Parse(hex("09 04 12 34 00")));

        const ModbusWriteSingle single{9, ModbusFunction::WriteSingleCoil, 3, ModbusCoilOff};
        const auto s = ModbusWriteSingle::Parse(single.Pdu());
        QVERIFY(s);
        QCOMPARE(s->Pdu(), single.Pdu());
        QVERIFY(!ModbusWriteSingle::Parse(hex("09 03 00 03 00 00")));

        const ModbusWriteMultiple multi{9, ModbusFunction::WriteMultipleRegisters, 3, 2, hex("00 01 00 02")};
        const auto m = ModbusWriteMultiple::Parse(multi.Pdu());
        QVERIFY(m);
        QCOMPARE(m->Pdu(), multi.Pdu());
        QVERIFY(!ModbusWriteMultiple::Parse(hex("09 10 00 03 00 02 04 00 01 00")));       // one byte short
        QVERIFY(!ModbusWriteMultiple::Parse(hex("09 10 00 03 00 02 02 00 01 00 02")));    // one byte over
        QVERIFY(!ModbusWriteMultiple::Parse(hex("09 10 00 03 00 02")));                   // no byte count
        QVERIFY(!ModbusWriteMultiple::Parse(hex("09 06 00 03 00 02 02 00 01")));          // another function

        // Reads a big-endian word starting at byte offset 1, so FF 80 gives 0xFF80.
        QCOMPARE(ModbusWord(hex("00 FF 80 01"), 1), uint16_t(0xFF80));
    }
};

QTEST_GUILESS_MAIN(TestModbusPdu)
#include "tst_modbuspdu.moc"
