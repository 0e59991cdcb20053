#pragma once

// A descriptor a blocking poll() can wait on beside its own, so that another thread can
// wake it: an eventfd that stays readable from Signal until Clear. Signal and Clear may
// be called from any thread; a failed eventfd() leaves Fd() at -1 (nothing ever wakes).
class TzWakeFd {
public:
    TzWakeFd();
    ~TzWakeFd();
    TzWakeFd(const TzWakeFd &) = delete;
    TzWakeFd &operator=(const TzWakeFd &) = delete;

    void Signal();
    void Clear();
    // Signalled and not cleared since.
    bool IsSignalled() const { return IsSignalled(fFd); }
    int Fd() const { return fFd; }

    // For code that holds only the descriptor (-1: never signalled).
    static bool IsSignalled(int fd);

private:
    int fFd = -1;
};
