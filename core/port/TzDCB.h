#pragma once

#include <cstdint>

// The serial settings a port actually has, in the terms a line uses: the record that
// TzDCB overlays are merged into. Read from and written to termios by TzSerialPort.
struct TzCommState {
    int BaudRate = 9600;
    int ByteSize = 8;   // 5..8
    int Parity = 0;     // 0 none, 1 odd, 2 even (3 mark, 4 space: not supported here)
    int StopBits = 0;   // 0 one, 1 one and a half (not supported here), 2 two
    uint32_t Flags = 0; // DCB flag word: bit 0 fBinary, bit 2 fOutxCtsFlow, bit 8 fOutX, bit 9 fInX
    int XonLim = 0;
    int XoffLim = 0;
    char XonChar = 0x11;
    char XoffChar = 0x13;
    char ErrorChar = 0;
    char EofChar = 0;
    char EvtChar = 0;
};

// An overlay for TzCommState: only what is set replaces the port's current value.
class TzDCB {
public:
    static constexpr int NotSet = 2147483647;

    void Clear() { *this = TzDCB(); }
    // Merges the overlay into `state` (OnlyMyFlags clears the flag word before Flags is OR-ed in).
    void AssignTo(TzCommState &state) const;

    void SetXonChar(char c) {
        fXonChar = c;
        bXonChar = true;
    }
    void SetXoffChar(char c) {
        fXoffChar = c;
        bXoffChar = true;
    }
    void SetErrorChar(char c) {
        fErrorChar = c;
        bErrorChar = true;
    }
    void SetEofChar(char c) {
        fEofChar = c;
        bEofChar = true;
    }
    void SetEvtChar(char c) {
        fEvtChar = c;
        bEvtChar = true;
    }

    int BaudRate = NotSet;
    int Flags = NotSet;
    int wReserved = NotSet;
    int XonLim = NotSet;
    int XoffLim = NotSet;
    int ByteSize = NotSet;
    int Parity = NotSet;
    int StopBits = NotSet;
    bool bXonChar = false, bXoffChar = false, bErrorChar = false, bEofChar = false, bEvtChar = false;
    bool OnlyMyFlags = false;

private:
    char fXonChar = 0, fXoffChar = 0, fErrorChar = 0, fEofChar = 0, fEvtChar = 0;
};

// Read and write time-outs in milliseconds, with the meaning of the classic serial
// time-out record: a read ends when ReadIntervalTimeout passes between two bytes, or
// when ReadTotalTimeoutMultiplier x bytes asked + ReadTotalTimeoutConstant has passed.
struct TzCommTimeouts {
    int ReadIntervalTimeout = 0;
    int ReadTotalTimeoutMultiplier = 0;
    int ReadTotalTimeoutConstant = 0;
    int WriteTotalTimeoutMultiplier = 0;
    int WriteTotalTimeoutConstant = 0;
};

// An overlay for TzCommTimeouts: only what is set replaces the current value.
class TzTimeouts {
public:
    static constexpr int NotSet = 2147483647;
    void Clear() { *this = TzTimeouts(); }
    void AssignTo(TzCommTimeouts &t) const;

    int ReadIntervalTimeout = NotSet;
    int ReadTotalTimeoutMultiplier = NotSet;
    int ReadTotalTimeoutConstant = NotSet;
    int WriteTotalTimeoutMultiplier = NotSet;
    int WriteTotalTimeoutConstant = NotSet;
};

enum TzWorkMode { wmClassic, wmContactID, wmFind };

// The time-out overlay a work mode uses at a baud rate (wmFind: left as the finder sets
// it, so `current` is returned). Returns false for a baud rate of 0 or below.
bool TimeoutsForMode(TzWorkMode mode, int baudRate, const TzTimeouts &current, TzTimeouts &out);
