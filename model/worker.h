// SPDX-License-Identifier: MIT
#pragma once
// The one place instrument I/O runs. A panel callback, a timer or a remote command
// hands the worker a job (the I/O) and what to show when it is done; the job runs on
// the worker's own thread, holding the instrument's lock, and `done` comes back to
// the user-interface thread, so that the window and the remote clients never wait
// for a USB round trip. Without a thread (tests, the exported library, start-up)
// the same calls run the job and `done` at once on the caller's thread.
//
// Every call except the job itself is made on the user-interface thread.
#include <condition_variable>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "model/snapshot.h"

namespace model {

class Worker {
public:
    using Work = std::function<void()>;
    // Hands `fn` to the user-interface thread to run there after what it was handed before.
    using PostToUi = std::function<void(Work)>;

    Worker() = default;
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // From here on jobs run on a thread of the worker's own, each holding `instrumentLock`.
    void startThread(std::mutex& instrumentLock, PostToUi post);
    // Lets the job under way end, drops the ones not begun, and ends the thread: jobs
    // run at once again. Completions already handed over still arrive.
    void stopThread();
    bool threaded() const { return thread_.joinable(); }

    // Runs `job` on the instrument, then `done` on the user-interface thread. With a
    // key other than 0, when the last job handed over is of that key and not yet begun,
    // it is replaced by this one (its `done` dropped): of a slider dragged over twenty
    // values while the instrument is busy, the latest is applied, not each in turn. A
    // job whose state someone keeps (keepState) is never replaced. Returns the job's
    // number: jobs are numbered in the order handed over, and run in that order.
    std::uint64_t run(Work job, Work done = {}, int key = 0);

    // The instrument's state after each job: taken on the worker once the job has run
    // and handed over with its completion.
    // The number of the last job handed over, and of the last whose completion has run.
    std::uint64_t lastHandedOver() const { return handedOver_; }
    std::uint64_t lastFinished() const { return finished_; }
    // The state as the last finished job left it (null before any job).
    model::SnapshotPtr latestState() const { return latest_; }
    // Keeps the state that job `n` leaves (n not above lastHandedOver()) until
    // releaseState(n): no later job replaces it, and stateAfter(n) gives it once job n
    // has finished. Kept as often as asked, released as often.
    void keepState(std::uint64_t n);
    void releaseState(std::uint64_t n);
    // The state job n left, once it has finished; null before.
    model::SnapshotPtr stateAfter(std::uint64_t n) const;
    // Work handed over whose `done` has not run yet (of one key).
    bool busy() const { return outstanding_ > 0; }
    // The instrument as the user-interface thread may show it: the state the last
    // finished job published. Where the caller is the worker itself (no thread, inside
    // runHere, or a job), the instrument is read as it is now. Never null.
    model::SnapshotPtr shownState() const;
    int pending(int key) const;
    // Runs fn on the calling (user-interface) thread once every job handed over has
    // ended, holding the instrument's lock: for the few actions that need the
    // instrument's answer before they return. While it runs, run() works at once.
    void runHere(const Work& fn);
    // Whoever follows the instrument's state (a remote-control host, the web panel's
    // feed) subscribes: fn runs on the user-interface thread after each job's `done`
    // (the state it left is then there for the queries that wait for it), the
    // subscribers in the order they came, until the Subscription is dropped.
    class Subscription {
    public:
        Subscription() = default;
        ~Subscription() { reset(); }
        Subscription(Subscription&& o) noexcept;
        Subscription& operator=(Subscription&& o) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        void reset();

    private:
        friend class Worker;
        Subscription(Worker* w, int id) : worker_(w), id_(id) {}
        Worker* worker_ = nullptr;
        int id_ = 0;
    };
    [[nodiscard]] Subscription onFinished(Work fn);
    // From a job: hands fn to the user-interface thread (runs it at once without a thread).
    void toUi(Work fn);
    // True on the worker's thread.
    bool onWorkerThread() const { return std::this_thread::get_id() == thread_.get_id(); }
    // Called on the worker's side at the end of every job (and of every runHere),
    // holding the instrument: where what a job left queued for the port goes out.
    void onJobEnd(Work fn) { onJobEnd_ = std::move(fn); }
    // Jobs and runHere calls ended since the worker was made (tests).
    std::uint64_t jobsRun() const { return jobsRun_; }

private:
    struct Entry {
        Work job, done;
        int key = 0;
        std::uint64_t number = 0;
    };
    void loop();
    void finished(const Work& done, int key, std::uint64_t number, model::SnapshotPtr state);
    // Holding the instrument, after job `number`.
    static model::SnapshotPtr takeState(std::uint64_t number);
    void published(std::uint64_t number, model::SnapshotPtr state);
    void endHere();
    // The one place a job ends.
    void jobEnded();
    // Blocks until no job is queued or running.
    void waitForJobs();

    std::mutex* instrumentLock_ = nullptr;
    PostToUi post_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Entry> queue_;
    bool running_ = false;  // a job is under way
    bool stopping_ = false;
    int outstanding_ = 0;           // user-interface thread only
    std::map<int, int> pendingOf_;  // key -> outstanding, user-interface thread only
    int here_ = 0;                  // runHere calls under way
    std::atomic<std::uint64_t> jobsRun_{0};
    std::map<int, Work> finishedSubscribers_;  // user-interface thread only
    int lastSubscriber_ = 0;
    Work onJobEnd_;
    // User-interface thread only.
    std::uint64_t handedOver_ = 0;
    std::uint64_t finished_ = 0;
    model::SnapshotPtr latest_;
    struct Kept {
        int holders = 0;
        model::SnapshotPtr state;
    };
    std::map<std::uint64_t, Kept> kept_;
};

// The worker the panels use; the built-in one runs everything at once.
Worker& worker();
// nullptr goes back to the built-in one. The worker is not owned.
void setWorker(Worker* w);

}  // namespace model
