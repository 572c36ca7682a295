#pragma once
// The transfer latency a person or a script asks the preloaded stand-in for:
// KLYXFS_USBEMU_LATENCY_US, whole microseconds per USB transfer.
#include <cstdint>
#include <cstdio>

namespace usbemu {

constexpr const char* kLatencyVariable = "KLYXFS_USBEMU_LATENCY_US";
// A full-speed FTDI chip's round trip as a program meets it, when nothing is asked for.
constexpr std::uint32_t kPreloadedLatencyUs = 1000;
// Longer than any real link; a value above it is taken for a mistake.
constexpr std::uint32_t kMaxLatencyUs = 1000000;

// text as a latency: decimal digits only, 0..kMaxLatencyUs. False otherwise.
bool parseLatencyUs(const char* text, std::uint32_t* us);

// The latency the variable sets, or fallback when it is unset. A value that is not
// a latency is ignored: the fallback is used and a warning naming the variable and
// the value goes to warnings.
std::uint32_t latencyFromEnvironment(std::uint32_t fallback, std::FILE* warnings = stderr);

}  // namespace usbemu
