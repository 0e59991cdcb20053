/*
 * Decodes register blocks of the I/O modules into numbers, clock fields and text, and converts PWM
 * ("shim") settings between device units and milliseconds. Word k of a block is read through
 * ModbusWord at byte 2k; floats are assembled from four bytes with the most significant one first.
 */
#include "core/devices/iomodule/IoModuleParsers.h"

#include "core/modbus/ModbusPdu.h"

#include <QDate>
#include <QLocale>
#include <QTime>

#include <bit>

int BlockWord(QByteArrayView block, int k) {
    return ModbusWord(block, 2 * k);
}

std::optional<QByteArrayView> BlockPart(QByteArrayView block, qsizetype from, qsizetype length) {
    // The range is checked before slicing; for example, a 10-byte block refuses (0, 12), and the
    // caller gets nullopt.
    if (from < 0 || length < 0 || block.size() < from + length) return std::nullopt;
    return block.sliced(from, length);
}

namespace {

float floatOfBytes(uint8_t b3, uint8_t b2, uint8_t b1, uint8_t b0) {
    // The four bytes form a 32-bit pattern reinterpreted as an IEEE float; for example, 3F 80 00
    // 00 gives 1.0.
    return std::bit_cast<float>(uint32_t(b3) << 24 | uint32_t(b2) << 16 | uint32_t(b1) << 8 | b0);
}

} // namespace

float BlockFloat(QByteArrayView block, int at) {
    // No bounds check: the caller must ensure that `at` + 3 is inside the block.
    return floatOfBytes(uint8_t(block[at]), uint8_t(block[at + 1]), uint8_t(block[at + 2]),
                        uint8_t(block[at + 3]));
}

float SplitFloat(QByteArrayView block, int hi, int lo) {
    // The two high bytes come from the word at `hi` and the two low bytes from the word at `lo`,
    // so the halves may sit anywhere in the block.
    return floatOfBytes(uint8_t(block[hi]), uint8_t(block[hi + 1]), uint8_t(block[lo]),
                        uint8_t(block[lo + 1]));
}

QString MacText(int mac1, int mac2, int mac3) {
    QStringList pairs;
    for (int w : {mac1, mac2, mac3}) {
        // A single unknown word makes the whole address unknown. Otherwise each word gives two
        // upper-case hex pairs; for example, 0x0012 gives "00-12".
        if (w == IoUnknown) return IoUnknownMac;
        for (int b : {w >> 8 & 0xFF, w & 0xFF})
            pairs << QStringLiteral("%1").arg(b, 2, 16, QChar(u'0')).toUpper();
    }
    return pairs.join(u'-');
}

QString FirmwareText(int value, bool dotted) {
    QString text = QString::number(value);
    // A dot goes after the first character; for example, 105 with `dotted` gives "1.05".
    if (dotted && !text.isEmpty()) text.insert(1, u'.');
    return text;
}

namespace {

bool known(std::initializer_list<int> parts) {
    for (int p : parts)
        if (p == IoUnknown) return false;
    return true;
}

} // namespace

void RebuildClockDate(TzIoClock &c) {
    // An unknown part or an impossible date such as the 30th of February gives an invalid QDate,
    // so BadDate is set and Date is emptied.
    const QDate d = known({c.Year, c.Month, c.Day}) ? QDate(c.Year, c.Month, c.Day) : QDate();
    c.BadDate = !d.isValid();
    c.Date = c.BadDate ? QString() : d.toString(QStringLiteral("dd.MM.yyyy"));
}

void RebuildClockTime(TzIoClock &c) {
    const QTime t = known({c.Hour, c.Minute, c.Sec}) ? QTime(c.Hour, c.Minute, c.Sec) : QTime();
    c.BadTime = !t.isValid();
    c.Time = c.BadTime ? QString() : t.toString(QStringLiteral("HH:mm:ss"));
}

// Only the first twelve bytes, six words from year to seconds, are read. A shorter block returns
// false and leaves the clock untouched.
bool ParseClockBlock(QByteArrayView block, TzIoClock &c) {
    const auto part = BlockPart(block, 0, 12);
    if (!part) return false;
    c.Year = BlockWord(*part, 0);
    c.Month = BlockWord(*part, 1);
    c.Day = BlockWord(*part, 2);
    c.Hour = BlockWord(*part, 3);
    c.Minute = BlockWord(*part, 4);
    c.Sec = BlockWord(*part, 5);
    RebuildClockDate(c);
    RebuildClockTime(c);
    return true;
}

QString FixedText(double value) {
    // The decimal separator follows the default locale, so "3.50" may appear as "3,50".
    return QLocale().toString(value, 'f', 2);
}

QString OutStatusText(TzDiscretOutStatus status) {
    switch (status) {
    case dosON:
        return QStringLiteral("on");
    case dosWait:
        return QStringLiteral("wait");
    case dosShim:
        return QStringLiteral("shim");
    case dosOFF:
        break;
    }
    return QStringLiteral("off");
}

TzShimTimes ShimTimes(int64_t period, int64_t duty) {
    // Example: period 10 and duty 250 give 250 ms closed and 750 ms open. A duty of zero or below
    // gives the default times.
    if (duty <= 0) return {};
    // period x 100 ms per tenth of a second, duty / 1000 of it closed.
    return {period * duty / 10, period * (1000 - duty) / 10};
}

std::optional<std::pair<int, int>> ShimFromTimes(int64_t closedMs, int64_t openMs) {
    const int64_t total = closedMs + openMs;
    // The total must be 100 ms to 6553500 ms, which gives a period of 1 to 65535; for example,
    // (250, 750) gives (10, 250).
    if (closedMs < 0 || openMs < 0 || total < 100 || total > 6553500) return std::nullopt;
    return std::pair<int, int>(int(total / 100), int(closedMs * 1000 / total));
}

QString ShimTimeText(int64_t ms) {
    // Hours are not wrapped at 24; for example, 3723004 ms gives "01:02:03.004".
    const int64_t h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, z = ms % 1000;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(h, 2, 10, QChar(u'0'))
        .arg(m, 2, 10, QChar(u'0'))
        .arg(s, 2, 10, QChar(u'0'))
        .arg(z, 3, 10, QChar(u'0'));
}
