// SPDX-License-Identifier: MIT
#pragma once
// A call handed to the thread of a Qt object through Qt's queue of posted events, which
// Qt orders with locks of its own. Debian's Qt is not built for ThreadSanitizer, so in
// a build with it those locks are invisible: the hand-off is then marked on each call
// (a token of its own), so that what the posting thread did before posting is ordered
// before the call, as Qt's queue orders it. Other builds post the call as it is.
#include <QMetaObject>
#include <QObject>
#include <functional>
#include <memory>
#include <utility>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace klyxqt {

inline void postQueued(QObject* context, std::function<void()> fn) {
#if defined(__SANITIZE_THREAD__)
    auto token = std::make_shared<char>();
    __tsan_release(token.get());
    QMetaObject::invokeMethod(
        context,
        [token, fn = std::move(fn)] {
            __tsan_acquire(token.get());
            fn();
        },
        Qt::QueuedConnection);
#else
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
#endif
}

}  // namespace klyxqt
