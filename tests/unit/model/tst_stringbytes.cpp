/*
 * Tests TStringBytes, a byte string limited to 255 bytes whose element 0 reads back as the length
 * and whose data runs from 1 to Length. Out-of-range access, growth past 255 or writing element 0
 * throws ERangeError. A default-constructed string is uninitialised, and equality treats it as
 * different from everything, even another such string.
 */
#include "core/model/TStringBytes.h"

#include <QTest>

class TestStringBytes : public QObject {
    Q_OBJECT
private slots:
    void numberingAndRange() {
        TStringBytes s = TStringBytes::FromHex("11 03 6B");
        QCOMPARE(s.Length(), 3);
        QCOMPARE(s.At(0), uint8_t(3)); // element 0 is the length
        QCOMPARE(s.At(1), uint8_t(0x11));
        QCOMPARE(s.At(3), uint8_t(0x6B));
        s.Set(2, 0x04);
        QCOMPARE(s.ToHex(), QStringLiteral("11 04 6B"));
        // At accepts 0 to Length; Set accepts only 1 to Length, because element 0 is the length.
        QVERIFY_THROWS_EXCEPTION(ERangeError, s.At(4));
        QVERIFY_THROWS_EXCEPTION(ERangeError, s.At(-1));
        QVERIFY_THROWS_EXCEPTION(ERangeError, s.Set(0, 1));
        QVERIFY_THROWS_EXCEPTION(ERangeError, s.Set(4, 1));
        try {
            s.At(9);
        } catch (const ERangeError &e) {
            QCOMPARE(QByteArray(e.what()), QByteArray("range check error"));
        }
    }

    void capacityIs255() {
        // 254 bytes plus one append reaches the 255-byte limit exactly.
        TStringBytes s(QByteArray(254, '\x01'));
        s.Append(uint8_t(2));
        QCOMPARE(s.Length(), 255);
        QVERIFY_THROWS_EXCEPTION(ERangeError, s.Append(uint8_t(3)));
        QCOMPARE(s.Length(), 255); // a refused append leaves the string as it was
        QCOMPARE(s.At(255), uint8_t(2));
        QVERIFY_THROWS_EXCEPTION(ERangeError, TStringBytes(QByteArray(256, '\0')));
        QVERIFY_THROWS_EXCEPTION(ERangeError, s.SetLength(256));
        s.SetLength(2);
        s.SetLength(4); // regrown bytes are zero, not stale contents
        QCOMPARE(s.ToHex(), QStringLiteral("01 01 00 00"));
    }

    void equality() {
        const TStringBytes a = TStringBytes::FromHex("01 02");
        QVERIFY(a == TStringBytes::FromHex("0102"));
        QVERIFY(!(a == TStringBytes::FromHex("01 03")));
        QVERIFY(!(a == TStringBytes::FromHex("01")));
        // Not initialised: equal to nothing, not even another uninitialised string.
        QVERIFY(!(TStringBytes() == TStringBytes()));
        TStringBytes empty;
        // SetLength(0) initialises the string, so it now equals one built from an empty QByteArray
        // but still not a default-constructed one.
        empty.SetLength(0);
        QVERIFY(empty == TStringBytes(QByteArray()));
        QVERIFY(!(empty == TStringBytes()));
        QCOMPARE(a.ToByteArray(), QByteArray("\x01\x02", 2));
    }
};

QTEST_GUILESS_MAIN(TestStringBytes)
#include "tst_stringbytes.moc"
