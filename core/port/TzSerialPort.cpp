#include "core/port/TzSerialPort.h"

#include "core/port/TtyBaudRate.h"
#include "core/port/TzPortMap.h"
#include "core/util/LogSinks.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Bits of the DCB flag word that have a termios counterpart.
constexpr uint32_t fBinary = 0x0001;
constexpr uint32_t fOutxCtsFlow = 0x0004;
constexpr uint32_t fOutX = 0x0100;
constexpr uint32_t fInX = 0x0200;

// UNIX98 pseudo-terminal slaves use majors 136..143.
constexpr unsigned PtySlaveMajorFirst = 136;
constexpr unsigned PtySlaveMajorLast = 143;

// A driver may report the rate its clock divisor gives rather than the one asked for; a
// UART pair still understands each other within this many per mille.
constexpr int BaudToleranceMille = 20;

bool baudClose(int got, int wanted) {
    return std::abs(static_cast<long long>(got) - wanted) * 1000 <=
           static_cast<long long>(wanted) * BaudToleranceMille;
}

QString errnoText(int err) {
    return QString::fromLocal8Bit(strerror(err));
}

// The state termios and the tty's speed describe; `kept` supplies what termios cannot hold.
TzCommState stateFromTermios(const termios &t, int baud, const TzCommState &kept) {
    TzCommState s = kept;
    s.BaudRate = baud;
    switch (t.c_cflag & CSIZE) {
    case CS5:
        s.ByteSize = 5;
        break;
    case CS6:
        s.ByteSize = 6;
        break;
    case CS7:
        s.ByteSize = 7;
        break;
    default:
        s.ByteSize = 8;
        break;
    }
    if (!(t.c_cflag & PARENB))
        s.Parity = 0;
    else if (t.c_cflag & CMSPAR)
        s.Parity = (t.c_cflag & PARODD) ? 3 : 4;
    else
        s.Parity = (t.c_cflag & PARODD) ? 1 : 2;
    s.StopBits = (t.c_cflag & CSTOPB) ? 2 : 0;
    // Reception is always binary here: raw mode passes every byte unchanged.
    s.Flags = fBinary;
    if (t.c_cflag & CRTSCTS) s.Flags |= fOutxCtsFlow;
    if (t.c_iflag & IXON) s.Flags |= fOutX;
    if (t.c_iflag & IXOFF) s.Flags |= fInX;
    s.XonChar = static_cast<char>(t.c_cc[VSTART]);
    s.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
    return s;
}

// Puts `s` into `t` (already in raw mode), all but the speed, which SetTtyBaudRate sets.
// False with `why` for what termios cannot do.
bool termiosFromState(const TzCommState &s, termios &t, QString &why) {
    if (s.BaudRate <= 0) {
        why = QStringLiteral("baud rate %1 is not supported").arg(s.BaudRate);
        return false;
    }

    tcflag_t size;
    switch (s.ByteSize) {
    case 5:
        size = CS5;
        break;
    case 6:
        size = CS6;
        break;
    case 7:
        size = CS7;
        break;
    case 8:
        size = CS8;
        break;
    default:
        why = QStringLiteral("%1 data bits are not supported (5 to 8)").arg(s.ByteSize);
        return false;
    }
    t.c_cflag = (t.c_cflag & ~CSIZE) | size;

    t.c_cflag &= ~(PARENB | PARODD | CMSPAR);
    switch (s.Parity) {
    case 0:
        break;
    case 1:
        t.c_cflag |= PARENB | PARODD;
        break;
    case 2:
        t.c_cflag |= PARENB;
        break;
    default:
        why = s.Parity == 3 || s.Parity == 4 ? QStringLiteral("mark and space parity are not supported")
                                             : QStringLiteral("parity %1 is not valid").arg(s.Parity);
        return false;
    }

    switch (s.StopBits) {
    case 0:
        t.c_cflag &= ~CSTOPB;
        break;
    case 2:
        t.c_cflag |= CSTOPB;
        break;
    default:
        why = s.StopBits == 1 ? QStringLiteral("1.5 stop bits are not supported")
                              : QStringLiteral("stop bits value %1 is not valid").arg(s.StopBits);
        return false;
    }

    t.c_cflag |= CLOCAL | CREAD;
    if (s.Flags & fOutxCtsFlow)
        t.c_cflag |= CRTSCTS;
    else
        t.c_cflag &= ~CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (s.Flags & fOutX) t.c_iflag |= IXON;
    if (s.Flags & fInX) t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = static_cast<cc_t>(s.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(s.XoffChar);
    // Reads never block in the driver: the time-outs are done with poll().
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return true;
}

bool validTimeouts(const TzCommTimeouts &t) {
    return t.ReadIntervalTimeout >= 0 && t.ReadTotalTimeoutMultiplier >= 0 &&
           t.ReadTotalTimeoutConstant >= 0 && t.WriteTotalTimeoutMultiplier >= 0 &&
           t.WriteTotalTimeoutConstant >= 0;
}

using Clock = std::chrono::steady_clock;

// Milliseconds until `deadline`, rounded up so that poll() never wakes just before it.
int msUntil(Clock::time_point deadline, Clock::time_point now) {
    if (deadline <= now) return 0;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
    return static_cast<int>(std::min<long long>((us + 999) / 1000, INT_MAX));
}

} // namespace

