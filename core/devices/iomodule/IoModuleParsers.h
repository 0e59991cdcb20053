#pragma once

#include "core/devices/iomodule/TzIoModuleState.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

// The codings the I/O modules share: words and floats of register blocks, the identifier,
// firmware and clock texts, the command-server texts and the PWM calculator.

// Word k of a block, most significant byte first. The caller has checked the length.
int BlockWord(QByteArrayView block, int k);
// The `length` bytes of a block from byte `from`; nullopt when the block is shorter, so
// that a short answer changes nothing.
std::optional<QByteArrayView> BlockPart(QByteArrayView block, qsizetype from, qsizetype length);
// The single-precision float in the 4 bytes from `at`, most significant byte first.
float BlockFloat(QByteArrayView block, int at);
// The float whose two high bytes stand at `hi` and two low bytes at `lo` (each pair most
// significant byte first): a float kept low register first.
float SplitFloat(QByteArrayView block, int hi, int lo);

// Six bytes (high then low byte of each word) as upper-case hex pairs joined by "-";
// IoUnknownMac while a word is unknown.
QString MacText(int mac1, int mac2, int mac3);
// The firmware number in decimal, with "." after the first digit when `dotted` (104 ->
// "1.04").
QString FirmwareText(int value, bool dotted);
// Rebuilds the date texts from the parts ("dd.mm.yyyy", BadDate when not a valid date),
// and the time texts ("hh:nn:ss", BadTime).
void RebuildClockDate(TzIoClock &clock);
void RebuildClockTime(TzIoClock &clock);
// A 12-byte clock block (year, month, day, hour, minute, second as words) into the clock;
// false, with the clock unchanged, when the block is shorter.
bool ParseClockBlock(QByteArrayView block, TzIoClock &clock);

// A value as the command server gives it: two decimals, fixed notation, the platform's
// decimal separator.
QString FixedText(double value);
// "off", "on", "wait", "shim".
QString OutStatusText(TzDiscretOutStatus status);

// The PWM calculator of the modules with gating logic. Period in tenths of a second,
// duty in tenths of a percent; times in ms. Computed in 64 bits: 1000 x 3,600,000 ms does
// not fit 32.
struct TzShimTimes {
    int64_t ClosedMs = 0;
    int64_t OpenMs = 0;
};
// Closed and open time of one PWM period; both 0 for a duty of 0 or less.
TzShimTimes ShimTimes(int64_t period, int64_t duty);
// Period and duty for a closed and an open time; nullopt when the whole period is below
// 100 ms or above 6,553,500 ms (what the period register can hold).
std::optional<std::pair<int, int>> ShimFromTimes(int64_t closedMs, int64_t openMs);
// "hh:nn:ss.zzz".
QString ShimTimeText(int64_t ms);
