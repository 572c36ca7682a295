// SPDX-License-Identifier: MIT
#include "pll/pll_modes.h"

#include <cstdint>

#include "base/clock.h"
#include "base/instrument_events.h"
#include "chips/ds4520.h"
#include "link/d2xx.h"
#include "chips/instrument.h"
#include "pll/spi_comms.h"

// Start-up register set, in the order it is written. The four register-5 rows
// are VCO subsystem writes: VCO 2 = 2, VCO 3 = 31, VCO 7 = 150, VCO 0 = 0.
// Registers 3 and 4 give the division ratio 40 + 0x500000 / 2^24 = 40.3125.
// The division words are each followed by 10 ms for the loop to settle.
const PllStartupWrite pllStartupTable[PLL_STARTUP_WRITES] = {
    {0x01, 0x2, 0.0},   {0x02, 0x1, 0.0},      {0x06, 0xF4A, 0.0},  {0x09, 0x242850, 0.0},
    {0x05, 0x110, 0.0}, {0x05, 0xF98, 0.0},    {0x05, 0x4B38, 0.0}, {0x05, 0x0, 0.0},
    {0x07, 0x14D, 0.0}, {0x08, 0xC1BEFF, 0.0}, {0x0A, 0x2046, 0.0}, {0x0B, 0xF8061, 0.0},
    {0x0C, 0x0, 0.0},   {0x0F, 0x1, 0.0},      {0x03, 0x28, 0.01},  {0x04, 0x500000, 0.01},
};

namespace {

constexpr double kOpenModeSettle = 0.1;  // after switching the PLL off, and again after on
constexpr double kHmcModeSettle = 0.05;

// All serial pins low, the PLL switched off, then the pins looked at once (unused).
void powerOff(Instrument& inst) {
    spi_set_pins(inst.port, 0, 0, 0);
    usb_output(inst.port, 1);
    DS4520_IO_write(inst, PLL_ENABLE_IOX, PLL_ENABLE_PIN, 0);
    spi_pins_check(inst.port);
}

void modeSelectByte(Instrument& inst, int sen, int sck, int flush) {
    spi_set_pins(inst.port, sen, 0, sck);
    usb_output(inst.port, flush);
}

// Switches the PLL off and on, then raises SEN first (HMC mode) or SCK first
// (open mode); the three select bytes leave together, SDI low throughout.
void selectMode(Instrument& inst, double settle, bool hmcMode) {
    powerOff(inst);
    base::Delay(settle);
    DS4520_IO_write(inst, PLL_ENABLE_IOX, PLL_ENABLE_PIN, 1);
    base::Delay(settle);
    modeSelectByte(inst, hmcMode ? 1 : 0, hmcMode ? 0 : 1, 0);
    modeSelectByte(inst, 1, 1, 0);
    modeSelectByte(inst, 0, 0, 1);
}

}  // namespace

void init_open_mode(Instrument& inst) {
    selectMode(inst, kOpenModeSettle, false);
    init_PLL_1035(inst);
}

void init_HMC_mode(Instrument& inst) {
    selectMode(inst, kHmcModeSettle, true);
    pll_read_HMC(inst);
    pll_read_HMC(inst);
}

void init_PLL_1035(Instrument& inst) {
    if (pll_read(inst, HMC1035_REG_ID) != HMC1035_CHIP_ID)
        base::instrumentEvents().pllNotIdentified();
    for (const auto& w : pllStartupTable) {
        pll_write(inst, w.reg, w.data);
        if (w.waitAfter > 0) base::Delay(w.waitAfter);
    }
}
