/*
 * Holds the engine clock as an atomic pointer that starts at a steady monotonic clock; SetEngine
 * swaps in another TzClock, and nullptr restores the steady one.
 */
#include "core/util/TzClock.h"

#include <atomic>
#include <chrono>

namespace {

class SteadyClock : public TzClock {
public:
    uint64_t NowMs() const override { return MonotonicMs(); }
};

const SteadyClock steadyClock;
std::atomic<const TzClock *> engineClock{&steadyClock};

} // namespace

const TzClock &TzClock::Engine() {
    return *engineClock.load(std::memory_order_relaxed);
}

void TzClock::SetEngine(const TzClock *clock) {
    engineClock = clock ? clock : &steadyClock;
}

uint64_t TzClock::MonotonicMs() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
