#include "SimSerialLink.h"

#include "core/modbus/ModbusFrame.h"

#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {
// How long the link stays away from the master side while no client holds the slave.
constexpr auto NoClientBackoff = std::chrono::milliseconds(20);
constexpr int ReadChunk = 512;
constexpr int MaxBuffered = 4096; // a client that streams without pauses cannot grow it further
} // namespace

SimSerialLink::SimSerialLink(SimContext &ctx, QString linkPath) : SimLink(ctx), fLink(std::move(linkPath)) {}

SimSerialLink::~SimSerialLink() {
    if (fLinked) ::unlink(QFile::encodeName(fLink).constData());
    if (fMaster >= 0) ::close(fMaster);
}

bool SimSerialLink::Open(QString *error) {
    auto fail = [&](const QString &what) {
        *error = QStringLiteral("--serial %1: %2").arg(fLink, what);
        return false;
    };
    fMaster = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (fMaster < 0) return fail(QStringLiteral("no pseudo-terminal: %1").arg(qt_error_string(errno)));
    ::fcntl(fMaster, F_SETFD, FD_CLOEXEC);
    ::fcntl(fMaster, F_SETFL, ::fcntl(fMaster, F_GETFL) | O_NONBLOCK);
    char name[128] = {};
    if (::grantpt(fMaster) != 0 || ::unlockpt(fMaster) != 0 || ::ptsname_r(fMaster, name, sizeof name) != 0)
        return fail(QStringLiteral("pseudo-terminal setup: %1").arg(qt_error_string(errno)));
    fSlavePath = QFile::decodeName(name);

    // Raw mode on the slave side, so that nothing a client sends is echoed or
    // translated before it has set up the port itself.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return fail(QStringLiteral("cannot open %1: %2").arg(fSlavePath, qt_error_string(errno)));
    termios t{};
    if (::tcgetattr(slave, &t) == 0) {
        ::cfmakeraw(&t);
        ::cfsetspeed(&t, B9600);
        ::tcsetattr(slave, TCSANOW, &t);
    }
    ::close(slave);

    const QByteArray link = QFile::encodeName(fLink);
    const QFileInfo existing(fLink);
    if (existing.isSymLink()) {
        ::unlink(link.constData());
    } else if (existing.exists()) {
        return fail(QStringLiteral("exists and is not a symbolic link"));
    }
    if (::symlink(name, link.constData()) != 0)
        return fail(QStringLiteral("cannot create the link: %1").arg(qt_error_string(errno)));
    fLinked = true;
    return true;
}

QString SimSerialLink::ReadyText() const {
    return QStringLiteral("serial %1 ready (%2)").arg(fLink, fSlavePath);
}

void SimSerialLink::CollectPollFds(std::vector<pollfd> &fds, SimClock::time_point now) {
    if (fBackingOff && now >= fBackoffUntil) fBackingOff = false;
    if (fMaster >= 0 && !fBackingOff) fds.push_back(pollfd{fMaster, POLLIN, 0});
}

void SimSerialLink::noClient(SimClock::time_point now) {
    fBuffer.clear();
    fOut.clear(); // answers for a client that is gone
    fBackingOff = true;
    fBackoffUntil = now + NoClientBackoff;
}

void SimSerialLink::HandlePoll(const pollfd &fd, SimClock::time_point now) {
    if (fd.fd != fMaster || !fd.revents) return;
    char buf[ReadChunk];
    for (int i = 0; i < 64; ++i) {
        const ssize_t n = ::read(fMaster, buf, sizeof buf);
        if (n > 0) {
            if (fBuffer.isEmpty()) fFirstByte = now;
            fLastByte = now;
            fBuffer.append(buf, qsizetype(n));
            if (fBuffer.size() > MaxBuffered) fBuffer.remove(0, fBuffer.size() - MaxBuffered);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        noClient(now); // EIO: the last client closed the slave side
        return;
    }
    if (fd.revents & (POLLHUP | POLLERR) && !(fd.revents & POLLIN)) noClient(now);
    dispatchComplete(now);
}

// Frames complete by their length and checksum go at once; the rest waits for the pause.
void SimSerialLink::dispatchComplete(SimClock::time_point now) {
    while (!fBuffer.isEmpty()) {
        const int len = SimSlave::RequestLength(fBuffer);
        if (len <= 0 || fBuffer.size() < len) return;
        const QByteArray frame = fBuffer.left(len);
        if (!ModbusCRCValid(frame)) return;
        fBuffer.remove(0, len);
        dispatch(frame, now);
        fFirstByte = now;
    }
}

void SimSerialLink::dispatch(const QByteArray &frame, SimClock::time_point now) {
    SimExchange x = Exchange(frame, fFirstByte, now, false);
    if (x.Answer.isEmpty()) return;
    // A single wire: an answer never overtakes the one before it.
    if (!fOut.empty() && x.Due < fOut.back().Due) x.Due = fOut.back().Due;
    fOut.push_back({x.Due, x.Answer});
}

std::optional<SimClock::time_point> SimSerialLink::Deadline() const {
    std::optional<SimClock::time_point> d;
    if (!fBuffer.isEmpty()) d = fLastByte + fCtx.Wire.FrameGap();
    if (!fOut.empty() && (!d || fOut.front().Due < *d)) d = fOut.front().Due;
    if (fBackingOff && (!d || fBackoffUntil < *d)) d = fBackoffUntil;
    return d;
}

void SimSerialLink::HandleTimers(SimClock::time_point now) {
    if (!fBuffer.isEmpty() && now >= fLastByte + fCtx.Wire.FrameGap()) {
        const QByteArray frame = fBuffer;
        fBuffer.clear();
        dispatch(frame, now); // whatever it is: a bad checksum gets no answer
    }
    while (!fOut.empty() && fOut.front().Due <= now) {
        const QByteArray &bytes = fOut.front().Bytes;
        // A client that went away takes the answer with it (EIO).
        if (::write(fMaster, bytes.constData(), size_t(bytes.size())) < 0 && errno != EIO && errno != EAGAIN)
            std::perror("dorvik-sim: serial write");
        fOut.pop_front();
    }
}
