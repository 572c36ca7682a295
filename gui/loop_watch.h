// SPDX-License-Identifier: MIT
#pragma once
// How long the Qt event loop goes without running, measured from inside: a precise
// timer that should fire every millisecond, whose late firings are kept with their
// times on the monotonic clock. Switched on by naming a file in KLYXFS_LOOP_WATCH
// (the bench does); the gaps are written there when the program ends, one line
// each: start and end in nanoseconds of the monotonic clock.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QTimer>

namespace klyxqt {

class LoopWatch {
public:
    // Gaps shorter than this are the timer's own jitter and are not kept.
    static constexpr std::chrono::milliseconds kKeptGap{2};
    static constexpr int kPeriodMs = 1;

    explicit LoopWatch(std::string path);
    ~LoopWatch();  // writes the file
    LoopWatch(const LoopWatch&) = delete;
    LoopWatch& operator=(const LoopWatch&) = delete;

private:
    struct Gap {
        std::int64_t startNs, endNs;
    };
    void tick();

    std::string path_;
    QTimer timer_;
    std::chrono::steady_clock::time_point last_;
    std::vector<Gap> gaps_;
};

// The watch KLYXFS_LOOP_WATCH asks for, or nullptr.
std::unique_ptr<LoopWatch> loopWatchFromEnvironment();

}  // namespace klyxqt
