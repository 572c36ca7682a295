// SPDX-License-Identifier: MIT
#include "ui/rt/worker.h"

namespace uir {

namespace {
// The Worker that worker() returns while one is installed; while it is null, worker() falls back
// to a function-local Worker.
Worker* current = nullptr;
}  // namespace

Worker& worker() {
    static Worker inlineWorker;
    return current ? *current : inlineWorker;
}

// Stores the pointer as given; passing nullptr makes worker() return the function-local Worker
// again.
void setWorker(Worker* w) { current = w; }

Worker::~Worker() { stopThread(); }

// Any earlier thread is stopped first, so only one loop runs at a time. The lock passed in is held
// around every job, so code that takes the same lock never overlaps a job.
void Worker::startThread(std::mutex& instrumentLock, PostToUi post) {
    stopThread();
    instrumentLock_ = &instrumentLock;
    post_ = std::move(post);
    stopping_ = false;
    thread_ = std::thread([this] { loop(); });
}

// Queued jobs are dropped and their `done` never runs, so their counts are undone here. A job
// already running finishes, because join waits for it, and its completion is still posted.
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
        // Set before the mutex is released, so waitForJobs never sees an empty queue and an idle
        // worker while a job is still running.
        running_ = true;
        lock.unlock();
        {
            const std::lock_guard<std::mutex> instrument(*instrumentLock_);
            e.job();
            jobEnded();
            // Let go before `done` is handed over: what the two share (a result the job
            // filled in) is then released by whichever thread lets go of `done` last.
            e.job = nullptr;
        }
        // The completion runs wherever post_ takes it. The counts are lowered only in finished,
        // not when the job itself ends.
        post_([this, done = std::move(e.done), key = e.key] { finished(done, key); });
        lock.lock();
        running_ = false;
        changed_.notify_all();
    }
}

// Example: two jobs are queued, so outstanding_ is 2. The first completion brings it to 1 and the
// second to 0, and only then does onIdle_ run.
void Worker::finished(const Work& done, int key) {
    --outstanding_;
    if (key) --pendingOf_[key];
    if (done) done();
    if (outstanding_ == 0 && onIdle_) onIdle_();
}

// Runs inline when there is no thread or the caller is inside runHere: job, jobEnded and done all
// run in the caller, and no count changes. With a nonzero key, an entry still queued under that
// key gets the new job and done, and the old done never runs. A job with that key that is already
// running does not count, so a second entry is queued behind it.
void Worker::run(Work job, Work done, int key) {
    if (!threaded() || here_ > 0) {
        if (job) job();
        jobEnded();
        if (done) done();
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (key) {
            for (Entry& e : queue_)
                if (e.key == key) {
                    e.job = std::move(job);
                    e.done = std::move(done);
                    return;
                }
            ++pendingOf_[key];
        }
        queue_.push_back({std::move(job), std::move(done), key});
        ++outstanding_;
    }
    changed_.notify_all();
}

int Worker::pending(int key) const {
    const auto it = pendingOf_.find(key);
    return it == pendingOf_.end() ? 0 : it->second;
}

// Returns once the queue is empty and no job runs; completions already posted may still be waiting
// to run.
void Worker::waitForJobs() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() && !running_; });
}

// Nested calls run directly, and only the outermost one calls jobEnded. In the threaded case it
// first drains the queue, then holds the instrument lock so that no job can start while fn runs.
void Worker::runHere(const Work& fn) {
    if (!threaded() || here_ > 0) {
        ++here_;
        fn();
        --here_;
        if (here_ == 0) jobEnded();
        return;
    }
    waitForJobs();
    const std::lock_guard<std::mutex> instrument(*instrumentLock_);
    ++here_;
    fn();
    --here_;
    jobEnded();
}

void Worker::jobEnded() {
    ++jobsRun_;
    if (onJobEnd_) onJobEnd_();
}

// Posts only when called on the worker thread; from any other thread fn runs at once.
void Worker::toUi(Work fn) {
    if (threaded() && onWorkerThread())
        post_(std::move(fn));
    else
        fn();
}

}  // namespace uir
