#pragma once

#include <QList>
#include <QString>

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
