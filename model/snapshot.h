// SPDX-License-Identifier: MIT
#pragma once
// What the instrument holds, as a finished job left it. Jobs on the instrument worker
// write the applied record and the drivers' records; after each job the worker takes
// one immutable snapshot of both, and every other thread reads snapshots only, never
// the records themselves. A query of the instrument's state answers from the snapshot
// taken after the last job handed over before it, so that clients see the settings in
// the order they arrived.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "chips/ds4520.h"

struct Instrument;

namespace model {

// What the jobs applied that the drivers' records do not keep. Written by jobs only.
struct AppliedRecord {
    std::optional<float> frequencyGHz;  // the output frequency as the core applied it
    float prescalar = 0.0f;             // output over base frequency of that band
    std::optional<float> amplitudeMv;   // the amplitude setting given to the potentiometer
    std::optional<double> altOutMHz;    // the alternate output drives the PLL at this
};

// The default instrument's record; only jobs (holding the instrument) touch it.
AppliedRecord& appliedRecord();
// Back to nothing applied (tests, a fresh instrument).
void resetAppliedRecord();

struct Snapshot {
    std::uint64_t job = 0;  // the last job that had run when it was taken
    AppliedRecord applied;
    std::array<std::uint32_t, DS4520_COUNT> outputs{};   // expanders' wanted levels, pins 0..8
    std::array<Ds4520Expander, DS4520_COUNT> expanders{};  // the driver's records as left

    // The RF enable line S3V3_5_EN as last written.
    bool rfLine() const;
    // The count the sync divider holds (its byte 0 counts 256); none before it was loaded.
    std::optional<int> syncDivisor() const;
};

using SnapshotPtr = std::shared_ptr<const Snapshot>;

// Before any job: no level known to have been sent.
SnapshotPtr nothingKnown();

// Taken where the instrument may be read: on the worker, holding its lock.
SnapshotPtr takeSnapshot(const Instrument& inst, std::uint64_t job);

// The frequency `ghz` (single precision, as the core applies it) in hertz, as the
// shortest decimal that gives the same single-precision value: 11.4 GHz, not the
// 11.3999996 GHz of its binary value, nor a slide's drift.
double frequencyHz(float ghz);

}  // namespace model
