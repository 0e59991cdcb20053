#include "core/util/TzHandOver.h"

#include <QCoreApplication>

namespace {

#if defined(__SANITIZE_THREAD__)
#define DORVIK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DORVIK_TSAN 1
#endif
#endif

// A call is built on one thread and run on another through Qt's event queue, whose own locks
// order the two; the thread sanitizer does not see inside them. Under the sanitizer the
// poster holds this lock while posting and the call takes it, briefly, when it starts. It
// costs the main thread a sleep and a wake-up whenever it starts the call before the poster
// has let go, so the other builds, where Qt's ordering suffices, leave it out.
struct PostOrder {
#ifdef DORVIK_TSAN
    static std::mutex &m() {
        static std::mutex mutex;
        return mutex;
    }
    std::lock_guard<std::mutex> posting{m()};
    static void Started() { std::lock_guard posted(m()); }
#else
    static void Started() {}
#endif
};

} // namespace

std::shared_ptr<TzHandOver> PostHandOver(std::shared_ptr<TzHandOverGate> gate, TzHandOverWork work) {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) return nullptr;
    auto token = std::make_shared<TzHandOver>();
    [[maybe_unused]] const PostOrder posting;
    QMetaObject::invokeMethod(
        app,
        [gate = std::move(gate), token, work = std::move(work)] {
            PostOrder::Started();
            std::unique_lock lock(gate->m);
            if (token->Cancelled || token->Done) return; // settled by another call meanwhile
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
    [[maybe_unused]] const PostOrder posting;
    QMetaObject::invokeMethod(
        context,
        [call = std::move(call)] {
            PostOrder::Started();
            call();
        },
        Qt::QueuedConnection);
}
