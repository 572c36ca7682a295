// SPDX-License-Identifier: MIT
#include "remote/scpi_sweep.h"

#include <cmath>
#include <limits>

namespace scpi {

namespace {

// Both ends are inclusive. NaN fails both comparisons, so it is out of range.
bool inRange(double hz, const Limits& l) {
    return hz >= l.minFrequencyHz && hz <= l.maxFrequencyHz;
}

// Both new ends are checked before either is written, so on an error the settings stay as they
// were. Example: center 5e9 with span 2e9 gives 4e9 to 6e9.
Error moveEnds(SweepSettings& s, double center, double span, const Limits& l) {
    const double start = center - span / 2;
    const double stop = center + span / 2;
    if (!inRange(start, l) || !inRange(stop, l)) return Error::DataOutOfRange;
    s.startHz = start;
    s.stopHz = stop;
    return Error::None;
}

}  // namespace

Error setCenter(SweepSettings& s, double hz, const Limits& l) {
    return moveEnds(s, hz, s.spanHz(), l);
}

Error setSpan(SweepSettings& s, double hz, const Limits& l) {
    // A negative span (stop below start) gets a negated new span. With -hz, moveEnds puts start
    // above stop again, so the sweep still runs downward.
    return moveEnds(s, s.centerHz(), s.spanHz() < 0 ? -hz : hz, l);
}

Error setStep(SweepSettings& s, double hz) {
    const double span = std::fabs(s.spanHz());
    // !(hz > 0) rejects zero, negative steps and NaN. A zero span leaves no step to count.
    if (!(hz > 0) || span == 0) return Error::DataOutOfRange;
    // Span 1e9 with step 1e8 gives round(10) + 1 = 11 points. The count must lie within 2 to
    // 10001.
    const double points = std::round(span / hz) + 1;
    if (points < MIN_SWEEP_POINTS || points > MAX_SWEEP_POINTS) return Error::DataOutOfRange;
    s.points = static_cast<int>(points);
    return Error::None;
}

Error makePlan(FrequencyMode mode, const SweepSettings& s, const Limits& l, SweepPlan& plan) {
    // The plan is emptied first. In CW mode it stays empty and the result is None. A failure at
    // the final range check leaves the full list of points in it.
    plan = SweepPlan{};
    if (mode == FrequencyMode::Sweep) {
        const int last = s.points - 1;
        for (int i = 0; i <= last; ++i) {
            // The last point is stopHz itself, so rounding in the step never misses the end. With
            // 3 points from 4e9 to 5e9 the points are 4e9, 4.5e9 and 5e9. The i == last branch
            // also avoids dividing by zero when there is one point.
            plan.hz.push_back(i == last ? s.stopHz : s.startHz + s.spanHz() * i / last);
            plan.dwellS.push_back(s.dwellS);
        }
    } else if (mode == FrequencyMode::List) {
        if (s.listHz.empty()) return Error::SettingsConflict;
        // A single dwell value is used for every frequency in the list.
        if (s.listDwellS.size() != 1 && s.listDwellS.size() != s.listHz.size())
            return Error::SettingsConflict;
        plan.hz = s.listHz;
        for (std::size_t i = 0; i < s.listHz.size(); ++i)
            plan.dwellS.push_back(s.listDwellS.size() == 1 ? s.listDwellS[0] : s.listDwellS[i]);
    }
    for (const double hz : plan.hz)
        if (!inRange(hz, l)) return Error::SettingsConflict;
    return Error::None;
}

double Sweeper::nextDue() const {
    // A point (or another client's setting) still on its way: the host polls again
    // once the target is done.
    if (!running_ || pointOnItsWay_ || target_.busy())
        return std::numeric_limits<double>::infinity();
    return pointStart_ + plan_.dwellS[index_];
}

Error Sweeper::setMode(FrequencyMode m, double now) {
    // Setting the present mode again neither stops nor restarts the pass.
    if (m == mode_) return Error::None;
    mode_ = m;
    running_ = false;
    if (continuous_) return beginPass(now);
    return Error::None;
}

Error Sweeper::setContinuous(bool on, double now) {
    continuous_ = on;
    // Turning continuous off lets the pass under way finish; advance() then does not restart it.
    if (on && !running_) return beginPass(now);
    return Error::None;
}

Error Sweeper::initiate(double now) {
    if (running_) return Error::InitIgnored;
    return beginPass(now);
}

void Sweeper::abort(double now) {
    running_ = false;
    // Any error from building the new pass is dropped here, and the sweeper stays stopped.
    if (continuous_) beginPass(now);
}

void Sweeper::cutShort(Error e) {
    // Only a running sweep is cut short, so a later call while stopped keeps the reason first
    // recorded. Clearing continuous_ keeps advance() from starting a new pass.
    if (!running_) return;
    running_ = false;
    continuous_ = false;
    pointOnItsWay_ = false;
    cutShort_ = e;
}

Error Sweeper::takeCutShort() {
    const Error e = cutShort_;
    cutShort_ = Error::None;
    return e;
}

// Each call does at most one thing, in this order. First it checks for failed transfers, then it
// starts the dwell of a point that has arrived, then it steps on once the dwell is over.
void Sweeper::advance(double now) {
    // A point whose transfers failed on their way did not reach the instrument.
    if (running_ && !target_.busy() && target_.failedTransfers() != failedBefore_) {
        cutShort(Error::HardwareMissing);
        return;
    }
    if (running_ && pointOnItsWay_ && !target_.busy()) {
        pointOnItsWay_ = false;
        pointStart_ = now;
        return;
    }
    if (!running_ || target_.busy() || now < nextDue()) return;
    if (index_ + 1 < plan_.hz.size()) {
        ++index_;
        applyPoint(now);
        return;
    }
    // After the last point's dwell the pass ends. A continuous sweep builds a new plan from the
    // settings as they are now.
    running_ = false;
    if (continuous_) beginPass(now);
}

void Sweeper::reset() {
    // settings() is the target's copy, so this resets the values every client shares.
    settings() = SweepSettings{};
    mode_ = FrequencyMode::Cw;
    continuous_ = false;
    running_ = false;
    pointOnItsWay_ = false;
    cutShort_ = Error::None;
}

Error Sweeper::beginPass(double now) {
    // Every caller arrives with running_ false, so a plan that fails to build leaves the sweeper
    // stopped.
    if (mode_ == FrequencyMode::Cw) return Error::None;
    const Error e = makePlan(mode_, settings(), target_.limits(), plan_);
    if (e != Error::None) return e;
    running_ = true;
    index_ = 0;
    applyPoint(now);
    return Error::None;
}

void Sweeper::applyPoint(double now) {
    // The limits can change during a pass (Extra Range switched off on the panel);
    // a point that no longer fits, or that the instrument cannot take now (it was
    // unplugged), ends the sweep rather than being clamped or skipped.
    const double hz = plan_.hz[index_];
    if (!inRange(hz, target_.limits())) {
        cutShort(Error::SettingsConflict);
        return;
    }
    if (!target_.present()) {
        cutShort(Error::HardwareMissing);
        return;
    }
    // The count is taken before the setting so advance() can tell whether this point's transfers
    // failed.
    failedBefore_ = target_.failedTransfers();
    if (!target_.setFrequency(hz)) {
        cutShort(Error::SettingsConflict);
        return;
    }
    // Each point dwells from the moment it is on the instrument.
    pointOnItsWay_ = target_.busy();
    pointStart_ = now;
}

}  // namespace scpi
