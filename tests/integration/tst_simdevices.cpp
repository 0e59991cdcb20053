// The simulated devices and their request handling, driven in-process with request
// frames: register maps against the templates and the panels' reads, exception answers,
// outputs that follow writes, live values, clocks, the converter's event log, faults and
// the command line.

#include "SimDevice.h"
#include "SimFaults.h"
#include "SimOptions.h"
#include "SimQ500.h"
#include "SimSlave.h"
#include "core/engine/ModbusRTU.h"
#include "core/modbus/ModbusPdu.h"
#include "core/model/TzDevice.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstring>

namespace {

// Builds a six-byte request (address, function, two big-endian 16-bit fields) and appends the CRC.
// The second field is the quantity for reads and the value for functions 5 and 6; request(1, 3,
// 100, 1) is 01 03 00 64 00 01 followed by the CRC.
QByteArray request(int addr, int func, int start, int qty) {
    QByteArray f;
    f.append(char(addr)).append(char(func));
    f.append(char(start >> 8)).append(char(start & 0xFF)).append(char(qty >> 8)).append(char(qty & 0xFF));
    return WithModbusCRC(f);
}

// Function 16 frame: a quantity whose high byte is fixed at zero, a byte count of twice the number
// of values, then each value big-endian. {1, 100, 500} gives quantity 3 and byte count 6; more
// than 127 values would overflow the byte count.
QByteArray writeRegisters(int addr, int start, const QList<int> &values) {
    QByteArray f;
    f.append(char(addr)).append(char(16));
    f.append(char(start >> 8)).append(char(start & 0xFF)).append(char(0)).append(char(values.size()));
    f.append(char(values.size() * 2));
    for (int v : values)
        f.append(char((v >> 8) & 0xFF)).append(char(v & 0xFF));
    return WithModbusCRC(f);
}

// One simulated device and the slave in front of it, with the time in the test's hand.
struct Bench {
    // The slave gets a raw pointer to this device, so device is declared first: members are
    // destroyed in reverse order, the slave before the device.
    std::unique_ptr<SimDevice> device;
    std::unique_ptr<SimSlave> slave;
    // Simulated milliseconds handed to Process and Tick; it starts at 0 and only advanceTo moves
    // it.
    int64_t now = 0;
    int addr;

    // An unknown type ends the whole run through qFatal with the factory's message.
    // eventIntervalMs goes into the device options; the event-log tests pass 0 or 100 to change
    // how often events appear.
    explicit Bench(const char *type, int address = 1, int eventIntervalMs = 5000) : addr(address) {
        SimDeviceOptions o;
        o.EventIntervalMs = eventIntervalMs;
        QString error;
        device = SimDevice::Create(QString::fromLatin1(type), address, o, &error);
        if (!device) qFatal("%s", qPrintable(error));
        slave = std::make_unique<SimSlave>(std::vector<SimDevice *>{device.get()});
    }
    QByteArray send(const QByteArray &frame) { return slave->Process(frame, now); }
    // Registers (functions 3, 4) or bits (1, 2) read through a request; empty on an
    // exception or no answer.
    QList<int> read(int func, int start, int qty) {
        // An answer needs at least address, function, byte count and two CRC bytes. An exception
        // answer carries the function with 0x80 added, so it fails the function check and the list
        // stays empty. Bits are packed from the lowest bit up: bit i sits in data byte i / 8 at
        // position i % 8, so i = 9 is bit 1 of the second data byte. Registers are big-endian
        // pairs.
        const QByteArray a = send(request(addr, func, start, qty));
        QList<int> out;
        if (a.size() < 5 || a[1] != char(func)) return out;
        for (int i = 0; i < qty; ++i) {
            if (func <= 2)
                out << ((uint8_t(a[3 + i / 8]) >> (i % 8)) & 1);
            else
                out << (uint8_t(a[3 + 2 * i]) << 8 | uint8_t(a[4 + 2 * i]));
        }
        return out;
    }
    // -1 marks a failed read; a register assembled in read is never negative.
    int reg(int func, int start) { return read(func, start, 1).value(0, -1); }
    // A good function 5 answer repeats the request byte for byte, so equality is the success test;
    // FF00 switches the coil on, 0000 off.
    bool writeCoil(int coil, bool on) {
        return send(request(addr, 5, coil, on ? 0xFF00 : 0)) == request(addr, 5, coil, on ? 0xFF00 : 0);
    }
    // Function 6 answers also echo the request.
    bool writeRegister(int reg, int value) {
        return send(request(addr, 6, reg, value)) == request(addr, 6, reg, value);
    }
    void advanceTo(int64_t ms) { // in 100 ms steps, as the simulator's loop ticks
        // The last step is shortened to land exactly on ms: from 0, advanceTo(250) ticks at 100,
        // 200 and 250. A target at or before now ticks nothing.
        while (now < ms) {
            now = std::min(now + 100, ms);
            device->Tick(now);
        }
    }
};

// Joins two registers, high word first, into the bits of an IEEE single; memcpy copies the bits
// without reading an integer through a float pointer. floatOf(0x41C0, 0) is 24.0f.
float floatOf(int high, int low) {
    const uint32_t bits = uint32_t(high) << 16 | uint32_t(low);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Address, function with bit 7 set, exception code, CRC. The rows use 1 for an unsupported
// function, 2 for an address outside the map and 3 for a bad quantity or value.
QByteArray exceptionAnswer(int addr, int func, int code) {
    QByteArray a;
    a.append(char(addr)).append(char(func | 0x80)).append(char(code));
    return WithModbusCRC(a);
}

} // namespace

class TestSimDevices : public QObject {
    Q_OBJECT
private slots:
    // Every readable template register answers with the size its tag asks for, and every
    // writable one takes a write.
    void templateRegistersAnswer_data() {
        // One row per type that SimDevice lists, so every simulated type is checked against its
        // own template.
        QTest::addColumn<QString>("type");
        for (const QString &t : SimDevice::TypeNames())
            QTest::newRow(qPrintable(t)) << t;
    }
    // Device and template share address 7, so requests built from the template's tags reach this
    // device.
    void templateRegistersAnswer() {
        QFETCH(QString, type);
        Bench b(qPrintable(type), 7);
        TzDevice tpl;
        QVERIFY(tpl.LoadFromRes(type));
        tpl.DevAddr = 7;
        int reads = 0, writes = 0;
        for (const auto &t : tpl.TagList()) {
            if (t->ReadCmd()) {
                const TStringBytes req = BuildReadRequest(*t);
                QVERIFY(!req.IsEmpty());
                const QByteArray a = b.send(req.ToByteArray());
                // Bit reads pack SegSize bits into whole bytes, (SegSize + 7) / 8, so 10 bits give
                // 2; register reads take 2 bytes each. The 5 extra bytes are address, function,
                // byte count and CRC.
                const int bytes = t->ReadCmd() <= 2 ? (t->SegSize() + 7) / 8 : 2 * t->SegSize();
                QVERIFY2(
                    a.size() == 5 + bytes && a[1] == char(t->ReadCmd()),
                    qPrintable(
                        QStringLiteral("tag %1: %2").arg(t->ID()).arg(QString::fromLatin1(a.toHex(' ')))));
                QVERIFY(ModbusCRCValid(a));
                ++reads;
            }
            // Writes 0 to each tag with a write command; an empty request means the tag cannot be
            // written this way and is skipped. A write answer is expected to be 8 bytes: address,
            // function, two 16-bit fields and CRC.
            const TStringBytes w = BuildWriteRequest(*t, 0);
            if (t->WriteCmd() && !w.IsEmpty()) {
                const QByteArray a = b.send(w.ToByteArray());
                QVERIFY2(a.size() == 8 && a[1] == char(t->WriteCmd()),
                         qPrintable(QStringLiteral("tag %1").arg(t->ID())));
                ++writes;
            }
        }
        // A template with no readable or no writable tag fails, so the loop cannot pass by
        // checking nothing.
        QVERIFY(reads > 0);
        QVERIFY(writes > 0);
    }

