#pragma once

#include <QList>
#include <QString>

#include <chrono>

// Line types: 3 Modbus RTU (polled), 4 Contact ID (never opened nor polled). Types 1
// (timers without a port) and 2 (port without polling) exist for callers that build them.
enum TzLineType { ltTimersOnly = 1, ltPortOnly = 2, ltModbus = 3, ltContactID = 4 };

// A frame format a line can have, as the editor and the finder list it. Data bits are 8.
struct TzLineFormat {
    QString Text;     // "MODBUS RTU 8N1"
    int Parity = 0;   // 0 none, 1 odd, 2 even
    int StopBits = 0; // 0 one, 2 two
    int LineType = ltModbus;
};

// The four Modbus formats (8N1, 8O1, 8E1, 8N2), then Contact ID. The finder scans the
// Modbus rows.
const QList<TzLineFormat> &LineFormats();
// The row of the Modbus format with these parity and stop bits; 0 (8N1) when none has them.
int FormatIndexOf(int parity, int stopBits);
// The baud rates offered for lines and scans, slowest first.
const QList<int> &LineBaudRates();

// The pause a line's port keeps after each request before the next one, ms: what a line
// whose file names none waits, and the most it may wait.
constexpr int DefaultLinePauseMs = 10;
constexpr int MaxLinePauseMs = 1000;

// Bits one character takes on the wire, in halves: start, data, parity when there is one,
// and stop bits (0 one, 1 one and a half, 2 two).
int CharHalfBits(int byteSize, int parity, int stopBits);
// The silence that ends a Modbus RTU frame: 3.5 characters at the baud rate, 1.75 ms at
// least above 19200 baud (and for a baud rate that is not set).
std::chrono::microseconds InterFrameSilence(int baudRate, int byteSize, int parity, int stopBits);
