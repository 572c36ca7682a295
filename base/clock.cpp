// SPDX-License-Identifier: MIT
#include "base/clock.h"

#include <chrono>
#include <thread>

namespace base {

double RealClock::now() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void RealClock::wait(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void VirtualClock::wait(double seconds) {
    waits_.push_back(seconds);
    advance(seconds);
}

namespace {
RealClock realClock;
Clock* current = &realClock;
}  // namespace

Clock& clock() { return *current; }
void setClock(Clock* c) { current = c ? c : &realClock; }
void Delay(double seconds) { current->wait(seconds); }
double SecondsTimer() { return current->now(); }

}  // namespace base
