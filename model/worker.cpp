// SPDX-License-Identifier: MIT
#include "model/worker.h"

#include <utility>

#include "core/default_instrument.h"

namespace model {

namespace {
Worker* current = nullptr;
}  // namespace

Worker& worker() {
    static Worker inlineWorker;
    return current ? *current : inlineWorker;
}

void setWorker(Worker* w) { current = w; }

Worker::~Worker() { stopThread(); }

void Worker::startThread(std::mutex& instrumentLock, PostToUi post) {
    stopThread();
    // What was done to the instrument before, on the caller's thread, is what it shows
    // until the first job of the thread.
    latest_ = takeState(handedOver_);
    instrumentLock_ = &instrumentLock;
    post_ = std::move(post);
    stopping_ = false;
    thread_ = std::thread([this] { loop(); });
}

void Worker::stopThread() {
    if (!thread_.joinable()) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // Jobs never begun give no completion: their count goes with them.
        for (const Entry& e : queue_) {
            --outstanding_;
            if (e.key) --pendingOf_[e.key];
        }
        queue_.clear();
    }
    changed_.notify_all();
    thread_.join();
    thread_ = std::thread();
}

void Worker::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        Entry e = std::move(queue_.front());
        queue_.pop_front();
        running_ = true;
        lock.unlock();
        model::SnapshotPtr state;
        {
            const std::lock_guard<std::mutex> instrument(*instrumentLock_);
            if (e.job) e.job();
            jobEnded();
            state = takeState(e.number);
            // Let go before `done` is handed over: what the two share (a result the job
            // filled in) is then released by whichever thread lets go of `done` last.
            e.job = nullptr;
        }
        post_([this, done = std::move(e.done), key = e.key, number = e.number,
               state = std::move(state)] { finished(done, key, number, state); });
        lock.lock();
        running_ = false;
        changed_.notify_all();
    }
}

model::SnapshotPtr Worker::takeState(std::uint64_t number) {
    return model::takeSnapshot(defaultInstrument(), number);
}

void Worker::finished(const Work& done, int key, std::uint64_t number, model::SnapshotPtr state) {
    --outstanding_;
    if (key) --pendingOf_[key];
    published(number, std::move(state));
    if (done) done();
    // Each looked up again after the one before: a subscriber may drop another.
    for (auto it = finishedSubscribers_.begin(); it != finishedSubscribers_.end();) {
        const int id = it->first;
        const Work fn = it->second;
        fn();
        it = finishedSubscribers_.upper_bound(id);
    }
}

Worker::Subscription Worker::onFinished(Work fn) {
    finishedSubscribers_.emplace(++lastSubscriber_, std::move(fn));
    return Subscription(this, lastSubscriber_);
}

Worker::Subscription::Subscription(Subscription&& o) noexcept
    : worker_(std::exchange(o.worker_, nullptr)), id_(o.id_) {}

Worker::Subscription& Worker::Subscription::operator=(Subscription&& o) noexcept {
    if (this != &o) {
        reset();
        worker_ = std::exchange(o.worker_, nullptr);
        id_ = o.id_;
    }
    return *this;
}

void Worker::Subscription::reset() {
    if (worker_ != nullptr) worker_->finishedSubscribers_.erase(id_);
    worker_ = nullptr;
}

void Worker::published(std::uint64_t number, model::SnapshotPtr state) {
    if (const auto it = kept_.find(number); it != kept_.end()) it->second.state = state;
    if (number < finished_) return;
    finished_ = number;
    latest_ = std::move(state);
}

std::uint64_t Worker::run(Work job, Work done, int key) {
    const std::uint64_t number = ++handedOver_;
    if (!threaded() || here_ > 0) {
        if (job) job();
        jobEnded();
        published(number, takeState(number));
        if (done) done();
        return number;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Only the last job handed over may be replaced, so that jobs still run in the
        // order they came; one whose state is kept stays.
        if (key && !queue_.empty() && queue_.back().key == key &&
            kept_.count(queue_.back().number) == 0) {
            Entry& e = queue_.back();
            e.job = std::move(job);
            e.done = std::move(done);
            e.number = number;
            return number;
        }
        if (key) ++pendingOf_[key];
        queue_.push_back({std::move(job), std::move(done), key, number});
        ++outstanding_;
    }
    changed_.notify_all();
    return number;
}

void Worker::keepState(std::uint64_t n) {
    Kept& k = kept_[n];
    ++k.holders;
    if (n <= finished_ && !k.state) k.state = n == finished_ ? latest_ : nullptr;
}

void Worker::releaseState(std::uint64_t n) {
    const auto it = kept_.find(n);
    if (it != kept_.end() && --it->second.holders <= 0) kept_.erase(it);
}

model::SnapshotPtr Worker::stateAfter(std::uint64_t n) const {
    if (n > finished_) return nullptr;
    const auto it = kept_.find(n);
    if (it != kept_.end() && it->second.state) return it->second.state;
    return n == finished_ ? latest_ : nullptr;
}

model::SnapshotPtr Worker::shownState() const {
    if (!threaded() || here_ > 0 || onWorkerThread()) return takeState(handedOver_);
    if (latest_) return latest_;
    static const model::SnapshotPtr nothingYet = model::nothingKnown();
    return nothingYet;
}

int Worker::pending(int key) const {
    const auto it = pendingOf_.find(key);
    return it == pendingOf_.end() ? 0 : it->second;
}

void Worker::waitForJobs() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() && !running_; });
}

void Worker::runHere(const Work& fn) {
    if (!threaded() || here_ > 0) {
        ++here_;
        fn();
        --here_;
        if (here_ == 0) endHere();
        return;
    }
    waitForJobs();
    const std::lock_guard<std::mutex> instrument(*instrumentLock_);
    ++here_;
    fn();
    --here_;
    endHere();
}

// What ran here is one more job: its state is taken like any other's.
void Worker::endHere() {
    jobEnded();
    const std::uint64_t number = ++handedOver_;
    published(number, takeState(number));
}

void Worker::jobEnded() {
    ++jobsRun_;
    if (onJobEnd_) onJobEnd_();
}

void Worker::toUi(Work fn) {
    if (threaded() && onWorkerThread())
        post_(std::move(fn));
    else
        fn();
}

}  // namespace model
