// SPDX-License-Identifier: MIT
#include "core/bring_up.h"

#include "chips/ds4520.h"
#include "core/frequency_plan.h"
#include "core/default_instrument.h"

namespace {
// Expanders in configuration order: band lines and supplies first, bytes last.
constexpr std::uint8_t kInitOrder[] = {IOX_BAND_LINES, IOX_SUPPLIES, IOX_PATH_ENABLES,
                                       IOX_SUBDIVIDER, IOX_SYNC_DIVIDER};
}  // namespace

void ConfigureHardware(bool rfOn) {
    const unsigned iox1Start = rfOn ? IOX1_START : IOX1_START & ~(1u << Iox1::S3V3_5_EN);
    defaultInstrument().ds4520.ioxCacheEnable = 1;
    for (std::uint8_t iox : kInitOrder) DS4520_init(defaultInstrument(), iox);

    // Whole words: pin 8 is low in each.
    defaultInstrument().ds4520.ioxOutReg[IOX_BAND_LINES] = IOX0_START;
    defaultInstrument().ds4520.ioxOutReg[IOX_SUPPLIES] = iox1Start;
    defaultInstrument().ds4520.ioxOutReg[IOX_PATH_ENABLES] = IOX4_START;
    DS4520_IOX_wr_multibit(defaultInstrument(), IOX_BAND_LINES, IOX_ALL_PINS, IOX0_START);
    DS4520_IO_write(defaultInstrument(), IOX_BAND_LINES, 8, 0);
    DS4520_IOX_wr_multibit(defaultInstrument(), IOX_SUPPLIES, IOX_ALL_PINS, iox1Start);
    DS4520_IOX_wr_multibit(defaultInstrument(), IOX_PATH_ENABLES, IOX_ALL_PINS, IOX4_START);
    DS4520_IO_write(defaultInstrument(), IOX_PATH_ENABLES, 8, 0);
}
