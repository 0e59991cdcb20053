/*
 * Wraps a nonblocking eventfd: Signal adds one to its counter, Clear reads it back, and the static
 * IsSignalled polls with a zero timeout, each retrying only on EINTR.
 */
#include "core/port/TzWakeFd.h"

#include <cerrno>
#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

TzWakeFd::TzWakeFd() : fFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TzWakeFd::~TzWakeFd() {
    if (fFd >= 0) ::close(fFd);
}

void TzWakeFd::Signal() {
    if (fFd < 0) return;
    const uint64_t one = 1;
    while (::write(fFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void TzWakeFd::Clear() {
    if (fFd < 0) return;
    uint64_t count = 0;
    // Without EFD_SEMAPHORE one read takes the whole count, leaving zero; EAGAIN on an empty
    // counter is ignored.
    while (::read(fFd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

bool TzWakeFd::IsSignalled(int fd) {
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & POLLIN);
}
