/*
 * Checks how partial serial settings are laid over a full port state: a TzDCB overlay merged into
 * a TzCommState, a TzTimeouts overlay merged into TzCommTimeouts, time-outs chosen per work mode
 * and baud rate, the pause a TzFreePort keeps after a request, and DigitsToInt reading a number
 * out of a port name. Each _data slot builds rows, and its paired slot fetches them, applies the
 * code under test to a fresh baseline and compares the result. A field holding NotSet means the
 * overlay leaves that field alone. For that reason the baselines differ from every default. The
 * describe helpers flatten a whole structure into one string, so a failed QCOMPARE prints every
 * field at once.
 */
#include "core/port/TzDCB.h"
#include "core/port/TzFreePort.h"
#include "core/port/TzSerialPort.h"
#include "core/util/NumberText.h"

#include <QTest>

#include <climits>

// These registrations let TzDCB, TzCommState, TzTimeouts and TzWorkMode serve as QTest data
// columns and be read back with QFETCH.
Q_DECLARE_METATYPE(TzDCB)
Q_DECLARE_METATYPE(TzCommState)
Q_DECLARE_METATYPE(TzTimeouts)
Q_DECLARE_METATYPE(TzWorkMode)

namespace {
// Marks a field the overlay does not set; the rows rely on AssignTo skipping such fields, not on
// the marker's numeric value.
constexpr int NotSet = TzDCB::NotSet;

// Prints every field in a fixed order, Flags in hex and the five characters as ints so control
// characters such as 0x11 stay readable; two states give equal strings only when all listed fields
// match.
QString describe(const TzCommState &s) {
    return QStringLiteral("baud %1 size %2 parity %3 stop %4 flags %5 xonlim %6 xofflim %7 "
                          "chars %8 %9 %10 %11 %12")
        .arg(s.BaudRate)
        .arg(s.ByteSize)
        .arg(s.Parity)
        .arg(s.StopBits)
        .arg(s.Flags, 0, 16)
        .arg(s.XonLim)
        .arg(s.XoffLim)
        .arg(int(s.XonChar))
        .arg(int(s.XoffChar))
        .arg(int(s.ErrorChar))
        .arg(int(s.EofChar))
        .arg(int(s.EvtChar));
}

QString describe(const TzTimeouts &t) {
    return QStringLiteral("interval %1 mult %2 const %3 wmult %4 wconst %5")
        .arg(t.ReadIntervalTimeout)
        .arg(t.ReadTotalTimeoutMultiplier)
        .arg(t.ReadTotalTimeoutConstant)
        .arg(t.WriteTotalTimeoutMultiplier)
        .arg(t.WriteTotalTimeoutConstant);
}

// Builds a time-out overlay with all five fields given; pass NotSet for a field that must stay
// unset.
TzTimeouts timeouts(int interval, int mult, int constant, int wmult, int wconst) {
    TzTimeouts t;
    t.ReadIntervalTimeout = interval;
    t.ReadTotalTimeoutMultiplier = mult;
    t.ReadTotalTimeoutConstant = constant;
    t.WriteTotalTimeoutMultiplier = wmult;
    t.WriteTotalTimeoutConstant = wconst;
    return t;
}

// A port state unlike the defaults in every field, so that a stray write shows.
TzCommState portState() {
    TzCommState s;
    s.BaudRate = 4800;
    s.ByteSize = 7;
    s.Parity = 1;
    s.StopBits = 2;
    s.Flags = 0x0204; // fOutxCtsFlow | fInX
    s.XonLim = 2048;
    s.XoffLim = 512;
    s.XonChar = 0x11;
    s.XoffChar = 0x13;
    s.ErrorChar = '?';
    s.EofChar = 0x1A;
    s.EvtChar = '\n';
    return s;
}
} // namespace

