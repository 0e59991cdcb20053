// The codings the I/O modules share: the PWM calculator, identifier, firmware and clock
// texts, and the bounds of block parts.

#include "core/devices/iomodule/IoModuleParsers.h"

#include <QTest>

class TestIoModule : public QObject {
    Q_OBJECT
private slots:
    // Period counts 100 ms steps and duty counts tenths of a percent, so 100 and 500 give a 10,000
    // ms cycle split 5000/5000. Closed and open are each truncated: 65535 at 999 gives 6546946 and
    // 6553, one short of the 6553500 total.
    void shimTimes_data() {
        QTest::addColumn<int>("period");
        QTest::addColumn<int>("duty");
        QTest::addColumn<qint64>("closed");
        QTest::addColumn<qint64>("open");
        QTest::newRow("10 s, half") << 100 << 500 << qint64(5000) << qint64(5000);
        QTest::newRow("third, exact") << 10 << 333 << qint64(333) << qint64(667);
        QTest::newRow("longest, always closed") << 65535 << 1000 << qint64(6553500) << qint64(0);
        QTest::newRow("longest, 99.9 %") << 65535 << 999 << qint64(6546946) << qint64(6553);
        QTest::newRow("shortest") << 1 << 1 << qint64(0) << qint64(99);
        // A duty of zero or below gives zero for both times, not a fully open cycle.
        QTest::newRow("duty 0") << 100 << 0 << qint64(0) << qint64(0);
        QTest::newRow("duty below 0") << 100 << -3 << qint64(0) << qint64(0);
    }
    void shimTimes() {
        QFETCH(int, period);
        QFETCH(int, duty);
        const TzShimTimes t = ShimTimes(period, duty);
        QTEST(qint64(t.ClosedMs), "closed");
        QTEST(qint64(t.OpenMs), "open");
    }

    // " Установить": period and duty for two times; 1000 x 3,600,000 ms overflowed 32 bits.
    void shimFromTimes_data() {
        QTest::addColumn<qint64>("closed");
        QTest::addColumn<qint64>("open");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("period");
        QTest::addColumn<int>("duty");
        // 3,600,000 + 2,953,500 = 6,553,500 ms, the longest cycle, so the period is 65535. The
        // duty is 3,600,000 × 1000 / 6,553,500 = 549.3, truncated to 549.
        QTest::newRow("1 h of 6553.5 s") << qint64(3600000) << qint64(2953500) << true << 65535 << 549;
        QTest::newRow("(A) 1 s / 1 s") << qint64(1000) << qint64(1000) << true << 20 << 500;
        QTest::newRow("(C) 1 s / 4 s") << qint64(1000) << qint64(4000) << true << 50 << 200;
        QTest::newRow("100 ms") << qint64(50) << qint64(50) << true << 1 << 500;
        // 99 ms in total is below one 100 ms period step and is refused, as are totals above
        // 6553500 ms and negative times.
        QTest::newRow("99 ms") << qint64(49) << qint64(50) << false << 0 << 0;
        QTest::newRow("above 6553500 ms") << qint64(0) << qint64(6553501) << false << 0 << 0;
        QTest::newRow("negative") << qint64(-1000) << qint64(2000) << false << 0 << 0;
    }
    void shimFromTimes() {
        QFETCH(qint64, closed);
        QFETCH(qint64, open);
        QFETCH(bool, accepted);
        const auto r = ShimFromTimes(closed, open);
        QCOMPARE(r.has_value(), accepted);
        if (!r) return;
        QTEST(r->first, "period");
        QTEST(r->second, "duty");
    }

    void texts() {
        // 6553500 ms is 1 h 49 min 13.5 s.
        QCOMPARE(ShimTimeText(6553500), QStringLiteral("01:49:13.500"));
        QCOMPARE(ShimTimeText(500), QStringLiteral("00:00:00.500"));
        QCOMPARE(MacText(0x0012, 0x240A, 0x0101), QStringLiteral("00-12-24-0A-01-01"));
        QCOMPARE(MacText(0xFFFF, 0xABCD, IoUnknown), IoUnknownMac);
        QCOMPARE(FirmwareText(104, true), QStringLiteral("1.04"));
        QCOMPARE(FirmwareText(1000, true), QStringLiteral("1.000"));
        QCOMPARE(FirmwareText(99, false), QStringLiteral("99"));
        QCOMPARE(OutStatusText(dosShim), QStringLiteral("shim"));
        QCOMPARE(OutStatusText(dosWait), QStringLiteral("wait"));
    }

    void clockBlock() {
        const QByteArray good = QByteArray::fromHex("07EA 000C 000D 0009 001E 0005");
        TzIoClock c;
        // The block is six big-endian words: 0x07EA = 2026, then month 12, day 13, hours 9,
        // minutes 30 and seconds 5.
        QVERIFY(ParseClockBlock(good, c));
        QCOMPARE(c.Date, QStringLiteral("13.12.2026"));
        QCOMPARE(c.Time, QStringLiteral("09:30:05"));
        QVERIFY(!c.BadDate && !c.BadTime);
        // Eleven bytes are refused, and c keeps the year from the earlier parse.
        QVERIFY(!ParseClockBlock(good.left(11), c));
        QCOMPARE(c.Year, 2026);
        QVERIFY(ParseClockBlock(QByteArray::fromHex("07EA 0002 001E 0018 0000 0000"), c)); // 30.02, 24:00
        // The parse still succeeds; the impossible date and time are only flagged.
        QVERIFY(c.BadDate && c.BadTime);
    }

    void blockParts() {
        const QByteArray b = QByteArray::fromHex("0102 4048F5C3 0000 4049");
        QCOMPARE(BlockWord(b, 0), 0x0102);
        // 0x4048F5C3 is the IEEE 754 single-precision value 3.14f, stored high byte first.
        QCOMPARE(BlockFloat(b, 2), 3.14f);
        QCOMPARE(SplitFloat(b, 8, 6), 3.140625f); // 40 49 00 00: low word first
        QVERIFY(BlockPart(b, 8, 2).has_value());
        // b holds 10 bytes, so two bytes at offset 8 fit but three do not.
        QVERIFY(!BlockPart(b, 8, 3).has_value());
        QVERIFY(!BlockPart(b, -1, 2).has_value());
    }
};

QTEST_GUILESS_MAIN(TestIoModule)
#include "tst_iomodule.moc"
