// SPDX-License-Identifier: MIT
#pragma once
// The user-interface thread's side of the instrument worker, for tests: what the
// worker hands back is queued here, and the test runs it when it chooses, so that
// the order of events is the test's own. The worker's thread can be held at a gate
// (a job that waits until the test opens it), which makes "while the instrument is
// busy" a state the test sets up instead of a race.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "model/worker.h"

namespace testsupport {

class UiThread {
public:
    model::Worker::PostToUi poster() {
        return [this](model::Worker::Work fn) {
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                posted_.push_back(std::move(fn));
            }
            changed_.notify_all();
        };
    }

    // Runs what the worker handed back, waiting for it, until the worker is idle.
    void runUntilIdle(model::Worker& w) {
        while (w.busy()) runOne();
    }

    // Waits for the next piece handed back and runs it.
    void runOne() {
        std::function<void()> fn;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return !posted_.empty(); });
            fn = std::move(posted_.front());
            posted_.pop_front();
        }
        fn();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> posted_;
};

// Holds the worker's thread until open() (or the gate's end).
class Gate {
public:
    explicit Gate(model::Worker& w) {
        w.run([started = started_, f = opened_.get_future().share()] {
            started->set_value();
            f.wait();
        });
    }
    // Blocks until the worker's thread has reached the gate.
    void waitReached() { reached_.wait(); }
    ~Gate() { open(); }
    // Any thread.
    void open() {
        std::call_once(once_, [this] { opened_.set_value(); });
    }

private:
    std::promise<void> opened_;
    std::shared_ptr<std::promise<void>> started_ = std::make_shared<std::promise<void>>();
    std::shared_future<void> reached_ = started_->get_future().share();
    std::once_flag once_;
};

}  // namespace testsupport
