#include "pll/pll_modes.h"

#include <cstdint>
#include <cstdio>

#include "base/clock.h"
#include "chips/ds4520.h"
#include "link/d2xx.h"
#include "link/lowlevel.h"
#include "pll/spi_comms.h"

// Start-up register set, in the order it is written. The four register-5 rows
// are VCO subsystem writes: VCO 2 = 2, VCO 3 = 31, VCO 7 = 150, VCO 0 = 0.
// Registers 3 and 4 give the division ratio 40 + 0x500000 / 2^24 = 40.3125.
// The division words are each followed by 10 ms for the loop to settle.
const PllStartupWrite pllStartupTable[PLL_STARTUP_WRITES] = {
    {0x01, 0x2, 0.0},      {0x02, 0x1, 0.0},     {0x06, 0xF4A, 0.0},  {0x09, 0x242850, 0.0},
    {0x05, 0x110, 0.0},    {0x05, 0xF98, 0.0},   {0x05, 0x4B38, 0.0}, {0x05, 0x0, 0.0},
    {0x07, 0x14D, 0.0},    {0x08, 0xC1BEFF, 0.0}, {0x0A, 0x2046, 0.0}, {0x0B, 0xF8061, 0.0},
    {0x0C, 0x0, 0.0},      {0x0F, 0x1, 0.0},     {0x03, 0x28, 0.01},  {0x04, 0x500000, 0.01},
};

namespace {

constexpr double kOpenModeSettle = 0.1;  // after switching the PLL off, and again after on
constexpr double kHmcModeSettle = 0.05;

// All serial pins low, the PLL switched off, then the pins sampled once.
void powerOff() {
    spi_set_pins(0, 0, 0);
    usb_output(1);
    DS4520_IO_write(PLL_ENABLE_IOX, PLL_ENABLE_PIN, 0);
    if (lowlevel.ftHandle != FT_HANDLE_NONE) {
        spi_mask_step();
        std::uint8_t pins = 0;
        FT_GetBitMode(lowlevel.ftHandle, &pins);
    }
}

void modeSelectByte(int sen, int sck, int flush) {
    spi_set_pins(sen, 0, sck);
    usb_output(flush);
}

// Switches the PLL off and on, then raises SEN first (HMC mode) or SCK first
// (open mode); the three select bytes leave together, SDI low throughout.
void selectMode(double settle, bool hmcMode) {
    powerOff();
    base::Delay(settle);
    DS4520_IO_write(PLL_ENABLE_IOX, PLL_ENABLE_PIN, 1);
    base::Delay(settle);
    modeSelectByte(hmcMode ? 1 : 0, hmcMode ? 0 : 1, 0);
    modeSelectByte(1, 1, 0);
    modeSelectByte(0, 0, 1);
}

}  // namespace

void init_open_mode() {
    selectMode(kOpenModeSettle, false);
    init_PLL_1035();
}

void init_HMC_mode() {
    selectMode(kHmcModeSettle, true);
    pll_read_HMC();
    pll_read_HMC();
}

void init_PLL_1035() {
    if (pll_read(HMC1035_REG_ID) != HMC1035_CHIP_ID)
        std::printf("Error reading HMC1035.  Please restart program or hardware.\n");
    for (const auto& w : pllStartupTable) {
        pll_write(w.reg, w.data);
        if (w.waitAfter > 0) base::Delay(w.waitAfter);
    }
}