    // Registers the panels read or write that the templates do not carry.
    void panelRegistersExist_data() {
        // Addresses follow the layouts the row names give: zone n at 30000 + n - 1 and 40000 + n -
        // 1, RZ output n at 4096 + 128 x (n - 1), so output 20 is 6528 and its offset 8 is 6536.
        // The 64-register rows cover 16 zones, 32 relays or 16 keys: 4 registers per zone or key,
        // 2 per relay.
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("func");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("qty");
        QTest::newRow("Q500 zone value 1") << "Q500_GW_200" << 3 << 30000 << 1;
        QTest::newRow("Q500 zone value 512") << "Q500_GW_131" << 3 << 30511 << 1;
        QTest::newRow("Q500 zone state 512") << "Q500_GW_200" << 3 << 40511 << 1;
        QTest::newRow("Q500 zone configuration 1-16") << "Q500_GW_200" << 4 << 0 << 64;
        QTest::newRow("Q500 zone configuration 497-512") << "Q500_GW_200" << 4 << 1984 << 64;
        QTest::newRow("Q500 relay configuration 225-256") << "Q500_GW_200" << 4 << 2496 << 64;
        QTest::newRow("Q500 key configuration 49-64") << "Q500_GW_200" << 4 << 2880 << 64;
        QTest::newRow("Q500 relay 255") << "Q500_GW_131" << 1 << 10254 << 1;
        QTest::newRow("RZ-0010 output 1 state") << "T340_RZ_0010" << 1 << 4096 << 1;
        QTest::newRow("RZ-0010 output 20 safe state") << "T340_RZ_0010" << 1 << 4096 + 128 * 19 + 8 << 1;
        QTest::newRow("RZ-0010 output 20 PWM") << "T340_RZ_0010" << 3 << 4096 + 128 * 19 + 3 << 3;
        QTest::newRow("RZ-1020 input 1 reset and filter") << "T340_RZ_1020" << 1 << 1 << 2;
        QTest::newRow("RZ-1020 input 12 reset and filter") << "T340_RZ_1020" << 1 << 128 * 11 + 1 << 2;
        QTest::newRow("RZ-1020 output 6 logic") << "T340_RZ_1020" << 3 << 4096 + 128 * 5 + 16 << 5;
        QTest::newRow("T240 summary block") << "T240_X4" << 3 << 60001 << 92;
        QTest::newRow("T240 analog and supply block") << "T240_X4" << 4 << 60093 << 42;
    }
    // Only the size is checked, since an exception or a missing answer makes read return an empty
    // list.
    void panelRegistersExist() {
        QFETCH(QString, type);
        QFETCH(int, func);
        QFETCH(int, start);
        QFETCH(int, qty);
        Bench b(qPrintable(type));
        QCOMPARE(b.read(func, start, qty).size(), qty);
    }

