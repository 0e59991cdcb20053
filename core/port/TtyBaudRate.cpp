/*
 * Sets and reads a tty's line speed through the termios2 ioctls, with BOTHER, so any positive rate
 * is passed as a plain number.
 */
#include "core/port/TtyBaudRate.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

bool SetTtyBaudRate(int fd, int baud) {
    // A zero or negative rate is refused before the tty is touched.
    if (baud <= 0) {
        errno = EINVAL;
        return false;
    }
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) return false;
    // Input speed bits left 0: the input runs at the output speed.
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER;
    t.c_ispeed = speed_t(baud);
    t.c_ospeed = speed_t(baud);
    return ::ioctl(fd, TCSETS2, &t) == 0;
}

bool GetTtyBaudRate(int fd, int &baud) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) return false;
    baud = int(t.c_ospeed);
    return true;
}
