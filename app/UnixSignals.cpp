/*
 * Carries SIGINT, SIGTERM and SIGHUP from an asynchronous handler to the main thread. The handler
 * writes the signal number as one byte into one end of a socket pair. A notifier on the other end
 * reads it in the event loop and emits hangUp() for SIGHUP, else terminationRequested(). The
 * descriptors are static because the handler has no object to reach.
 */
#include "UnixSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

int UnixSignals::sFds[2] = {-1, -1};

UnixSignals::UnixSignals(QObject *parent) : QObject(parent) {
    // If the pair cannot be made, no handler is installed and the three signals keep their default
    // action.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sFds) != 0) return;
    fNotifier = new QSocketNotifier(sFds[1], QSocketNotifier::Read, this);
    connect(fNotifier, &QSocketNotifier::activated, this, [this] {
        char sig = 0;
        if (::read(sFds[1], &sig, 1) != 1) return;
        if (sig == SIGHUP)
            emit hangUp();
        else
            emit terminationRequested(sig);
    });
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

UnixSignals::~UnixSignals() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    delete fNotifier;
    for (int &fd : sFds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void UnixSignals::handler(int signal) {
    const int savedErrno = errno; // the interrupted code may be about to read errno
    const char sig = char(signal);
    if (sFds[0] >= 0) {
        [[maybe_unused]] const auto n = ::write(sFds[0], &sig, 1);
    }
    errno = savedErrno;
}
