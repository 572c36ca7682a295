/*
 * Reads the per-transfer latency from the environment. parseLatencyUs accepts only a non-empty run
 * of decimal digits up to kMaxLatencyUs. latencyFromEnvironment falls back, with a warning, when
 * the variable holds anything else.
 */
#include "usbemu/latency_setting.h"

#include <cstdlib>

namespace usbemu {

namespace {
constexpr std::uint32_t kDecimalBase = 10;
}  // namespace

bool parseLatencyUs(const char* text, std::uint32_t* us) {
    if (!text || !*text) return false;
    std::uint64_t v = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        v = v * kDecimalBase + static_cast<std::uint64_t>(*c - '0');
        // Checked after each digit so v never runs away; e.g. "1000001" fails at its seventh
        // digit, 1000000 being the largest accepted.
        if (v > kMaxLatencyUs) return false;
    }
    *us = static_cast<std::uint32_t>(v);
    return true;
}

std::uint32_t latencyFromEnvironment(std::uint32_t fallback, std::FILE* warnings) {
    const char* text = std::getenv(kLatencyVariable);
    if (!text) return fallback;
    std::uint32_t us = 0;
    if (parseLatencyUs(text, &us)) return us;
    if (warnings)
        std::fprintf(warnings,
                     "usbemu: %s=\"%s\" is not a whole number of microseconds from 0 to %u; "
                     "using %u\n",
                     kLatencyVariable, text, static_cast<unsigned>(kMaxLatencyUs),
                     static_cast<unsigned>(fallback));
    return fallback;
}

}  // namespace usbemu
