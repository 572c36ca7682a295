// SPDX-License-Identifier: MIT
#pragma once
// Frequency sweeps: a step sweep from start to stop in equal steps, or a list of
// frequencies, each point held for its dwell time. Time comes in as "now" in
// seconds on every call (the program's clock, virtual in tests), so nothing here
// waits; the host calls advance() when nextDue() has come.
#include <cstdint>
#include <vector>

#include "remote/scpi_status.h"
#include "remote/scpi_target.h"

namespace scpi {

enum class FrequencyMode { Cw, Sweep, List };

using model::DEFAULT_DWELL_S;
using model::DEFAULT_START_HZ;
using model::DEFAULT_STOP_HZ;
using model::DEFAULT_SWEEP_POINTS;
constexpr int MIN_SWEEP_POINTS = 2;
constexpr int MAX_SWEEP_POINTS = 10001;
constexpr std::size_t MAX_LIST_POINTS = 10001;
// Each point is held at least this long; a frequency change itself can take 50 ms.
constexpr double MIN_DWELL_S = 0.001;
constexpr double MAX_DWELL_S = 1000.0;

// The sweep's parameters are the target's (the instrument model's operator settings).
using SweepSettings = model::SweepSettings;

// Start and stop moved together around a new center (span kept) or to a new span
// (center kept, direction kept); the step sets the number of points for the
// present span. DataOutOfRange leaves the settings as they were.
Error setCenter(SweepSettings& s, double hz, const Limits& l);
Error setSpan(SweepSettings& s, double hz, const Limits& l);
Error setStep(SweepSettings& s, double hz);

struct SweepPlan {
    std::vector<double> hz;
    std::vector<double> dwellS;
};

// The points of one pass; SettingsConflict when the list is empty, its dwell list
// has another length, or a point lies outside the limits.
Error makePlan(FrequencyMode mode, const SweepSettings& s, const Limits& l, SweepPlan& plan);

class Sweeper {
public:
    explicit Sweeper(Target& target) : target_(target) {}

    SweepSettings& settings() { return target_.sweepSettings(); }
    FrequencyMode mode() const { return mode_; }
    bool continuous() const { return continuous_; }
    bool running() const { return running_; }
    // A single pass under way: what *OPC? and *WAI wait for. Continuous sweeping
    // never completes, so it is not waited for.
    bool operationPending() const { return running_ && !continuous_; }
    // When advance() has work to do; infinity while stopped.
    double nextDue() const;

    // A new mode stops the pass under way; with continuous sweeping on, a new one starts.
    Error setMode(FrequencyMode m, double now);
    Error setContinuous(bool on, double now);
    // Starts a pass in sweep or list mode; nothing in CW mode.
    Error initiate(double now);
    // Ends the pass under way; continuous sweeping starts again from the first point.
    void abort(double now);
    // Ends the sweep before its end for reason `e` (continuous sweeping too): the
    // instrument went, or someone other than the client that started it stopped it.
    void cutShort(Error e);
    // Why the last sweep was cut short, once; None when it was not.
    Error takeCutShort();
    // The next point once the present one's dwell is over (one point per call, so
    // each is held at least its dwell), the end of the pass after the last.
    void advance(double now);
    // CW mode, continuous off, default settings, stopped.
    void reset();

private:
    Error beginPass(double now);
    void applyPoint(double now);

    Target& target_;
    FrequencyMode mode_ = FrequencyMode::Cw;
    bool continuous_ = false;
    bool running_ = false;
    SweepPlan plan_;
    std::size_t index_ = 0;
    double pointStart_ = 0.0;
    bool pointOnItsWay_ = false;      // the point's dwell starts when the target is no longer busy
    std::uint64_t failedBefore_ = 0;  // the target's failed transfers when the point set out
    Error cutShort_ = Error::None;
};

}  // namespace scpi
