#pragma once

// The line speed of an open tty in bits per second, set and read through the kernel's
// termios2 (BOTHER), so that rates without a POSIX speed code (14400, 28800) work too.
// A unit of its own: the kernel's termios2 headers cannot share one with <termios.h>.

// Sets input and output speed to `baud` (> 0). False with errno set when the tty refuses.
bool SetTtyBaudRate(int fd, int baud);
// The output speed the tty has now, as the driver reports it. False with errno set.
bool GetTtyBaudRate(int fd, int &baud);