class TestSerialSettings : public QObject {
    Q_OBJECT
private slots:
    void dcbMerge_data() {
        QTest::addColumn<TzDCB>("overlay");
        QTest::addColumn<TzCommState>("expected");

        // A default-built TzDCB has every field unset, so AssignTo must leave the port state equal
        // to portState().
        QTest::newRow("nothing set leaves the port as it is") << TzDCB() << portState();
        {
            TzDCB d;
            d.BaudRate = 19200;
            TzCommState e = portState();
            e.BaudRate = 19200;
            QTest::newRow("baud rate only") << d << e;
        }
        {
            TzDCB d;
            d.BaudRate = 9600;
            d.ByteSize = 8;
            d.Parity = 2;
            // StopBits 0 is a real value here: it must overwrite the port's 2, not be taken as
            // unset.
            d.StopBits = 0;
            TzCommState e = portState();
            e.BaudRate = 9600;
            e.ByteSize = 8;
            e.Parity = 2;
            e.StopBits = 0;
            QTest::newRow("line settings, zero is a value") << d << e;
        }
        {
            TzDCB d;
            d.Flags = 1;
            TzCommState e = portState();
            // Without OnlyMyFlags the overlay's bits are ORed into the port's: 0x0204 | 0x0001 =
            // 0x0205.
            e.Flags = 0x0205;
            QTest::newRow("flags are added to the port's") << d << e;
        }
        {
            TzDCB d;
            d.Flags = 1;
            d.OnlyMyFlags = true;
            TzCommState e = portState();
            // With OnlyMyFlags the port's 0x0204 is dropped and only bit 0x0001 remains.
            e.Flags = 1;
            QTest::newRow("OnlyMyFlags leaves exactly the overlay's flags") << d << e;
        }
        {
            TzDCB d;
            d.OnlyMyFlags = true;
            TzCommState e = portState();
            // OnlyMyFlags with no flags given still replaces, so the result is 0, not the port's
            // 0x0204.
            e.Flags = 0;
            QTest::newRow("OnlyMyFlags without flags clears them") << d << e;
        }
        {
            TzDCB d;
            d.XonLim = 100;
            d.XoffLim = 0;
            // wReserved has no field in TzCommState, so the expected state differs from the
            // baseline only in the two limits; XoffLim 0 again counts as a value.
            d.wReserved = 5;
            TzCommState e = portState();
            e.XonLim = 100;
            e.XoffLim = 0;
            QTest::newRow("limits; wReserved goes nowhere") << d << e;
        }
        {
            TzDCB d;
            d.SetXonChar('A');
            d.SetEvtChar(0);
            d.SetXoffChar('B');
            d.bXoffChar = false; // a character counts only while its flag is set
            // Only XonChar and EvtChar change: XoffChar keeps 0x13 because its flag was cleared
            // after the setter, and EvtChar 0 still replaces the baseline's '\n'.
            TzCommState e = portState();
            e.XonChar = 'A';
            e.EvtChar = 0;
            QTest::newRow("characters follow their flags") << d << e;
        }
        {
            TzDCB d;
            d.bErrorChar = true; // flag without a character given: the cleared character
            TzCommState e = portState();
            e.ErrorChar = 0;
            QTest::newRow("flag alone applies the stored character") << d << e;
        }
    }
    void dcbMerge() {
        QFETCH(TzDCB, overlay);
        QFETCH(TzCommState, expected);
        // The baseline is rebuilt for every row, so one row's merge cannot leak into the next.
        TzCommState s = portState();
        overlay.AssignTo(s);
        QCOMPARE(describe(s), describe(expected));
    }

    void dcbClear() {
        TzDCB d;
        d.BaudRate = 115200;
        d.Flags = 4;
        d.OnlyMyFlags = true;
        d.SetXonChar('x');
        // Clear must reset the values, the OnlyMyFlags switch and the character flag together, so
        // the AssignTo below changes nothing at all.
        d.Clear();
        TzCommState s = portState();
        d.AssignTo(s);
        QCOMPARE(describe(s), describe(portState()));
        QCOMPARE(d.BaudRate, NotSet);
        QVERIFY(!d.bXonChar);
    }

    void timeoutsMerge_data() {
        QTest::addColumn<TzTimeouts>("overlay");
        QTest::addColumn<QString>("expected");
        // All five fields are unset, so the base 1..5 survives unchanged.
        QTest::newRow("nothing set") << TzTimeouts()
                                     << QStringLiteral("interval 1 mult 2 const 3 wmult 4 wconst 5");
        // Zero is a value, not unset: four fields become 0 and the read constant becomes 500.
        QTest::newRow("all set, zeros included")
            << timeouts(0, 0, 500, 0, 0) << QStringLiteral("interval 0 mult 0 const 500 wmult 0 wconst 0");
        // Only the read multiplier (7) and the write constant (9) are set; the other three keep 1,
        // 3 and 4 from the base.
        QTest::newRow("some set") << timeouts(NotSet, 7, NotSet, NotSet, 9)
                                  << QStringLiteral("interval 1 mult 7 const 3 wmult 4 wconst 9");
    }
    void timeoutsMerge() {
        QFETCH(TzTimeouts, overlay);
        QFETCH(QString, expected);
        // Each base field holds a distinct number, so a value landing in the wrong field shows in
        // the string.
        TzCommTimeouts t{1, 2, 3, 4, 5};
        overlay.AssignTo(t);
        // The result is copied back into a TzTimeouts only to reuse describe for the comparison.
        TzTimeouts shown =
            timeouts(t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
                     t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant);
        QCOMPARE(describe(shown), expected);
    }

