// SPDX-License-Identifier: MIT
#include "core/sync_divisor.h"

#include "chips/ds4520.h"
#include "core/frequency_plan.h"

namespace {

// Both dividers take one byte on pins 0..7 of their expander; 256 goes out as 0.
void loadDividerByte(Instrument& inst, int iox, int n) {
    DS4520_IOX_wr_multibit(inst, static_cast<std::uint8_t>(iox),
                           static_cast<std::uint8_t>(static_cast<unsigned>(n) & IOX_LOW_BYTE));
}

}  // namespace

void setSyncDivisor(Instrument& inst, int n) { loadDividerByte(inst, IOX_SYNC_DIVIDER, n); }

int syncDivisorOfByte(unsigned byte) {
    return byte == 0 ? SYNC_DIVISOR_MAX : static_cast<int>(byte);
}

void setSubdivisorSDVX(Instrument& inst, int n) { loadDividerByte(inst, IOX_SUBDIVIDER, n); }

SyncDivisorLoad syncDivisorFor(int s, int g) {
    const int r = roundSyncDivisor(s, g);
    return {r, r != s};
}
