// SPDX-License-Identifier: MIT
#include "model/snapshot.h"

#include <charconv>
#include <cstdlib>
#include <string>

#include "chips/instrument.h"
#include "core/frequency_plan.h"
#include "core/sync_divisor.h"

namespace model {

namespace {

constexpr double HZ_PER_GHZ = 1e9;
constexpr int RF_ENABLE_PIN = Iox1::S3V3_5_EN;

}  // namespace

AppliedRecord& appliedRecord() {
    static AppliedRecord record;
    return record;
}

void resetAppliedRecord() { appliedRecord() = AppliedRecord{}; }

// The level read is the wanted level of the supplies expander, not a reading from the hardware.
bool Snapshot::rfLine() const { return pinLevel(outputs[IOX_SUPPLIES], RF_ENABLE_PIN) != 0; }

std::optional<int> Snapshot::syncDivisor() const {
    const Ds4520Expander& x = expanders[IOX_SYNC_DIVIDER];
    if (!x.byteKnown) return std::nullopt;
    // Only the low byte of what was sent encodes the count.
    return syncDivisorOfByte(x.sent & IOX_LOW_BYTE);
}

SnapshotPtr nothingKnown() {
    auto s = std::make_shared<Snapshot>();
    // Every expander is marked unknown, so syncDivisor() gives nothing; the outputs stay zero.
    s->expanders.fill(DS4520_UNKNOWN);
    return s;
}

SnapshotPtr takeSnapshot(const Instrument& inst, std::uint64_t job) {
    auto s = std::make_shared<Snapshot>();
    s->job = job;
    s->applied = appliedRecord();
    for (std::size_t i = 0; i < s->outputs.size(); ++i) {
        s->outputs[i] = inst.ds4520.iox[i].wanted;
        s->expanders[i] = inst.ds4520.iox[i];
    }
    return s;
}

double frequencyHz(float ghz) {
    char text[32];
    // to_chars without a format gives the shortest text that reads back to the same float, and one
    // byte is kept for the terminator. For example, 11.4f becomes "11.4", which strtod parses as
    // the double 11.4, giving 11.4e9 Hz.
    const auto r = std::to_chars(text, text + sizeof text - 1, ghz);
    *r.ptr = '\0';
    return std::strtod(text, nullptr) * HZ_PER_GHZ;
}

}  // namespace model