    void timeoutsForMode_data() {
        QTest::addColumn<TzWorkMode>("mode");
        QTest::addColumn<int>("baud");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<TzTimeouts>("expected");

        // The finder's own choice, which wmFind must hand back untouched.
        const TzTimeouts finder = timeouts(0, 0, 700, 700, NotSet);

        // The expected read constants fit 100 plus 2816000 divided by the baud rate, remainder
        // dropped: 9600 gives 100 + 293 = 393 and 1200 gives 100 + 2346 = 2446; the other four
        // fields stay 50, 1, 50, 100.
        QTest::newRow("classic 9600") << wmClassic << 9600 << true << timeouts(50, 1, 393, 50, 100);
        QTest::newRow("classic 19200") << wmClassic << 19200 << true << timeouts(50, 1, 246, 50, 100);
        QTest::newRow("classic 115200") << wmClassic << 115200 << true << timeouts(50, 1, 124, 50, 100);
        QTest::newRow("classic 1200") << wmClassic << 1200 << true << timeouts(50, 1, 2446, 50, 100);
        // At 3000000 baud the quotient is 0, which leaves the floor of 100.
        QTest::newRow("classic above 2816000 baud")
            << wmClassic << 3000000 << true << timeouts(50, 1, 100, 50, 100);
        // Contact ID uses fixed values: the same 1200 baud that gives 2446 in classic mode gives
        // 300 here.
        QTest::newRow("contact id ignores the rate")
            << wmContactID << 1200 << true << timeouts(100, 1, 300, 100, 100);
        // wmFind succeeds and hands back the current overlay as it is, the NotSet write constant
        // included.
        QTest::newRow("find keeps the current overlay") << wmFind << 9600 << true << finder;
        // A baud rate of 0 or below fails in every mode, even Contact ID, which otherwise ignores
        // the rate; the expected out is the untouched current overlay.
        QTest::newRow("baud 0") << wmClassic << 0 << false << finder;
        QTest::newRow("baud -1") << wmClassic << -1 << false << finder;
        QTest::newRow("baud 0, contact id") << wmContactID << 0 << false << finder;
    }
    void timeoutsForMode() {
        QFETCH(TzWorkMode, mode);
        QFETCH(int, baud);
        QFETCH(bool, ok);
        QFETCH(TzTimeouts, expected);
        // current is built with the same values as the data's finder, so a row expecting finder
        // passes only if out is left equal to current.
        const TzTimeouts current = timeouts(0, 0, 700, 700, NotSet);
        TzTimeouts out = current; // a failure must leave it as it was
        QCOMPARE(TimeoutsForMode(mode, baud, current, out), ok);
        QCOMPARE(describe(out), describe(expected));
    }

