// SPDX-License-Identifier: MIT
#pragma once
// The simulated port's trace of pin levels, directions and waits, and its export as a
// Value Change Dump (1 us timescale) that sigrok-cli and PulseView read.
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct TraceChange {
    std::uint64_t timeUs;
    std::uint8_t levels;         // all eight resolved pin levels after the change
    std::uint8_t direction = 0;  // the port's direction mask then (1 = output)
};

struct TraceWait {
    std::uint64_t timeUs;  // when the wait began
    std::uint64_t durationUs;
};

struct Trace {
    std::uint8_t initial = 0xFF;        // levels when the trace started (time 0)
    std::uint8_t initialDirection = 0;  // direction mask then
    std::vector<TraceChange> changes;
    std::vector<TraceWait> waits;
    std::uint64_t endUs = 0;  // time of the last port operation
};

// The VCD text: signals SCL SDA SCK SDI SDO SEN, every initial value at #0,
// a final timestamp after the last change, ending with a newline.
std::string toVcd(const Trace& trace);
// Writes toVcd(trace) to a file; false when the file cannot be written.
bool writeVcd(const Trace& trace, const std::string& path);

}  // namespace sim
