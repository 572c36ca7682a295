// SPDX-License-Identifier: MIT
// The instrument worker: jobs in order on its own thread holding the instrument's
// lock, completions back on the user-interface thread, the latest of a key wins,
// and the inline form used headless.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

#include "tests/support/ui_thread.h"
#include "model/worker.h"

namespace {

TEST(Worker, InlineRunsJobAndCompletionAtOnce) {
    model::Worker w;
    std::string order;
    w.run([&] { order += "j1"; }, [&] { order += "d1"; });
    w.run([&] { order += "j2"; }, {}, 7);
    EXPECT_EQ(order, "j1d1j2");
    EXPECT_FALSE(w.busy());
    EXPECT_EQ(w.jobsRun(), 2u);
}

class ThreadedWorker : public ::testing::Test {
protected:
    void SetUp() override { w.startThread(instrumentLock, ui.poster()); }
    void TearDown() override { w.stopThread(); }

    std::mutex instrumentLock;
    testsupport::UiThread ui;
    model::Worker w;
};

// Whether another thread could take the lock now.
bool lockFree(std::mutex& m) {
    bool free = false;
    std::thread([&] {
        free = m.try_lock();
        if (free) m.unlock();
    }).join();
    return free;
}

TEST_F(ThreadedWorker, JobsRunInOrderOffThisThreadHoldingTheLock) {
    const std::thread::id here = std::this_thread::get_id();
    std::string jobs, dones;
    bool offThread = true;
    int idle = 0;
    const model::Worker::Subscription following = w.onFinished([&] { ++idle; });
    {
        testsupport::Gate gate(w);
        gate.waitReached();
        EXPECT_FALSE(lockFree(instrumentLock));
        for (const char* name : {"a", "b", "c"})
            w.run(
                [&, name] {
                    offThread = offThread && std::this_thread::get_id() != here;
                    jobs += name;
                },
                [&, name] { dones += name; });
        EXPECT_TRUE(w.busy());
    }
    ui.runUntilIdle(w);
    EXPECT_EQ(jobs, "abc");
    EXPECT_EQ(dones, "abc");  // run here, by the test, in order
    EXPECT_TRUE(offThread);
    EXPECT_TRUE(lockFree(instrumentLock));
    EXPECT_FALSE(w.busy());
    EXPECT_EQ(idle, 4);  // the gate and the three
}

// Every subscriber hears of each finished job, in the order they subscribed, until it
// drops its subscription; one dropped by another's call is not called after it.
TEST_F(ThreadedWorker, EachSubscriberFollowsTheFinishedJobsUntilItLeaves) {
    std::string heard;
    model::Worker::Subscription second;
    model::Worker::Subscription first = w.onFinished([&] {
        heard += "1";
        if (heard.size() > 2) second.reset();  // on the second job, before it is called
    });
    second = w.onFinished([&] { heard += "2"; });
    w.run([] {});
    ui.runUntilIdle(w);
    w.run([] {});
    ui.runUntilIdle(w);
    EXPECT_EQ(heard, "121");
    first.reset();
    w.run([] {});
    ui.runUntilIdle(w);
    EXPECT_EQ(heard, "121");
}

TEST_F(ThreadedWorker, TheLatestOfAKeyReplacesOneNotBegun) {
    testsupport::Gate gate(w);
    std::string applied, shown;
    for (int v = 1; v <= 20; ++v)
        w.run([&, v] { applied += std::to_string(v) + " "; },
              [&, v] { shown += std::to_string(v) + " "; }, 1);
    w.run([&] { applied += "other "; }, {}, 2);
    EXPECT_EQ(w.pending(1), 1);
    gate.open();
    ui.runUntilIdle(w);
    EXPECT_EQ(applied, "20 other ");
    EXPECT_EQ(shown, "20 ");
    EXPECT_EQ(w.pending(1), 0);
    EXPECT_EQ(w.jobsRun(), 3u);  // the gate, the last value, the other key
}

TEST_F(ThreadedWorker, RunHereWaitsForEveryJobAndRunsOnThisThread) {
    std::string order;
    {
        testsupport::Gate gate(w);
        w.run([&] { order += "job "; });
        std::thread opener([&] { gate.open(); });
        w.runHere([&] {
            order += "here ";
            // Inside, work handed over runs at once, in the order written.
            w.run([&] { order += "nested "; }, [&] { order += "shown "; });
            EXPECT_FALSE(lockFree(instrumentLock));
        });
        opener.join();
    }
    EXPECT_EQ(order, "job here nested shown ");
    ui.runUntilIdle(w);
}

}  // namespace