    // The pause a port keeps after each request: a set pause as it is; 0 the frame-ending
    // silence of the serial settings (3.5 characters, at least 1.75 ms above 19200 baud),
    // none behind a converter.
    void pauseAfterRequest_data() {
        QTest::addColumn<int>("pauseMs");
        QTest::addColumn<bool>("ethernet");
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("parity");
        QTest::addColumn<int>("stopBits");
        QTest::addColumn<int>("expectedUs");
        // A set 10 ms beats the 1750 µs floor that applies at 115200, and milliseconds come back
        // as microseconds: 10 gives 10000.
        QTest::newRow("default") << 10 << false << 115200 << 0 << 0 << 10000;
        QTest::newRow("set, slow line") << 250 << false << 1200 << 0 << 0 << 250000;
        // Behind a converter the baud rate is 0 and plays no part; the set 25 ms is used as it is.
        QTest::newRow("set, converter") << 25 << true << 0 << 0 << 0 << 25000;
        // 5000 ms is capped at 1 s, that is 1000000 µs.
        QTest::newRow("above the range") << 5000 << false << 9600 << 0 << 0 << 1000000;
        // Never below the frame-ending silence: 3.5 * 11 / 2400 s is longer than 10 ms.
        QTest::newRow("default, 2400 8E1") << 10 << false << 2400 << 2 << 0 << 16042;
        // 10 bits: 3.5 * 10 / 9600 s
        QTest::newRow("0, 9600 8N1") << 0 << false << 9600 << 0 << 0 << 3646;
        // 11 bits: start, 8 data, parity, stop
        QTest::newRow("0, 19200 8E1") << 0 << false << 19200 << 2 << 0 << 2006;
        // Two stop bits make 11 bits again: 3.5 × 11 / 1200 s = 32083.3 µs, rounded up to 32084,
        // just as 2005.2 µs became 2006 in the 19200 row.
        QTest::newRow("0, 1200 8N2") << 0 << false << 1200 << 0 << 2 << 32084;
        // Odd parity adds one bit, like even: 3.5 × 11 / 4800 s = 8020.8 µs, rounded up to 8021.
        QTest::newRow("0, 4800 8O1") << 0 << false << 4800 << 1 << 0 << 8021;
        // 3.5 × 10 / 115200 s is only about 304 µs, so the 1750 µs floor applies.
        QTest::newRow("0, 115200 8N1") << 0 << false << 115200 << 0 << 0 << 1750;
        // Twelve bits at 28800 baud give about 1458 µs, still under the 1750 µs floor.
        QTest::newRow("0, 28800 8E2") << 0 << false << 28800 << 2 << 2 << 1750;
        // A zero pause behind a converter stays zero: there is no frame silence to add.
        QTest::newRow("0, converter") << 0 << true << 0 << 0 << 0 << 0;
    }
    void pauseAfterRequest() {
        QFETCH(int, pauseMs);
        QFETCH(bool, ethernet);
        QFETCH(int, baud);
        QFETCH(int, parity);
        QFETCH(int, stopBits);
        TzFreePort port;
        port.PauseMs = pauseMs;
        port.ByEthernet = ethernet;
        // Only baud rate, parity and stop bits vary per row; ByteSize is fixed at 8, so a
        // character is 10, 11 or 12 bits long.
        port.LocDCB().BaudRate = baud;
        port.LocDCB().ByteSize = 8;
        port.LocDCB().Parity = parity;
        port.LocDCB().StopBits = stopBits;
        // EffectivePause() is compared through count() in microseconds, the unit of the expectedUs
        // column.
        QTEST(int(port.EffectivePause().count()), "expectedUs");
    }

    void digitsToInt_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("value");
        // Every ASCII digit in the text counts, wherever it stands, and they are joined into one
        // decimal number.
        QTest::newRow("COM12") << QStringLiteral("COM12") << true << 12;
        QTest::newRow("COM1") << QStringLiteral("COM1") << true << 1;
        QTest::newRow("leading zeros") << QStringLiteral("COM007") << true << 7;
        QTest::newRow("scattered digits concatenate") << QStringLiteral("C1O2M3") << true << 123;
        QTest::newRow("digits only") << QStringLiteral("42") << true << 42;
        QTest::newRow("largest int") << QStringLiteral("COM2147483647") << true << INT_MAX;
        // On overflow, or when no digit is found, the call returns false and leaves the output as
        // it was, here -5.
        QTest::newRow("one above the largest int") << QStringLiteral("COM2147483648") << false << -5;
        QTest::newRow("far too long") << QStringLiteral("COM99999999999999999999999") << false << -5;
        QTest::newRow("no digits") << QStringLiteral("COM") << false << -5;
        QTest::newRow("empty") << QString() << false << -5;
        // A non-ASCII digit character is not taken as a digit, so no digit is found.
        QTest::newRow("non-ASCII digits do not count") << QStringLiteral("COM\u0663") << false << -5;
        // '-' is skipped like any other non-digit, so the result is a positive 3.
        QTest::newRow("minus is not a sign") << QStringLiteral("COM-3") << true << 3;
    }
    void digitsToInt() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(int, value);
        // -5 cannot come out of digits, so an unchanged -5 shows that the failure path left the
        // output alone.
        int got = -5;
        QCOMPARE(DigitsToInt(text, got), ok);
        QCOMPARE(got, value);
    }
};

// Runs the slots without a GUI application; the .moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestSerialSettings)
#include "tst_serialsettings.moc"
