// SPDX-License-Identifier: MIT
#include "sim/vcd.h"

#include <fstream>
#include <sstream>

namespace sim {

namespace {

// mask is the signal's bit in the pin levels; id is its one-character VCD identifier.
struct Signal {
    const char* name;
    std::uint8_t mask;
    char id;
};

constexpr Signal kSignals[] = {
    {"SCL", 0x01, 'a'}, {"SDA", 0x02, 'b'}, {"SCK", 0x08, 'c'},
    {"SDI", 0x10, 'd'}, {"SDO", 0x20, 'e'}, {"SEN", 0x40, 'f'},
};

// Bits 0x04 and 0x80 are not traced, so a change on only those pins writes no timestamp.
constexpr std::uint8_t kTracedPins = 0x01 | 0x02 | 0x08 | 0x10 | 0x20 | 0x40;

// Writes one value line for each signal whose bit is set in which.
void values(std::ostringstream& out, std::uint8_t levels, std::uint8_t which) {
    for (const Signal& s : kSignals)
        if (which & s.mask) out << ((levels & s.mask) ? '1' : '0') << s.id << '\n';
}

}  // namespace

std::string toVcd(const Trace& trace) {
    std::ostringstream out;
    out << "$timescale 1us $end\n$scope module klyxfs $end\n";
    for (const Signal& s : kSignals) out << "$var wire 1 " << s.id << ' ' << s.name << " $end\n";
    out << "$upscope $end\n$enddefinitions $end\n#0\n";
    values(out, trace.initial, kTracedPins);

    // Changes within one microsecond are written as the levels at its end.
    std::uint8_t written = trace.initial;
    std::uint64_t last = 0;
    for (std::size_t i = 0; i < trace.changes.size(); ++i) {
        const TraceChange& c = trace.changes[i];
        // Only the last change at each microsecond is compared. For example, 0xFE then 0xFF, both
        // at t=5, leave only 0xFF.
        if (i + 1 < trace.changes.size() && trace.changes[i + 1].timeUs == c.timeUs) continue;
        // Compared with the levels last written, not the previous change, so a pulse that starts
        // and ends within one microsecond leaves no trace.
        const std::uint8_t diff = static_cast<std::uint8_t>((c.levels ^ written) & kTracedPins);
        if (!diff) continue;
        out << '#' << c.timeUs << '\n';
        values(out, c.levels, diff);
        written = c.levels;
        last = c.timeUs;
    }
    // One past the later of endUs and the last written change, so the final values have a
    // duration. For example, endUs 40 with a last change at 42 gives #43.
    const std::uint64_t end = trace.endUs > last ? trace.endUs : last;
    out << '#' << end + 1 << '\n';
    return out.str();
}

bool writeVcd(const Trace& trace, const std::string& path) {
    std::ofstream f(path, std::ios::binary);
    if (!f) return false;
    f << toVcd(trace);
    return static_cast<bool>(f.flush());
}

}  // namespace sim
