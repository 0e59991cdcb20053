#include "core/util/TzHandOver.h"

#include <QCoreApplication>

namespace {

// Taken while a call is posted and, briefly, when it starts on the main thread: the call is
// built on one thread and run on another through Qt's event queue, and this orders its
// captures for the thread sanitizer too, which does not see inside Qt's own locks.
std::mutex &postMutex() {
    static std::mutex m;
    return m;
}

} // namespace

std::shared_ptr<TzHandOver> PostHandOver(std::shared_ptr<TzHandOverGate> gate, TzHandOverWork work) {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) return nullptr;
    auto token = std::make_shared<TzHandOver>();
    std::lock_guard posting(postMutex());
    QMetaObject::invokeMethod(
        app,
        [gate = std::move(gate), token, work = std::move(work)] {
            { std::lock_guard posted(postMutex()); }
            std::unique_lock lock(gate->m);
            if (token->Cancelled) return;
            if (work(lock))
                token->Done = true;
            else
                token->Cancelled = true;
            if (token->Notify) gate->cv.notify_all();
        },
        Qt::QueuedConnection);
    return token;
}

void PostCall(QObject *context, std::function<void()> call) {
    std::lock_guard posting(postMutex());
    QMetaObject::invokeMethod(
        context,
        [call = std::move(call)] {
            { std::lock_guard posted(postMutex()); }
            call();
        },
        Qt::QueuedConnection);
}