TzSerialPort::~TzSerialPort() {
    CloseInterface();
}

uint32_t TzSerialPort::OpenInterface(int numberPort, const TzDCB &dcb, const TzTimeouts &timeouts) {
    const QString path = TzPortMap::Instance().PathFor(numberPort);
    if (path.isEmpty()) {
        CloseInterface();
        fLastError = QStringLiteral("COM%1 is not mapped to a device (add it to serialports.ini "
                                    "or run with --port COM%1=PATH)")
                         .arg(numberPort);
        qCDebug(lcPort).noquote() << fLastError;
        return spOpenFailed;
    }
    return OpenPath(path, dcb, timeouts);
}

uint32_t TzSerialPort::failOpen(uint32_t code, const QString &text) {
    fLastError = text;
    qCDebug(lcPort).noquote() << "open failed, code" << code << ":" << text;
    // A port left open after a failed configuration would lock out the next attempt.
    closeDescriptor();
    return code;
}

uint32_t TzSerialPort::OpenPath(const QString &path, const TzDCB &dcb, const TzTimeouts &timeouts) {
    // The worker closes before it opens again; doing it here too keeps one descriptor per port.
    CloseInterface();
    fLastError.clear();
    fPath = path;
    if (path.isEmpty()) return failOpen(spOpenFailed, QStringLiteral("no device path given"));

    const QByteArray native = QFile::encodeName(path);
    fFd = ::open(native.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fFd < 0) {
        const int err = errno;
        switch (err) {
        case EACCES:
        case EPERM:
            return failOpen(spOpenFailed,
                            QStringLiteral("permission denied for %1: add the user to the dialout group "
                                           "(usermod -aG dialout USER) and log in again")
                                .arg(path));
        case ENOENT:
            return failOpen(spOpenFailed, QStringLiteral("%1 does not exist").arg(path));
        case EBUSY:
            return failOpen(spOpenFailed, QStringLiteral("%1 is in use by another program").arg(path));
        case ENXIO:
        case ENODEV:
            return failOpen(spOpenFailed, QStringLiteral("%1: no device is present").arg(path));
        default:
            return failOpen(spOpenFailed, QStringLiteral("cannot open %1: %2").arg(path, errnoText(err)));
        }
    }

    // TIOCEXCL keeps other programs from opening the tty (root is exempt); the lock keeps
    // out everyone who honours it, including another instance of this program run as root.
    if (::ioctl(fFd, TIOCEXCL) != 0) {
        const int err = errno;
        return failOpen(spOpenFailed, err == ENOTTY
                                          ? QStringLiteral("%1 is not a serial device").arg(path)
                                          : QStringLiteral("cannot lock %1: %2").arg(path, errnoText(err)));
    }
    if (::flock(fFd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        return failOpen(spOpenFailed, err == EWOULDBLOCK
                                          ? QStringLiteral("%1 is in use by another program").arg(path)
                                          : QStringLiteral("cannot lock %1: %2").arg(path, errnoText(err)));
    }
    struct stat st {};
    fIsPty = ::fstat(fFd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= PtySlaveMajorFirst &&
             major(st.st_rdev) <= PtySlaveMajorLast;

    termios tio{};
    int baud = 0;
    if (::tcgetattr(fFd, &tio) != 0 || !GetTtyBaudRate(fFd, baud))
        return failOpen(spGetStateFailed,
                        QStringLiteral("cannot read the settings of %1: %2").arg(path, errnoText(errno)));
    // The kernel's defaults for a fresh tty are a terminal's (echo, line editing, XON/XOFF
    // output control); they are no choice of the port's and must not survive into a
    // binary line, so the current state is taken as it is in raw mode.
    cfmakeraw(&tio);
    TzCommState state = stateFromTermios(tio, baud, fKept);
    TzDCB overlay = dcb;
    overlay.Flags = static_cast<int>(fBinary);
    overlay.AssignTo(state);
    if (!writeState(state)) return failOpen(spSetStateFailed, fLastError);

    // Driver queue sizes and the event mask have no counterpart here: the kernel's tty
    // buffers are larger than a frame, and the read loop waits on poll() itself. Those
    // steps cannot fail.

    // Time-outs start from the ones this port had last, as a driver keeps them between opens.
    TzCommTimeouts merged = fTimeouts;
    timeouts.AssignTo(merged);
    if (!validTimeouts(merged))
        return failOpen(spSetTimeoutsFailed, QStringLiteral("negative time-outs are not valid"));
    fTimeouts = merged;

    fFrameErrors = fParityErrors = fOverruns = fBreaks = 0;
    serial_icounter_struct counters{};
    if (::ioctl(fFd, TIOCGICOUNT, &counters) == 0) {
        fFrameErrors = counters.frame;
        fParityErrors = counters.parity;
        fOverruns = counters.overrun + counters.buf_overrun;
        fBreaks = counters.brk;
    }
    qCDebug(lcPort).noquote() << "opened" << path << state.BaudRate << "baud," << state.ByteSize
                              << "bits, parity" << state.Parity << ", stop" << state.StopBits
                              << (fIsPty ? "(pty)" : "");
    return 0;
}

bool TzSerialPort::writeState(const TzCommState &state) {
    termios tio{};
    if (::tcgetattr(fFd, &tio) != 0) {
        fLastError = QStringLiteral("cannot read the settings of %1: %2").arg(fPath, errnoText(errno));
        return false;
    }
    cfmakeraw(&tio);
    QString why;
    if (!termiosFromState(state, tio, why)) {
        fLastError = QStringLiteral("%1: %2").arg(fPath, why);
        return false;
    }
    if (::tcsetattr(fFd, TCSANOW, &tio) != 0) {
        fLastError = QStringLiteral("cannot apply the settings to %1: %2").arg(fPath, errnoText(errno));
        return false;
    }
    int baud = 0;
    if (!GetTtyBaudRate(fFd, baud)) {
        fLastError = QStringLiteral("cannot read the speed of %1: %2").arg(fPath, errnoText(errno));
        return false;
    }
    if (baud != state.BaudRate && !SetTtyBaudRate(fFd, state.BaudRate)) {
        fLastError =
            QStringLiteral("%1 refused %2 baud: %3").arg(fPath).arg(state.BaudRate).arg(errnoText(errno));
        return false;
    }

    // tcsetattr succeeds when any part of the change was taken; a driver that cannot do a
    // setting quietly substitutes its own, which only the read-back shows.
    termios back{};
    if (::tcgetattr(fFd, &back) != 0 || !GetTtyBaudRate(fFd, baud)) {
        fLastError = QStringLiteral("cannot read the settings of %1: %2").arg(fPath, errnoText(errno));
        return false;
    }
    const TzCommState got = stateFromTermios(back, baud, state);
    const uint32_t flowBits = fOutxCtsFlow | fOutX | fInX;
    const bool same = baudClose(got.BaudRate, state.BaudRate) && got.StopBits == state.StopBits &&
                      (got.Flags & flowBits) == (state.Flags & flowBits) &&
                      (fIsPty || (got.ByteSize == state.ByteSize && got.Parity == state.Parity));
    if (!same) {
        fLastError = QStringLiteral("%1 did not take the settings %2 baud, %3 bits, parity %4, stop bits %5 "
                                    "(it has %6 baud, %7 bits, parity %8, stop bits %9)")
                         .arg(fPath)
                         .arg(state.BaudRate)
                         .arg(state.ByteSize)
                         .arg(state.Parity)
                         .arg(state.StopBits)
                         .arg(got.BaudRate)
                         .arg(got.ByteSize)
                         .arg(got.Parity)
                         .arg(got.StopBits);
        return false;
    }
    fKept = state;
    return true;
}

bool TzSerialPort::closeDescriptor() {
    if (fFd < 0) return true;
    // The exclusive flag belongs to the tty, not to the descriptor: a pty whose other side
    // stays open would keep refusing everyone else after we are gone.
    ::ioctl(fFd, TIOCNXCL);
    // Linux releases the descriptor even when close() reports an error, so it is never
    // kept for a second attempt (which could close a descriptor another thread just got).
    const bool ok = ::close(fFd) == 0;
    if (!ok)
        qCWarning(lcPort).noquote() << "closing" << fPath << "failed:" << errnoText(errno);
    else
        qCDebug(lcPort).noquote() << "closed" << fPath;
    fFd = -1;
    fIsPty = false;
    return ok;
}

bool TzSerialPort::CloseInterface() {
    if (fFd < 0) return true;
    Purge();
    return closeDescriptor();
}

bool TzSerialPort::GetCommState(TzCommState &state) const {
    if (fFd < 0) return false;
    termios tio{};
    int baud = 0;
    if (::tcgetattr(fFd, &tio) != 0 || !GetTtyBaudRate(fFd, baud)) return false;
    state = stateFromTermios(tio, baud, fKept);
    return true;
}

bool TzSerialPort::AssignDCB(const TzDCB &dcb) {
    TzCommState state;
    if (!GetCommState(state)) return false;
    dcb.AssignTo(state);
    if (!writeState(state)) {
        qCDebug(lcPort).noquote() << fLastError;
        return false;
    }
    return true;
}

bool TzSerialPort::AssignCommTimeouts(const TzTimeouts &timeouts) {
    // Like the driver call it stands for, this needs an open port; the worker's overlay
    // reaches a closed port through the next open.
    if (fFd < 0) return false;
    TzCommTimeouts merged = fTimeouts;
    timeouts.AssignTo(merged);
    if (!validTimeouts(merged)) return false;
    fTimeouts = merged;
    return true;
}

bool TzSerialPort::Purge() {
    if (fFd < 0) return false;
    return ::tcflush(fFd, TCIOFLUSH) == 0;
}

int TzSerialPort::Write(const uint8_t *data, int n) {
    if (fFd < 0) return -1;
    if (n <= 0) return 0;
    const long long totalMs = static_cast<long long>(fTimeouts.WriteTotalTimeoutMultiplier) * n +
                              fTimeouts.WriteTotalTimeoutConstant;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(totalMs);
    int done = 0;
    while (done < n) {
        const ssize_t w = ::write(fFd, data + done, static_cast<size_t>(n - done));
        if (w > 0) {
            done += static_cast<int>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN) {
            qCDebug(lcPort).noquote() << "write to" << fPath << "failed:" << errnoText(errno);
            return -1;
        }
        // The output queue is full (flow control or a slow line): wait for room.
        int wait = -1;
        if (totalMs > 0) {
            wait = msUntil(deadline, Clock::now());
            if (wait == 0) break;
        }
        pollfd p[2] = {{fFd, POLLOUT, 0}, {fCancelFd, POLLIN, 0}};
        const int r = ::poll(p, 2, wait);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (p[0].revents & (POLLERR | POLLHUP | POLLNVAL))) return -1;
        if (p[1].revents) break;
    }
    return done;
}

int TzSerialPort::Read(uint8_t *buf, int max, const std::function<bool(QByteArrayView)> &complete) {
    fReadClean = false;
    if (fFd < 0) return -1;
    if (max <= 0) return 0;
    const Clock::time_point start = Clock::now();
    const long long totalMs = static_cast<long long>(fTimeouts.ReadTotalTimeoutMultiplier) * max +
                              fTimeouts.ReadTotalTimeoutConstant;
    const bool hasTotal = totalMs > 0;
    const Clock::time_point totalDeadline = start + std::chrono::milliseconds(totalMs);
    const int interval = fTimeouts.ReadIntervalTimeout;
    Clock::time_point intervalDeadline{};

    int got = 0;
    for (;;) {
        const Clock::time_point now = Clock::now();
        // -1: wait without limit (no total time-out, and the interval only starts with the
        // first byte).
        int wait = -1;
        if (hasTotal) wait = msUntil(totalDeadline, now);
        if (got > 0 && interval > 0) {
            const int w = msUntil(intervalDeadline, now);
            wait = wait < 0 ? w : std::min(wait, w);
        }
        if (wait == 0) return got;

        pollfd fds[2] = {{fFd, POLLIN, 0}, {fCancelFd, POLLIN, 0}};
        const int r = ::poll(fds, 2, wait);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) continue; // a deadline passed; the top of the loop ends the read
        const pollfd &p = fds[0];
        if (fds[1].revents && !(p.revents & POLLIN)) return got;
        if (p.revents & (POLLERR | POLLNVAL)) return -1;
        if (!(p.revents & POLLIN)) return -1; // hung up with nothing left to read: the device went away

        const ssize_t n = ::read(fFd, buf + got, static_cast<size_t>(max - got));
        if (n > 0) {
            got += static_cast<int>(n);
            if (got >= max) return got;
            if (complete && complete(QByteArrayView(buf, got))) {
                fReadClean = p.revents == POLLIN;
                return got;
            }
            if (interval > 0) intervalDeadline = Clock::now() + std::chrono::milliseconds(interval);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // With VMIN and VTIME at 0 the tty answers "nothing" with 0 rather than EAGAIN;
        // only together with a hang-up does 0 mean the device is gone.
        if (n == 0 && !(p.revents & POLLHUP)) continue;
        return -1;
    }
}

bool TzSerialPort::ClearCommError() {
    if (fFd < 0) return false;
    // After a complete answer the port was just seen healthy: one system call less per exchange.
    const bool seenHealthy = std::exchange(fReadClean, false);
    pollfd p{fFd, POLLIN, 0};
    int r = 0;
    while (!seenHealthy) {
        r = ::poll(&p, 1, 0);
        if (r >= 0 || errno != EINTR) break;
    }
    if (r < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        qCDebug(lcPort).noquote() << fPath << "is in error (revents" << p.revents << ")";
        return false;
    }
    // Line errors are reported, not failed on: a garbled frame already fails its checksum.
    // Pseudo-terminals keep no counters (the call would fail on every exchange).
    serial_icounter_struct c{};
    if (!fIsPty && ::ioctl(fFd, TIOCGICOUNT, &c) == 0) {
        const int overruns = c.overrun + c.buf_overrun;
        if (c.frame != fFrameErrors || c.parity != fParityErrors || overruns != fOverruns || c.brk != fBreaks)
            qCDebug(lcPort).noquote() << fPath << "line errors since the last check: framing"
                                      << c.frame - fFrameErrors << "parity" << c.parity - fParityErrors
                                      << "overrun" << overruns - fOverruns << "break" << c.brk - fBreaks;
        fFrameErrors = c.frame;
        fParityErrors = c.parity;
        fOverruns = overruns;
        fBreaks = c.brk;
    }
    return true;
}
