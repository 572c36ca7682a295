// SPDX-License-Identifier: MIT
#include "core/bring_up.h"

#include "chips/ds4520.h"
#include "chips/instrument.h"
#include "core/frequency_plan.h"

namespace {
// Expanders in configuration order: band lines and supplies first, bytes last.
constexpr std::uint8_t kInitOrder[] = {IOX_BAND_LINES, IOX_SUPPLIES, IOX_PATH_ENABLES,
                                       IOX_SUBDIVIDER, IOX_SYNC_DIVIDER};
std::uint8_t lowByte(unsigned word) { return static_cast<std::uint8_t>(word & IOX_LOW_BYTE); }
}  // namespace

void ConfigureHardware(Instrument& inst, bool rfOn) {
    // With rfOn false, the S3V3_5_EN bit (pin 2) is cleared: IOX1_START 0x0C becomes 0x08, so
    // FPLX_EN stays high.
    const unsigned iox1Start = rfOn ? IOX1_START : IOX1_START & ~(1u << Iox1::S3V3_5_EN);
    // The cache is on before the expanders are configured and written, so every write below goes
    // through it.
    inst.ds4520.ioxCacheEnable = 1;
    for (std::uint8_t iox : kInitOrder) DS4520_init(inst, iox);

    // Whole words: pin 8 is low in each.
    ds4520_stage_pins(inst, IOX_BAND_LINES, IOX0_START);
    // The full words are staged first, so the cached image holds all nine pins. Then each low byte
    // goes out in one write, and pin 8 is written low on its own for expanders 0 and 4.
    ds4520_stage_pins(inst, IOX_SUPPLIES, iox1Start);
    ds4520_stage_pins(inst, IOX_PATH_ENABLES, IOX4_START);
    DS4520_IOX_wr_multibit(inst, IOX_BAND_LINES, lowByte(IOX0_START));
    DS4520_IO_write(inst, IOX_BAND_LINES, DS4520_PIN8, 0);
    DS4520_IOX_wr_multibit(inst, IOX_SUPPLIES, lowByte(iox1Start));
    DS4520_IOX_wr_multibit(inst, IOX_PATH_ENABLES, lowByte(IOX4_START));
    DS4520_IO_write(inst, IOX_PATH_ENABLES, DS4520_PIN8, 0);
}
