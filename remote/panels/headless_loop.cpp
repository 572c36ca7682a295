// SPDX-License-Identifier: MIT
#include "remote/panels/headless_loop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <cstdio>

#include "base/clock.h"

namespace remote {

// Taking the lock only to append, and notifying after it is released, lets a loop blocked in
// waitForWork wake and take the work without waiting on this thread.
void HeadlessLoop::post(std::function<void()> fn) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        work_.push_back(std::move(fn));
    }
    posted_.notify_one();
}

// Each turn sleeps until posted work arrives or the nearer of the panels' next timer and the
// host's next due time comes. When both are infinity it waits for work alone. A quit seen after
// the posted work skips that turn's timers and polling.
int HeadlessLoop::runLoop() {
    while (!uir::quitRequested()) {
        waitForWork(std::min(uir::nextTimerDue(), host_.nextDue()));
        runPosted();
        if (uir::quitRequested()) break;
        uir::serviceTimers();
        host_.poll();
        if (afterTurn_) afterTurn_();
    }
    return 0;
}

void HeadlessLoop::runPostedUntil(const std::function<bool()>& done) {
    while (!done()) {
        waitForWork(std::numeric_limits<double>::infinity());
        runPosted();
    }
}

void HeadlessLoop::quitLoop(int) {
    // The loop may be waiting: a no-op wakes it to see the request.
    post([] {});
}

// A due time already past gives no wait at all: due 10.0 with the clock at 10.2 makes seconds
// -0.2, and the call returns at once. The predicate also returns at once if work was posted before
// the wait began.
void HeadlessLoop::waitForWork(double due) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto ready = [this] { return !work_.empty(); };
    if (std::isinf(due)) {
        posted_.wait(lock, ready);
        return;
    }
    const double seconds = due - base::clock().now();
    if (seconds > 0) posted_.wait_for(lock, std::chrono::duration<double>(seconds), ready);
}

// The queue is swapped out under the lock and run unlocked, so a job may post more work without
// deadlock; that work runs on a later turn. On a quit the rest of the batch is dropped unrun.
void HeadlessLoop::runPosted() {
    std::deque<std::function<void()>> batch;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        batch.swap(work_);
    }
    for (auto& fn : batch) {
        if (uir::quitRequested()) return;
        fn();
    }
}

int HeadlessLoop::messagePopup(const std::string& title, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
    return 0;
}

// Returns 0 and leaves `path` untouched.
int HeadlessLoop::fileSelectPopup(const std::string&, const std::string&, const std::string&,
                                  uir::FileButton, std::string&) {
    return 0;
}

}  // namespace remote