    // The expected answer is compared byte for byte; an empty one means the slave must stay
    // silent.
    void refusals_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QByteArray>("answer"); // empty: none
        const QByteArray noAnswer;
        QTest::newRow("unsupported function")
            << "T240_X4" << WithModbusCRC(QByteArray::fromHex("0111")) << exceptionAnswer(1, 0x11, 1);
        QTest::newRow("register that does not exist")
            << "T240_X4" << request(1, 3, 100, 1) << exceptionAnswer(1, 3, 2);
        // 46160 answers in other tests, but ten registers from there run past the end of the Q500
        // map.
        QTest::newRow("range running past the map")
            << "Q500_GW_200" << request(1, 3, 46160, 10) << exceptionAnswer(1, 3, 2);
        // 36864 answers to function 4 elsewhere; as a holding register it does not exist.
        QTest::newRow("input register as holding")
            << "T340_RZ_0010" << request(1, 3, 36864, 1) << exceptionAnswer(1, 3, 2);
        // Quantities 0 and 126 lie outside 1 to 125, so the answer is exception 3, not 2.
        QTest::newRow("quantity 0") << "T240_X4" << request(1, 4, 36864, 0) << exceptionAnswer(1, 4, 3);
        QTest::newRow("quantity 126") << "T240_X4" << request(1, 3, 60001, 126) << exceptionAnswer(1, 3, 3);
        // A coil write takes only FF00 or 0000.
        QTest::newRow("coil value 1234")
            << "T240_X4" << request(1, 5, 4096, 0x1234) << exceptionAnswer(1, 5, 3);
        // 46160 can be read but not written with function 6.
        QTest::newRow("read-only register")
            << "Q500_GW_131" << request(1, 6, 46160, 9) << exceptionAnswer(1, 6, 2);
        // Quantity 1 with byte count 4, followed by only two data bytes: the count matches
        // neither.
        QTest::newRow("byte count that does not fit")
            << "T240_X4" << WithModbusCRC(QByteArray::fromHex("01 10 70 08 00 01 04 00 1E"))
            << exceptionAnswer(1, 16, 3);
        // Frames for another address, with a bad CRC, or too short to hold a CRC get no answer at
        // all.
        QTest::newRow("other address") << "T240_X4" << request(2, 4, 36864, 1) << noAnswer;
        // Broadcast address 0 gets no answer; broadcastWritesAreExecuted shows the write still
        // takes effect.
        QTest::newRow("broadcast") << "T240_X4" << request(0, 6, 28680, 30) << noAnswer;
        QByteArray badCrc = request(1, 4, 36864, 1);
        // Flips the lowest bit of the last CRC byte.
        badCrc[7] = char(badCrc[7] ^ 1);
        QTest::newRow("bad checksum") << "T240_X4" << badCrc << noAnswer;
        QTest::newRow("too short") << "T240_X4" << QByteArray::fromHex("0104") << noAnswer;
    }
    void refusals() {
        QFETCH(QString, type);
        QFETCH(QByteArray, frame);
        QFETCH(QByteArray, answer);
        Bench b(qPrintable(type));
        // Hex with spaces makes a mismatch readable in the failure output.
        QCOMPARE(b.send(frame).toHex(' '), answer.toHex(' '));
    }

    void broadcastWritesAreExecuted() {
        Bench b("T240_X4");
        QVERIFY(b.send(request(0, 6, 28680, 30)).isEmpty());
        // The write to 28680 was carried out although nothing answered.
        QCOMPARE(b.reg(3, 28680), 30);
    }

    // A restart command silences the module for a second, then it answers again.
    void restartCommand() {
        Bench b("T340_RZ_1020");
        // The restart command itself is answered; the silence starts after it.
        QVERIFY(b.writeRegister(60000, 0x55AA));
        QVERIFY(b.send(request(1, 4, 36864, 1)).isEmpty());
        // 999 ms after the command the module is still silent; at 1000 ms it answers again.
        b.advanceTo(999);
        QVERIFY(b.send(request(1, 4, 36864, 1)).isEmpty());
        b.advanceTo(1000);
        QCOMPARE(b.reg(4, 36864), 74);
        QVERIFY(b.writeRegister(60000, 1)); // any other command is kept, nothing restarts
        QCOMPARE(b.reg(4, 36864), 74);
    }

    void t340Rz0010OutputsFollowWrites() {
        Bench b("T340_RZ_0010");
        // Output n's block starts at 4096 + 128 x (n - 1); for output 17 that is 6144.
        const int out17 = 4096 + 128 * 16;
        QVERIFY(b.writeCoil(out17, true));
        // Output 17 shows as 1 in 60015 and leaves 60016 at 0; in 60016, bit n - 1 stands for
        // output n, as the write below shows.
        QCOMPARE(b.reg(3, 60015), 1);
        QCOMPARE(b.reg(3, 60016), 0);
        QVERIFY(b.writeRegister(60016, 0b101)); // outputs 1 and 3
        // 0b101 sets outputs 1 and 3 and clears 2, read back through the coil at each block start.
        QCOMPARE(b.read(1, 4096, 1), QList<int>{1});
        QCOMPARE(b.read(1, 4096 + 128, 1), QList<int>{0});
        QCOMPARE(b.read(1, 4096 + 256, 1), QList<int>{1});
        QVERIFY(b.writeCoil(4096 + 8, true)); // safe state of output 1
        // Output 1's coil at offset 8 shows as 1 in 60014.
        QCOMPARE(b.reg(3, 60014), 1);
        // PWM of output 2 through its summary block: count unit 10 ms, 100 units, duty 50 %.
        QVERIFY(!b.send(writeRegisters(1, 60017 + 3, {1, 100, 500})).isEmpty());
        // The three values written at 60020 appear at offset 3 of output 2's block.
        QCOMPARE(b.read(3, 4096 + 128 + 3, 3), (QList<int>{1, 100, 500}));
        b.advanceTo(1200); // 200 ms into a 1 s period: closed
        // Mask 2 is output 2. 100 units of 10 ms make a 1 s period, and a 50 % duty keeps the
        // output closed for the first 500 ms of each second: 1200 ms is 200 ms in, 1700 ms is 700
        // ms in.
        QCOMPARE(b.reg(3, 60016) & 2, 2);
        b.advanceTo(1700); // 700 ms: open
        QCOMPARE(b.reg(3, 60016) & 2, 0);
    }

