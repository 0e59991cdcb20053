#include "core/port/TzDCB.h"

void TzDCB::AssignTo(TzCommState &state) const {
    if (OnlyMyFlags) state.Flags = 0;
    if (BaudRate != NotSet) state.BaudRate = BaudRate;
    if (Flags != NotSet) state.Flags |= static_cast<uint32_t>(Flags);
    // wReserved is carried for the record layout only and never reaches the port.
    if (XonLim != NotSet) state.XonLim = XonLim;
    if (XoffLim != NotSet) state.XoffLim = XoffLim;
    if (ByteSize != NotSet) state.ByteSize = ByteSize;
    if (Parity != NotSet) state.Parity = Parity;
    if (StopBits != NotSet) state.StopBits = StopBits;
    if (bXonChar) state.XonChar = fXonChar;
    if (bXoffChar) state.XoffChar = fXoffChar;
    if (bErrorChar) state.ErrorChar = fErrorChar;
    if (bEofChar) state.EofChar = fEofChar;
    if (bEvtChar) state.EvtChar = fEvtChar;
}

void TzTimeouts::AssignTo(TzCommTimeouts &t) const {
    if (ReadIntervalTimeout != NotSet) t.ReadIntervalTimeout = ReadIntervalTimeout;
    if (ReadTotalTimeoutMultiplier != NotSet) t.ReadTotalTimeoutMultiplier = ReadTotalTimeoutMultiplier;
    if (ReadTotalTimeoutConstant != NotSet) t.ReadTotalTimeoutConstant = ReadTotalTimeoutConstant;
    if (WriteTotalTimeoutMultiplier != NotSet) t.WriteTotalTimeoutMultiplier = WriteTotalTimeoutMultiplier;
    if (WriteTotalTimeoutConstant != NotSet) t.WriteTotalTimeoutConstant = WriteTotalTimeoutConstant;
}

bool TimeoutsForMode(TzWorkMode mode, int baudRate, const TzTimeouts &current, TzTimeouts &out) {
    if (baudRate <= 0) return false;
    if (mode == wmFind) {
        // The device finder sets its own time-outs per task.
        out = current;
        return true;
    }
    // The time 256 characters of 11 bits (start, 8 data, parity, stop) take on the line,
    // in whole milliseconds: 2816 bits / baud s, truncated.
    const int lineTime = static_cast<int>(2816000LL / baudRate);
    out.Clear();
    if (mode == wmContactID) {
        out.ReadIntervalTimeout = 100;
        out.ReadTotalTimeoutMultiplier = 1;
        out.ReadTotalTimeoutConstant = 300;
        out.WriteTotalTimeoutMultiplier = 100;
        out.WriteTotalTimeoutConstant = 100;
    } else {
        out.ReadIntervalTimeout = 50;
        out.ReadTotalTimeoutMultiplier = 1;
        out.ReadTotalTimeoutConstant = lineTime + 100;
        out.WriteTotalTimeoutMultiplier = 50;
        out.WriteTotalTimeoutConstant = 100;
    }
    return true;
}
