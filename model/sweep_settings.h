// SPDX-License-Identifier: MIT
#pragma once
// The parameters of a frequency sweep as the operator's settings keep them: a step
// sweep from start to stop in equal steps, or a list of frequencies, each point held
// for its dwell time. Frequencies in hertz, times in seconds. Whoever runs a sweep
// (the SCPI engine's sweeper) reads them here; the limits they are checked against
// belong to whoever sets them.
#include <cmath>
#include <vector>

namespace model {

constexpr double DEFAULT_START_HZ = 4e9;
constexpr double DEFAULT_STOP_HZ = 32e9;
constexpr int DEFAULT_SWEEP_POINTS = 11;
constexpr double DEFAULT_DWELL_S = 0.01;

struct SweepSettings {
    double startHz = DEFAULT_START_HZ;
    double stopHz = DEFAULT_STOP_HZ;
    int points = DEFAULT_SWEEP_POINTS;  // 2 or more
    double dwellS = DEFAULT_DWELL_S;
    std::vector<double> listHz;
    // One dwell for every list point, or one per point.
    std::vector<double> listDwellS{DEFAULT_DWELL_S};

    double centerHz() const { return (startHz + stopHz) / 2; }
    double spanHz() const { return stopHz - startHz; }
    double stepHz() const { return std::fabs(spanHz()) / (points - 1); }
};

}  // namespace model
