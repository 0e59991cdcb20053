#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

// What a thread shares with the calls it hands to the main thread: the lock that guards the
// state of every hand-over and the condition the waiting thread sleeps on. The posted calls
// keep it alive, so a call that runs after the thread's owner has gone still finds it.
struct TzHandOverGate {
    std::mutex m;
    std::condition_variable cv;
};

// One call handed to the main thread for a thread that waits for it. Done and Cancelled are
// read and written under the gate's lock: whoever comes second sees what the other did. A
// hand-over cancelled, or settled by other work on the main thread (Done), before its call
// starts never runs.
struct TzHandOver {
    bool Done = false;
    bool Cancelled = false;
    // The waiting thread wants the condition signalled when the call ends. A thread that
    // sleeps until a deadline of its own anyway and looks at Done when it wakes clears it,
    // and is spared a wake-up that would only put it back to sleep.
    bool Notify = true;
};

// Runs on the main thread with the gate's lock held; it may release the lock around calls
// that must not hold it and holds it again when it returns. False: it could not do its work
// (the hand-over ends cancelled).
using TzHandOverWork = std::function<bool(std::unique_lock<std::mutex> &lock)>;

// Posts `work` to the main thread's event loop, the one synchronous but cancellable way a
// thread hands work over: the caller waits on gate->cv for Done or Cancelled and may cancel
// while it waits (stopping, destruction), so no hand-over can deadlock. The caller may hold
// the gate's lock while posting, but the main thread may start the call at once and would
// then sleep until the lock is let go: a caller that can post without it should. nullptr
// when there is no application object.
std::shared_ptr<TzHandOver> PostHandOver(std::shared_ptr<TzHandOverGate> gate, TzHandOverWork work);

// Posts `call` to run on `context`'s thread through Qt's event queue, without waiting for it:
// the fire-and-forget counterpart of PostHandOver, ordered for the thread sanitizer the same
// way. Dropped if `context` is gone before it runs.
void PostCall(QObject *context, std::function<void()> call);
