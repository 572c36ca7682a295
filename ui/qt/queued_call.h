// SPDX-License-Identifier: MIT
#pragma once
// A call handed to the thread of a Qt object through Qt's queue of posted events, which
// Qt orders with locks of its own. Debian's Qt is not built for ThreadSanitizer, so in
// a build with it those locks are invisible: the hand-off is then marked for the
// sanitizer. The call is moved into Qt's slot object inside invokeMethod, so the mark
// is made where that move ends (the last write of the posting thread to it), and taken
// first when the call runs. Other builds post the call as it is.
#include <QMetaObject>
#include <QObject>
#include <functional>
#include <utility>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace klyxqt {

#if defined(__SANITIZE_THREAD__)
// The one address every hand-off is marked on: a call that runs has seen everything
// its posting thread did before it was posted.
inline char queuedHandOff;

class MarkedCall {
public:
    explicit MarkedCall(std::function<void()> fn) : fn_(std::move(fn)) {
        __tsan_release(&queuedHandOff);
    }
    MarkedCall(MarkedCall&& o) noexcept : fn_(std::move(o.fn_)) { __tsan_release(&queuedHandOff); }
    MarkedCall(const MarkedCall& o) : fn_(o.fn_) { __tsan_release(&queuedHandOff); }
    MarkedCall& operator=(const MarkedCall&) = delete;
    MarkedCall& operator=(MarkedCall&&) = delete;
    void operator()() {
        __tsan_acquire(&queuedHandOff);
        fn_();
    }

private:
    std::function<void()> fn_;
};
#endif

inline void postQueued(QObject* context, std::function<void()> fn) {
#if defined(__SANITIZE_THREAD__)
    QMetaObject::invokeMethod(context, MarkedCall(std::move(fn)), Qt::QueuedConnection);
#else
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
#endif
}

}  // namespace klyxqt
