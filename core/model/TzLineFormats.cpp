/*
 * Static tables of line formats and baud rates, and Modbus RTU timing worked out in half bits.
 */
#include "core/model/TzLineFormats.h"

#include <algorithm>
#include <cstdint>

const QList<TzLineFormat> &LineFormats() {
    static const QList<TzLineFormat> formats{
        {QStringLiteral("MODBUS RTU 8N1"), 0, 0, ltModbus},
        {QStringLiteral("MODBUS RTU 8O1"), 1, 0, ltModbus},
        {QStringLiteral("MODBUS RTU 8E1"), 2, 0, ltModbus},
        {QStringLiteral("MODBUS RTU 8N2"), 0, 2, ltModbus},
        {QStringLiteral("Contact ID"), 0, 0, ltContactID},
    };
    return formats;
}

int FormatIndexOf(int parity, int stopBits) {
    for (int i = 0; i < LineFormats().size(); ++i) {
        const TzLineFormat &f = LineFormats()[i];
        // Only Modbus rows can match, so Contact ID is never chosen.
        if (f.LineType == ltModbus && f.Parity == parity && f.StopBits == stopBits) return i;
    }
    return 0;
}

const QList<int> &LineBaudRates() {
    static const QList<int> rates{1200, 2400, 4800, 9600, 14400, 19200, 28800, 38400, 57600, 115200};
    return rates;
}

int CharHalfBits(int byteSize, int parity, int stopBits) {
    // Stop bits 2 give 4 halves, 1 gives 3, anything else 2. Example 8N1: 2 * (1 + 8) + 2 = 20
    // halves, ten bits.
    const int stop = stopBits == 2 ? 4 : stopBits == 1 ? 3 : 2;
    return 2 * (1 + byteSize + (parity != 0 ? 1 : 0)) + stop;
}

std::chrono::microseconds InterFrameSilence(int baudRate, int byteSize, int parity, int stopBits) {
    constexpr std::chrono::microseconds fastLines(1750);
    if (baudRate <= 0) return fastLines;
    // 3.5 characters = 7 half characters; the half bits make it 7 * halfBits / 4 bits.
    const int64_t us = (int64_t(7) * CharHalfBits(byteSize, parity, stopBits) * 1000000 + 4 * baudRate - 1) /
                       (int64_t(4) * baudRate);
    const std::chrono::microseconds silence(us);
    // Example 115200 baud, 8N1: 304 µs, raised to 1750.
    return baudRate > 19200 ? std::max(silence, fastLines) : silence;
}
