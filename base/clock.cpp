// SPDX-License-Identifier: MIT
#include "base/clock.h"

#include <chrono>
#include <thread>

namespace base {

// Seconds from the steady clock, so the reading never jumps back when the wall clock is set; only
// differences between readings mean anything.
double RealClock::now() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void RealClock::wait(double seconds) {
    // A zero or negative wait returns at once without sleeping.
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The source is not read: moving any clock in resets this one to time 0 with no waits, under its
// own lock.
VirtualClock& VirtualClock::operator=(VirtualClock&&) noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    t_ = 0.0;
    waits_.clear();
    return *this;
}

double VirtualClock::now() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return t_;
}

void VirtualClock::wait(double seconds) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Every wait is recorded, even a zero or negative one, but only a positive one moves time:
    // wait(-1) logs -1 and leaves t_ as it was.
    waits_.push_back(seconds);
    if (seconds > 0) t_ += seconds;
}

// Moves time like a wait but leaves no record in waits_.
void VirtualClock::advance(double seconds) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (seconds > 0) t_ += seconds;
}

std::vector<double> VirtualClock::waits() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    // A copy taken under the lock, so a test can read it while the worker goes on waiting.
    return waits_;
}

void VirtualClock::clearWaits() {
    const std::lock_guard<std::mutex> lock(mutex_);
    waits_.clear();
}

namespace {
RealClock realClock;
// The clock passed to setClock is only pointed to, not owned, so it must stay alive while
// installed.
Clock* current = &realClock;
}  // namespace

Clock& clock() { return *current; }
void setClock(Clock* c) { current = c ? c : &realClock; }
// Each call looks up current again, so a clock set later takes effect at the next call.
void Delay(double seconds) { current->wait(seconds); }
double SecondsTimer() { return current->now(); }

}  // namespace base
