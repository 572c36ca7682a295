// SPDX-License-Identifier: MIT
#pragma once
// The one clock every wait and time reading of the program goes through:
// the real clock in the program, a virtual one in tests and the simulator demo.
#include <mutex>
#include <vector>

namespace base {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since an arbitrary origin.
    virtual double now() const = 0;
    // Block for the given seconds (a virtual clock only moves forward).
    virtual void wait(double seconds) = 0;
};

class RealClock final : public Clock {
public:
    double now() const override;
    void wait(double seconds) override;
};

// Test clock: waits return at once, move time forward and are recorded. The
// instrument worker waits on it while the user-interface thread reads it, so it
// takes a lock.
class VirtualClock final : public Clock {
public:
    VirtualClock() = default;
    VirtualClock(const VirtualClock&) = delete;
    // Back to the start: time 0, no waits.
    VirtualClock& operator=(VirtualClock&&) noexcept;

    double now() const override;
    void wait(double seconds) override;
    void advance(double seconds);
    std::vector<double> waits() const;
    void clearWaits();

private:
    mutable std::mutex mutex_;
    double t_ = 0.0;
    std::vector<double> waits_;
};

// The clock in use. setClock(nullptr) goes back to the real clock.
Clock& clock();
void setClock(Clock* c);

// Blocking delay in seconds, through clock().
void Delay(double seconds);
// Seconds timer, through clock().
double SecondsTimer();

}  // namespace base
