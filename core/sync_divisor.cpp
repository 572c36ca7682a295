#include "core/sync_divisor.h"

#include "chips/ds4520.h"
#include "core/frequency_plan.h"

namespace {
constexpr std::uint32_t BYTE_MASK = 0xFF;  // 256 goes out as 0
}  // namespace

void setSyncDivisor(int n) {
    DS4520_IOX_wr_multibit(IOX_SYNC_DIVIDER, IOX_ALL_PINS, static_cast<std::uint32_t>(n) & BYTE_MASK);
}

void setSubdivisorSDVX(int n) {
    DS4520_IOX_wr_multibit(IOX_SUBDIVIDER, IOX_ALL_PINS, static_cast<std::uint32_t>(n) & BYTE_MASK);
}