    void t240ChannelsAndSummaryAgree() {
        Bench b("T240_X4");
        // 4224 is output 2's block, 4096 + 128; its state shows as value 2 in the outputs word
        // 60082 and as input register 4224.
        QVERIFY(b.writeCoil(4224, true)); // output 2
        QCOMPARE(b.reg(3, 60082), 2);
        QCOMPARE(b.reg(4, 4224), 1);
        QVERIFY(b.writeRegister(60082, 0b1001)); // the whole outputs word
        // 0b1001 switches outputs 1 and 4 on and output 2 off; 4480 is output 4's block.
        QCOMPARE(b.read(1, 4096, 1), QList<int>{1});
        QCOMPARE(b.read(1, 4224, 1), QList<int>{0});
        QCOMPARE(b.read(1, 4480, 1), QList<int>{1});

        QVERIFY(b.writeRegister(28680, 30)); // network time-out
        // Settings are reachable through their own registers and through the summary: 28680
        // mirrors to 60019, and 60016 to 28672.
        QCOMPARE(b.reg(3, 60019), 30);
        QVERIFY(b.writeRegister(60016, 5)); // baud index through the summary
        QCOMPARE(b.reg(3, 28672), 5);
        QVERIFY(b.writeRegister(4096 + 128 * 2 + 5, 250)); // duty of output 3
        // The summary holds 7 registers per output from 60021, so output 3's duty is at 60021 + 14
        // + 1 = 60036; output 4's period at 60042 lands at offset 8 of its block.
        QCOMPARE(b.reg(3, 60021 + 7 * 2 + 1), 250);
        QVERIFY(b.writeRegister(60021 + 7 * 3, 40)); // period of output 4 through the summary
        QCOMPARE(b.reg(3, 4480 + 8), 40);
        QVERIFY(b.writeCoil(4352 + 16, true));         // logic inversion of output 3
        QCOMPARE(b.reg(3, 60049), 1 << (8 + 3));       // bit 3 of the high byte
        QVERIFY(b.writeRegister(60049, 1 << (8 + 1))); // output 1 through the summary
        // The summary word replaces the inversion bits as a whole: output 1's coil becomes 1 and
        // output 3's is cleared.
        QCOMPARE(b.read(1, 4096 + 16, 1), QList<int>{1});
        QCOMPARE(b.read(1, 4352 + 16, 1), QList<int>{0});
        QVERIFY(b.writeRegister(60050 + 6, 500)); // Val0 of analog input 2
        // Analog input n's block starts at 8194 + 128 x (n - 1), 8322 for input 2, and the value
        // written at 60056 reads back at offset 8 there.
        QCOMPARE(b.reg(3, 8322 + 8), 500);
        QVERIFY(b.writeCoil(2 + 128, true)); // bounce filter of input 2
        // Input 2's filter coil, offset 2 of its block at 128, shows as bit 1 of 60020.
        QCOMPARE(b.reg(3, 60020), 0b10);

        const QList<int> status1 = b.read(3, 60007, 14);
        // mid(3, 5) takes 60010 to 60014, compared with year, month, day, hour and minute from
        // 32768.
        QCOMPARE(status1.mid(3, 5), b.read(3, 32768, 5)); // the clock in both places, to the minute
    }

