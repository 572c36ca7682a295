// SPDX-License-Identifier: MIT
#include "gui/loop_watch.h"

#include <cstdio>
#include <cstdlib>

namespace klyxqt {

namespace {
constexpr const char* kWatchVariable = "KLYXFS_LOOP_WATCH";
// Kept gaps beyond this many are dropped (a watch left on for days stays small).
constexpr std::size_t kMostGaps = 100000;

// Nanoseconds since the steady clock's epoch, the form the gaps are written in.
std::int64_t ns(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
}  // namespace

LoopWatch::LoopWatch(std::string path) : path_(std::move(path)) {
    // A coarse timer may fire a little off its interval, and with a 1 ms period that slack would
    // show up as gaps.
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kPeriodMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    // Set before the timer starts, so the first tick measures from construction.
    last_ = std::chrono::steady_clock::now();
    timer_.start();
}

void LoopWatch::tick() {
    const auto now = std::chrono::steady_clock::now();
    // Ticks at 10 ms and then 13 ms keep the pair (10 ms, 13 ms), given in ns. A tick 1.5 ms after
    // the last is below kKeptGap and is dropped. Once kMostGaps are held, later gaps are dropped
    // whatever their length.
    if (now - last_ >= kKeptGap && gaps_.size() < kMostGaps) gaps_.push_back({ns(last_), ns(now)});
    last_ = now;
}

LoopWatch::~LoopWatch() {
    timer_.stop();
    std::FILE* f = std::fopen(path_.c_str(), "w");
    // The gaps are lost; only a message on standard error remains.
    if (!f) {
        std::fprintf(stderr, "klyxfs: cannot write the event loop's gaps to %s\n", path_.c_str());
        return;
    }
    for (const Gap& g : gaps_)
        std::fprintf(f, "%lld %lld\n", static_cast<long long>(g.startNs),
                     static_cast<long long>(g.endNs));
    std::fclose(f);
}

std::unique_ptr<LoopWatch> loopWatchFromEnvironment() {
    const char* path = std::getenv(kWatchVariable);
    // An unset or empty variable means no watch.
    if (!path || !*path) return nullptr;
    return std::make_unique<LoopWatch>(path);
}

}  // namespace klyxqt
