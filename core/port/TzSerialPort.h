#pragma once

#include "core/port/TzDCB.h"

#include <QString>

#include <QByteArrayView>

#include <cstdint>
#include <functional>

// Result codes of OpenInterface: 0 or the step that failed.
enum : uint32_t {
    spOpenFailed = 128, // missing, busy (held by another program) or permission denied
    spGetStateFailed = 1,
    spSetStateFailed =
        2, // also: a setting the system cannot do (1.5 stop bits, a rate the driver refuses, bad size)
    spSetupFailed = 4,
    spGetTimeoutsFailed = 8,
    spSetTimeoutsFailed = 16,
    spGetMaskFailed = 32,
    spSetMaskFailed = 64,
};

// One serial port over POSIX termios. Used by one thread only (its port worker).
// The port is opened exclusively (TIOCEXCL and flock) in raw mode.
class TzSerialPort {
public:
    TzSerialPort() = default;
    ~TzSerialPort();
    TzSerialPort(const TzSerialPort &) = delete;
    TzSerialPort &operator=(const TzSerialPort &) = delete;

    // Opens COM `numberPort` through the program's port map and applies the overlays.
    // A failed configuration closes the port again and keeps its code.
    uint32_t OpenInterface(int numberPort, const TzDCB &dcb, const TzTimeouts &timeouts);
    // The same for a device path (the port map resolves numbers to paths).
    uint32_t OpenPath(const QString &path, const TzDCB &dcb, const TzTimeouts &timeouts);
    // Purges both directions and closes; true when nothing is open.
    bool CloseInterface();
    bool IsActive() const { return fFd >= 0; }

    // Reads the current settings, merges the overlay, writes them back.
    bool AssignDCB(const TzDCB &dcb);
    bool AssignCommTimeouts(const TzTimeouts &timeouts);
    TzCommTimeouts CommTimeouts() const { return fTimeouts; }
    bool GetCommState(TzCommState &state) const;

    // Discards unread input, then unsent output.
    bool Purge();
    // Writes all bytes within the write time-outs; returns the bytes written, -1 on error.
    int Write(const uint8_t *data, int n);
    // Reads up to `max` bytes with the read time-outs; returns the bytes read (0 on
    // time-out), -1 on error. `complete`, when given, is asked about the bytes so far after
    // each arrival; true ends the read at once, without waiting for the time-outs.
    int Read(uint8_t *buf, int max, const std::function<bool(QByteArrayView)> &complete = {});
    // Read and Write also end, with what they have, when this descriptor becomes readable
    // (-1: never).
    void SetCancelFd(int fd) { fCancelFd = fd; }
    // Clears and reports the port's error state; false when the port is in error
    // (closed, hung up, or the descriptor failed).
    bool ClearCommError();

    // Human-readable reason of the last failure ("" when none), with the fix where there
    // is one (permission denied names the dialout group).
    QString LastErrorText() const { return fLastError; }

private:
    uint32_t failOpen(uint32_t code, const QString &text);
    // Writes `state` in raw mode and reads it back; false (with fLastError) when the
    // system refuses or silently changes a setting.
    bool writeState(const TzCommState &state);
    // Releases the descriptor and the exclusive claim; false when close() reported an error.
    bool closeDescriptor();

    int fFd = -1;
    int fCancelFd = -1;
    // Pseudo-terminals carry bytes unframed: the kernel reports 8 data bits without parity
    // whatever was set, so those two are not verified on them.
    bool fIsPty = false;
    TzCommTimeouts fTimeouts;
    // The fields of the last written state that termios has no place for (flow-control
    // limits, error/EOF/event characters), so that GetCommState gives them back.
    TzCommState fKept;
    // The last Read ended on a complete answer whose wake-up reported the port readable and
    // nothing else (no hang-up, no error): ClearCommError need not ask the port again.
    bool fReadClean = false;
    // Line error counters at the last ClearCommError, where the driver keeps them.
    int fFrameErrors = 0, fParityErrors = 0, fOverruns = 0, fBreaks = 0;
    QString fPath;
    QString fLastError;
};