    // Inputs toggle, their counters count rising edges, a reset clears a counter.
    void inputsAndCounters_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("countersReg");
        QTest::addColumn<int>("resetReg");
        QTest::newRow("T240-X4") << "T240_X4" << 60089 << 60087;
        QTest::newRow("T340-RZ-1020") << "T340_RZ_1020" << 60071 << 60069;
    }
    void inputsAndCounters() {
        QFETCH(QString, type);
        QFETCH(int, countersReg);
        QFETCH(int, resetReg);
        Bench b(qPrintable(type));
        // At time 0 input 1 is off.
        QCOMPARE(b.read(2, 0, 1), QList<int>{0});
        b.advanceTo(1000); // input 1 rises every 2 s, input 2 every 3 s
        QCOMPARE(b.read(2, 0, 1), QList<int>{1});
        b.advanceTo(3500);
        // Each counter is the input register at offset 1 of its input's block: by 3500 ms input 1
        // has risen twice and input 2 once.
        QCOMPARE(b.reg(4, 1), 2);
        QCOMPARE(b.reg(4, 129), 1);
        // countersReg holds the same two counts side by side.
        QCOMPARE(b.read(3, countersReg, 2), (QList<int>{2, 1}));
        // Coil 1 shares the counter's address; written as a coil, it resets the counter.
        QVERIFY(b.writeCoil(1, true)); // reset counter 1
        QCOMPARE(b.reg(4, 1), 0);
        QCOMPARE(b.read(1, 1, 1), QList<int>{0}); // the reset coil reads 0 again
        // Bit n - 1 of the mask resets counter n. Counter 1 is already 0, so both read 0, and the
        // mask register reads 0 again after acting.
        QVERIFY(b.writeRegister(resetReg, 0b10)); // reset counter 2 by mask
        QCOMPARE(b.read(3, countersReg, 2), (QList<int>{0, 0}));
        QCOMPARE(b.reg(3, resetReg), 0);
    }

    // An output runs a logic function of two inputs, inverted by its coil.
    void t340Rz1020Logic() {
        Bench b("T340_RZ_1020");
        const int out1 = 4096;
        QVERIFY(b.writeRegister(out1 + 17, 1)); // X = input 1
        QVERIFY(b.writeRegister(out1 + 18, 2)); // Y = input 2
        QVERIFY(b.writeRegister(out1 + 16, 2)); // X AND Y
        b.advanceTo(1000);                      // input 1 on, input 2 off
        // Bit 0 of 60062 is output 1.
        QCOMPARE(b.reg(3, 60062) & 1, 0);
        b.advanceTo(1600); // both on
        QCOMPARE(b.reg(3, 60062) & 1, 1);
        QVERIFY(b.writeCoil(out1 + 16, true)); // inverted
        QCOMPARE(b.reg(3, 60062) & 1, 0);
        // The input register at the output's block start also reads 0 after the inversion.
        QCOMPARE(b.reg(4, out1), 0);
    }

    void t240AnalogValues() {
        Bench b("T240_X4");
        // Input 4 sweeps -0.4..10.4 V over 90 s: lowest at 10.2 s, highest at 55.2 s.
        struct Sample {
            int64_t t;
            bool low4, high4;
        };
        for (const Sample s :
             {Sample{0, false, false}, Sample{10200, true, false}, Sample{20000, false, false},
              Sample{45000, false, false}, Sample{55200, false, true}}) {
            b.advanceTo(s.t);
            // Three status bits at c, c + 2 and c + 4; for input 4 at 8578 the expected pattern is
            // {1,0,0} in range, {0,1,0} at the low end and {0,0,1} at the high end.
            auto flags = [&](int c) { return QList<int>{b.reg(2, c), b.reg(2, c + 2), b.reg(2, c + 4)}; };
            QCOMPARE(flags(8578), (QList<int>{!s.low4 && !s.high4, s.low4, s.high4}));
            for (int n = 1; n <= 4; ++n) {
                // Block starts of inputs 1 to 4: 8194, 8322, 8450, 8578.
                const int c = 8194 + 128 * (n - 1);
                const QList<int> in = b.read(4, c, 13);
                QCOMPARE(in.size(), 13);
                const float volts = floatOf(in[5], in[6]);
                // Register 4 holds millivolts as a signed 16-bit word: -0.4 V gives -400, read as
                // 65136 and restored by the int16_t cast; 10.4 V gives 10400.
                QCOMPARE(int16_t(in[4]), int16_t(std::lround(volts * 1000)));
                // Default scaling: Val0 0, Val10 10000, decimal point 3: the volts again.
                QVERIFY(qAbs(floatOf(in[9], in[10]) - volts) < 0.001f);
                // The summary gives each input 9 registers from 60093, with the volts as a float
                // at offsets 3 and 4.
                const QList<int> block = b.read(4, 60093 + 9 * (n - 1), 5);
                QCOMPARE(block.size(), 5);
                QCOMPARE(floatOf(block[3], block[4]), volts);
                // Inputs 1 to 3 stay in range at every sample.
                if (n < 4) QCOMPARE(flags(c), (QList<int>{1, 0, 0}));
            }
            // The supply at 24582 and its mirror at 60128 share the first register, but the mirror
            // stores the float low word first, hence the swapped arguments below.
            const QList<int> supply = b.read(4, 24582, 3);
            const QList<int> mirror = b.read(4, 60128, 3);
            QCOMPARE(supply.size() + mirror.size(), 6);
            QCOMPARE(mirror[0], supply[0]);
            QCOMPARE(floatOf(mirror[2], mirror[1]), floatOf(supply[1], supply[2])); // low word first
            // The supply stays within 0.31 V of 24 V at each sample.
            QVERIFY(qAbs(floatOf(supply[1], supply[2]) - 24.0f) <= 0.31f);
        }
    }

    void clockWrites_data() {
        QTest::addColumn<QString>("type");
        QTest::newRow("T240-X4") << "T240_X4";
        QTest::newRow("T340-RZ-1020") << "T340_RZ_1020";
    }
    void clockWrites() {
        QFETCH(QString, type);
        Bench b(qPrintable(type));
        // Six registers from 32768: year, month, day, hour, minute, second.
        QVERIFY(!b.send(writeRegisters(1, 32768, {2025, 2, 3, 4, 5, 6})).isEmpty());
        QList<int> c = b.read(3, 32768, 6);
        QCOMPARE(c.mid(0, 5), (QList<int>{2025, 2, 3, 4, 5}));
        // The seconds may have moved on by up to two before the read.
        QVERIFY(c[5] >= 6 && c[5] <= 8);
        QVERIFY(b.writeRegister(32769, 4));  // month 4: 3 April
        QVERIFY(b.writeRegister(32770, 31)); // beyond April's end: cut to the 30th
        QCOMPARE(b.read(3, 32768, 3), (QList<int>{2025, 4, 30}));
        QVERIFY(b.writeRegister(32771, 24)); // no such hour: ignored
        // The hour stays at 4 from the first write.
        QCOMPARE(b.reg(3, 32771), 4);
    }

    void q500Clock() {
        Bench b("Q500_GW_200");
        // 10:20:30 on 01.02.25
        QVERIFY(!b.send(writeRegisters(1, 46165, {0x0A14, 0x1E01, 0x0219})).isEmpty());
        // Each word packs two bytes, high first: 0x0A14 is hour 10 and minute 20, 0x1E01 second 30
        // and day 1, 0x0219 month 2 and year 25.
        QList<int> c = b.read(3, 46165, 3);
        QCOMPARE(c[0], 0x0A14);
        // The second may have moved from 30 to 32 before the read.
        QVERIFY((c[1] >> 8) >= 30 && (c[1] >> 8) <= 32);
        QCOMPARE(c[1] & 0xFF, 1);
        QCOMPARE(c[2], 0x0219);
        // Bit 7 of the hour byte: the time stays, only the date changes (05.06.27).
        QVERIFY(!b.send(writeRegisters(1, 46165, {0x8000, 0x0005, 0x061B})).isEmpty());
        c = b.read(3, 46165, 3);
        // Hour and minute stay at 10:20, while day, month and year take the new values.
        QCOMPARE(c[0], 0x0A14);
        QCOMPARE(c[1] & 0xFF, 5);
        QCOMPARE(c[2], 0x061B);
    }

    void q500RelaysAndZones() {
        Bench b("Q500_GW_131");
        QCOMPARE(b.read(3, 46152, 2), (QList<int>{500, 131}));
        // Relay n is coil 10000 + n - 1, so relay 5 is coil 10004 and relays[4] in the 255-coil
        // read.
        QVERIFY(b.writeCoil(10004, true)); // relay 5
        const QList<int> relays = b.read(1, 10000, 255);
        QCOMPARE(relays[4], 1);
        // Zone n's state is holding register 40000 + n - 1; the value written shows in its high
        // byte.
        QVERIFY(b.writeRegister(40002, 24)); // arm zone 3
        QCOMPARE(b.reg(3, 40002) >> 8, 24);
        QVERIFY(b.writeRegister(40002, 109)); // disarm it
        QCOMPARE(b.reg(3, 40002) >> 8, 109);
        const int16_t value = int16_t(b.reg(3, 30000)); // 8.8 fixed point around 21 degrees
        QVERIFY(value > 19 * 256 && value < 23 * 256);
        // Zones 1..16 are configured (first word below FF hex), zone 17 is not.
        QCOMPARE(b.read(4, 0, 4)[0], 1);
        // Configuration takes 4 input registers per zone, so zone 17 starts at 64 and reads FFFF
        // throughout.
        QCOMPARE(b.read(4, 64, 4), (QList<int>{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}));
        // Relay 5's switching, zone 3's arming and disarming are logged after the restart event.
        QCOMPARE(b.read(3, 46160, 3), (QList<int>{4, 1, 4}));
    }

    // Firmware 1.31: the oldest unread event in 46264, marked read by writing its number
    // to 46163; any event by number through 46178 and 46296.
    void eventLog131() {
        Bench b("Q500_GW_131");
        // After start only the restart event exists: newest 1, oldest 1, one unread.
        QCOMPARE(b.read(3, 46160, 3), (QList<int>{1, 1, 1}));
        QList<int> rec = b.read(3, 46264, 14);
        QCOMPARE(rec[0], 1);               // number
        QCOMPARE(rec[1], 0x0F << 8 | 203); // end position 15, restart code
        QCOMPARE(rec[2], 0x0B06);          // the date-time element comes first when nothing else is there

        // Writing number 1 to 46163 marks event 1 read.
        QVERIFY(b.writeRegister(46163, 1));
        QCOMPARE(b.read(3, 46160, 3), (QList<int>{1, 1, 0}));
        QCOMPARE(b.read(3, 46264, 14), QList<int>(14, 0)); // nothing unread

        // With the default 5000 ms event interval, the first generated event appears at 5000 ms.
        b.advanceTo(5000); // an intrusion alarm on zone 1, section 1
        QCOMPARE(b.read(3, 46160, 3), (QList<int>{2, 1, 1}));
        rec = b.read(3, 46264, 14);
        QCOMPARE(rec[0], 2);
        QCOMPARE(rec[1], 23 << 8 | 3); // elements end at answer byte 23; code 3
        QCOMPARE(rec.mid(2, 4), (QList<int>{0x0202, 0x0001, 0x0302, 0x0001})); // section 1, zone 1
        QCOMPARE(rec[6], 0x0B06);
        QCOMPARE(b.reg(3, 40000) & 0xFF, 3); // the zone shows the alarm

        // 46178 picks an event by number whatever its read state and 46296 shows it; a number not
        // in the log gives zeros.
        QVERIFY(b.writeRegister(46178, 1));
        QCOMPARE(b.read(3, 46296, 2), (QList<int>{1, 0x0F << 8 | 203}));
        QVERIFY(b.writeRegister(46178, 99));
        QCOMPARE(b.read(3, 46296, 14), QList<int>(14, 0));

        QVERIFY(b.writeRegister(46164, 1)); // empty the log
        QCOMPARE(b.read(3, 46160, 3), (QList<int>{0, 0, 0}));
        b.advanceTo(10000);
        // After emptying, the event at 10000 ms gets number 3 and is the only one kept.
        QCOMPARE(b.read(3, 46160, 3), (QList<int>{3, 3, 1})); // numbers go on
    }

    // Firmware 2.00: the oldest unread event in the fixed format at 3584; reading 3600
    // marks it read.
    void eventLog200() {
        // With event interval 0 only commands create events.
        Bench b("Q500_GW_200", 1, 0);
        QVERIFY(b.writeRegister(40004, 24)); // arm zone 5 (section 2)
        // Arming makes event 2 after the restart event 1, both unread.
        QCOMPARE(b.read(3, 46160, 3), (QList<int>{2, 1, 2}));
        QList<int> rec = b.read(4, 3584, 15);
        QCOMPARE(rec.mid(0, 2), (QList<int>{203, 1})); // code, number
        // 3600 reads 1 while an unread event is shown and 0 once none is left; each read marks the
        // shown record read, so 3584 moves on to the next one.
        QCOMPARE(b.reg(4, 3600), 1);
        rec = b.read(4, 3584, 15);
        QCOMPARE(rec.mid(0, 5), (QList<int>{24, 2, 5, 2, 0})); // code, number, zone, section, user
        const QDateTime now = QDateTime::currentDateTime();
        // rec[6] packs the two-digit year and the month of the current date, so the record takes
        // wall-clock time, not the bench's now.
        QCOMPARE(rec[6], (now.date().year() % 100) << 8 | now.date().month());
        QCOMPARE(b.read(3, 46162, 1), QList<int>{1});
        QCOMPARE(b.reg(4, 3600), 1);
        QCOMPARE(b.read(3, 46162, 1), QList<int>{0});
        QCOMPARE(b.read(4, 3584, 15), QList<int>(15, 0));
        QCOMPARE(b.reg(4, 3600), 0);
        b.advanceTo(60000);
        QCOMPARE(b.read(3, 46160, 1), QList<int>{2}); // no periodic events with interval 0
    }

    void logKeepsTheNewestEvents() {
        Bench b("Q500_GW_200", 1, 100);
        // 100 ms ticks with a 100 ms interval run for LogCapacity + 10 intervals, more events than
        // the log holds. Newest minus oldest plus 1 equals the capacity, so the oldest were
        // dropped, and every kept event is unread.
        b.advanceTo(100LL * (SimQ500::LogCapacity + 10));
        const QList<int> counters = b.read(3, 46160, 3);
        QCOMPARE(counters[0] - counters[1] + 1, SimQ500::LogCapacity);
        QCOMPARE(counters[2], SimQ500::LogCapacity);
    }

    void faultDraws() {
        SimFaults a, b;
        a.SetSeed(42);
        b.SetSeed(42);
        a.SetRate(SimFault::Silence, 0.3);
        b.SetRate(SimFault::Silence, 0.3);
        a.SetRate(SimFault::Type12, 0.5);
        b.SetRate(SimFault::Type12, 0.5);
        int silences = 0, type12 = 0;
        for (int i = 0; i < 1000; ++i) {
            // Same seed and rates must give the same draws. The argument alternates: false on even
            // i, where Type12 never appears, true on odd i.
            const SimFault fa = a.Next(i % 2), fb = b.Next(i % 2);
            QCOMPARE(fa, fb);
            silences += fa == SimFault::Silence;
            type12 += fa == SimFault::Type12;
            if (i % 2 == 0) QVERIFY(fa != SimFault::Type12); // serial requests
        }
        // Silence at 0.3 over 1000 draws expects about 300.
        QVERIFY(silences > 200 && silences < 400);
        QVERIFY(type12 > 100 && type12 < 250); // half of the 70 % of datagram requests left

        SimFaults always;
        // Rate 1 makes BadCrc come up on every draw; with no rate set, Any is false and Next gives
        // None.
        always.SetRate(SimFault::BadCrc, 1);
        for (int i = 0; i < 20; ++i)
            QCOMPARE(always.Next(false), SimFault::BadCrc);
        SimFaults never;
        QVERIFY(!never.Any());
        QCOMPARE(never.Next(true), SimFault::None);
    }

    void faultScript() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("faults"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("# first requests\nsilence*2\n\nok\nwrongsender  # converter only\nexception\n");
        f.close();
        SimFaults s;
        QString error;
        // Lines starting with # are comments, blank lines are skipped, kind*n repeats a fault n
        // times, and ok means no fault. Each Next takes the next scripted entry until the script
        // runs out; after that the rates decide.
        QVERIFY2(s.LoadScript(path, &error), qPrintable(error));
        s.SetRate(SimFault::Garbage, 1);
        QCOMPARE(s.Next(false), SimFault::Silence);
        QCOMPARE(s.Next(false), SimFault::Silence);
        QCOMPARE(s.Next(false), SimFault::None);
        QCOMPARE(s.Next(false), SimFault::None); // wrong sender on a serial line
        QCOMPARE(s.Next(false), SimFault::Exception);
        QCOMPARE(s.Next(false), SimFault::Garbage); // the script is over: the rates apply

        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("silence\nloud*3\n");
        f.close();
        // The second line names an unknown kind, so loading fails and the message carries line
        // number 2 between colons.
        QVERIFY(!s.LoadScript(path, &error));
        QVERIFY2(error.contains(QStringLiteral(":2:")), qPrintable(error));
    }

    void faultBytes() {
        SimFaults s;
        s.SetSeed(7);
        const QByteArray answer = WithModbusCRC(QByteArray::fromHex("0104020048"));
        // Fault bytes are random, so each kind is applied 50 times. BadCrc keeps the size and the
        // five bytes before the CRC but breaks the checksum; Truncated gives a non-empty proper
        // prefix; Garbage gives bytes whose CRC fails.
        for (int i = 0; i < 50; ++i) {
            const QByteArray bad = s.Apply(SimFault::BadCrc, answer);
            QCOMPARE(bad.size(), answer.size());
            QCOMPARE(bad.left(5), answer.left(5));
            QVERIFY(!ModbusCRCValid(bad));
            const QByteArray cut = s.Apply(SimFault::Truncated, answer);
            QVERIFY(!cut.isEmpty() && cut.size() < answer.size());
            QVERIFY(answer.startsWith(cut));
            const QByteArray garbage = s.Apply(SimFault::Garbage, answer);
            QVERIFY(!garbage.isEmpty() && !ModbusCRCValid(garbage));
        }
        // Silence returns nothing, and Type12 leaves the bytes as they are.
        QVERIFY(s.Apply(SimFault::Silence, answer).isEmpty());
        QCOMPARE(s.Apply(SimFault::Type12, answer), answer);
    }

    void options_data() {
        QTest::addColumn<QStringList>("args");
        // A device spec is ADDR:TYPE, and --serial or --udp gives the transport.
        QTest::addColumn<QString>("error"); // empty: accepted
        const QString dev = QStringLiteral("--device=1:T240_X4"), ser = QStringLiteral("--serial=/tmp/x");
        QTest::newRow("minimal") << QStringList{dev, ser} << QString();
        QTest::newRow("everything") << QStringList{dev,
                                                   QStringLiteral("--device=2:Q500_GW_131"),
                                                   ser,
                                                   QStringLiteral("--udp=127.0.0.2:4001"),
                                                   QStringLiteral("--baud=19200"),
                                                   QStringLiteral("--format=8e1"),
                                                   QStringLiteral("--answer-delay=5"),
                                                   QStringLiteral("--fault=silence:0.1"),
                                                   QStringLiteral("--fault=type12:1"),
                                                   QStringLiteral("--seed=3")}
                                    << QString();
        QTest::newRow("no device") << QStringList{ser} << QStringLiteral("no --device");
        QTest::newRow("no transport") << QStringList{dev} << QStringLiteral("no transport");
        QTest::newRow("address 0") << QStringList{QStringLiteral("--device=0:T240_X4"), ser}
                                   << QStringLiteral("ADDR from 1 to 247");
        QTest::newRow("unknown type")
            << QStringList{QStringLiteral("--device=1:T999"), ser} << QStringLiteral("unknown type T999");
        QTest::newRow("address twice") << QStringList{dev, QStringLiteral("--device=1:Q500_GW_200"), ser}
                                       << QStringLiteral("address 1 is taken");
        QTest::newRow("host name") << QStringList{dev, QStringLiteral("--udp=localhost:4001")}
                                   << QStringLiteral("dotted IPv4");
        QTest::newRow("port 0") << QStringList{dev, QStringLiteral("--udp=127.0.0.2:0")}
                                << QStringLiteral("ADDR:PORT");
        QTest::newRow("format") << QStringList{dev, ser, QStringLiteral("--format=9N1")}
                                << QStringLiteral("--format");
        QTest::newRow("baud") << QStringList{dev, ser, QStringLiteral("--baud=fast")}
                              << QStringLiteral("--baud");
        QTest::newRow("rate above 1") << QStringList{dev, ser, QStringLiteral("--fault=silence:1.5")}
                                      << QStringLiteral("RATE from 0 to 1");
        QTest::newRow("unknown fault")
            << QStringList{dev, ser, QStringLiteral("--fault=noise:0.5")} << QStringLiteral("KIND one of");
        // wrongsender exists only with the UDP transport, just as scripted draws on a serial line
        // give None for it.
        QTest::newRow("converter fault on serial")
            << QStringList{dev, ser, QStringLiteral("--fault=wrongsender:1")}
            << QStringLiteral("needs --udp");
        QTest::newRow("unknown option")
            << QStringList{dev, ser, QStringLiteral("--loud")} << QStringLiteral("loud");
        // Unknown options and stray words are both errors, and the message quotes them.
        QTest::newRow("stray argument")
            << QStringList{dev, ser, QStringLiteral("extra")} << QStringLiteral("extra");
    }
    void options() {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        SimOptions o;
        QString message;
        const SimOptions::Parse r = SimOptions::FromArguments(args, o, message);
        if (error.isEmpty()) {
            QVERIFY2(r == SimOptions::Parse::Run, qPrintable(message));
        } else {
            QCOMPARE(r, SimOptions::Parse::Error);
            QVERIFY2(message.contains(error), qPrintable(message));
        }
    }

    void optionValues() {
        SimOptions o, o2;
        QString message;
        QCOMPARE(
            SimOptions::FromArguments({QStringLiteral("--device=5:T340_RZ_1020"),
                                       QStringLiteral("--udp=127.0.0.2:4001"), QStringLiteral("--format=8E2"),
                                       QStringLiteral("--baud=9600"), QStringLiteral("--event-interval=250")},
                                      o, message),
            SimOptions::Parse::Run);
        // BitsPerChar counts start, data, parity and stop bits: 8E2 gives 1 + 8 + 1 + 2 = 12, and
        // 8N1 gives 1 + 8 + 0 + 1 = 10.
        QCOMPARE(o.BitsPerChar, 12);
        QCOMPARE(o.Baud, 9600);
        QCOMPARE(o.DeviceOptions.EventIntervalMs, 250);
        // Devices holds address and type pairs, UdpEndpoints address and port pairs.
        QCOMPARE(o.Devices.value(0).first, 5);
        QCOMPARE(o.UdpEndpoints.value(0).second, 4001);
        QCOMPARE(
            SimOptions::FromArguments({QStringLiteral("--format=8N1"), QStringLiteral("--device=1:T240_X4"),
                                       QStringLiteral("--serial=x")},
                                      o2, message),
            SimOptions::Parse::Run);
        QCOMPARE(o2.BitsPerChar, 10);
    }
};

// Runs every private slot of TestSimDevices under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestSimDevices)
#include "tst_simdevices.moc"
