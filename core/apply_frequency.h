// SPDX-License-Identifier: MIT
#pragma once
// Putting a requested output frequency into effect: the PLL words, the band's control
// lines on expanders 0, 4 and 1 (with the FPLX restart where the band needs it), the
// doubler bias voltages, the subdivider and the sync divider. Nothing here shows
// anything: the caller gets back what was applied and shows it.
#include <optional>

#include "core/frequency_plan.h"

struct Instrument;

// FPLX_EN is held low this long before the fast PLL is switched on again.
constexpr double FPLX_RESTART_WAIT_S = 0.05;

// What one frequency application put into the instrument.
struct AppliedFrequency {
    BandPlan plan;
    std::optional<DoublerBias> doubler1;  // bias given to doubler 1 when it is in the path
    std::optional<DoublerBias> doubler2;  // ... doubler 2
    // Subdivider ratio when the subdivider is in the path: lowRangeFactor x the band's
    // subdivisor, the full product (the divider itself took it modulo 256).
    std::optional<int> subdividerRatio;
    int syncDivisor;    // loaded into the sync divider: the operator's, or rounded up
    bool syncRounded;   // the band's granularity did not divide the operator's divisor
    bool rfLineInBand;  // the band's row raises S3V3_5_EN, the line the RF switch drives
    bool rfLine;        // the level S3V3_5_EN was given
};

// Applies the plan of f (GHz) with the operator's sync divisor; no plan: nothing at
// all happens and nothing is returned. With rfOn false the band's own expander 1
// write carries S3V3_5_EN low, so the output never comes on, not even for a moment;
// with rfOn true the line takes the band's level.
std::optional<AppliedFrequency> applyFrequency(Instrument& inst, float f, int syncDivisor,
                                               bool rfOn = true);

// Programs the PLL alone for base frequency w (GHz): VCO output divider, VCO
// register 0, integer and fractional division words.
void setBaseFreq(Instrument& inst, float w);

// Sets the three bias voltages of doubler n (1 or 2) for frequency f and returns
// them; other n: nothing, and no result.
std::optional<DoublerBias> setDoubler(Instrument& inst, int n, float f);
