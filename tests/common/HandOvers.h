#pragma once

// Waiting in tests whose port workers hand results to the main thread.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace testutil {

// Delivers the port's hand-overs (calls it posts to the main thread) until `done` holds,
// for at most `ms`. Only posted calls run, not timers: a line's own 10 and 100 ms ticks
// would poll by themselves, and these tests tick by hand.
inline bool until(const std::function<bool()> &done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    for (;;) {
        QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
        if (done()) return true;
        if (t.elapsed() > ms) return false;
        QThread::msleep(1);
    }
}

} // namespace testutil
