// SPDX-License-Identifier: MIT
#include "core/readback.h"

#include "base/field.h"
#include "chips/ds4520.h"
#include "chips/instrument.h"
#include "chips/mcp4561.h"
#include "chips/mcp4728.h"
#include "pll/spi_comms.h"

namespace {

// One burst from F0 takes pull-ups, I/O control and configuration; a second the pin levels.
constexpr int IOX_SETUP_REGS = DS4520_REG_CONFIG - DS4520_REG_PULLUP_LO + 1;
// The second burst reads the two pin-level registers, low then high, which do not follow on from
// the configuration register.
constexpr int IOX_STATUS_REGS = 2;
// Pins 0..7 are the first register of a pair, pin 8 bit 0 of the second.
constexpr std::uint32_t REG_PIN8 = 0x01;

// Channel ch's code starts at byte ch * 6 of the chip's read, so channel 2 starts at byte 12.
constexpr int DAC_BYTES_PER_CHANNEL = 6;  // DAC register, then its EEPROM copy

// Builds a nine-bit word from a register pair: the whole low register gives pins 0..7 and only bit
// 0 of the high one gives pin 8, so 0xFF and 0x01 give 0x1FF.
int nineBits(int low, int high) {
    return static_cast<int>(base::fieldPrep<IOX_LOW_BYTE>(low) |
                            base::fieldPrep<IOX_PIN8>(base::fieldGet<REG_PIN8>(high)));
}

// Index into the setup burst, which starts at the low pull-up register: that register is 0 and the
// configuration register is IOX_SETUP_REGS - 1.
int at(std::uint8_t reg) { return reg - DS4520_REG_PULLUP_LO; }

ExpanderReadback readExpander(Instrument& inst, std::uint8_t iox) {
    int setup[IOX_SETUP_REGS];
    int status[IOX_STATUS_REGS];
    ds4520_read(inst, iox, DS4520_REG_PULLUP_LO, setup, IOX_SETUP_REGS);
    ds4520_read(inst, iox, DS4520_REG_STATUS_LO, status, IOX_STATUS_REGS);
    ExpanderReadback x;
    x.pullups = nineBits(setup[at(DS4520_REG_PULLUP_LO)], setup[at(DS4520_REG_PULLUP_HI)]);
    x.ioControl = nineBits(setup[at(DS4520_REG_IOCTL_LO)], setup[at(DS4520_REG_IOCTL_HI)]);
    x.config = setup[at(DS4520_REG_CONFIG)];
    x.levels = nineBits(status[0], status[1]);
    return x;
}

}  // namespace

// With BringUpCheck only PLL registers 0 up to the identity register are read; the others, the DAC
// codes and the wipers stay 0.
InstrumentReadback readInstrument(Instrument& inst, ReadbackScope scope) {
    InstrumentReadback rb;
    const bool everything = scope == ReadbackScope::Everything;
    for (int r = 0; r < (everything ? PLL_READBACK_REGS : HMC1035_REG_ID + 1); ++r)
        rb.pll[r] = pll_read(inst, r);
    for (std::uint8_t iox = 0; iox < DS4520_COUNT; ++iox) rb.iox[iox] = readExpander(inst, iox);
    if (!everything) return rb;

    // Chip 1, channel 2 lands at position 6.
    for (std::uint8_t chip = 0; chip < DAC_CHIPS; ++chip) {
        int bytes[MCP4728_READ_BYTES];
        mcp4728_read(inst, chip, bytes, false);
        for (int ch = 0; ch < DAC_CHANNELS; ++ch)
            rb.dacCodes[chip * DAC_CHANNELS + ch] =
                mcp4728_code(&bytes[ch * DAC_BYTES_PER_CHANNEL]);
    }
    // The unfitted potentiometer 2 is never read and keeps 0.
    for (int index : FITTED_POTS)
        rb.potWipers[index] = mcp4561_read_word(inst, index, MCP4561_WIPER0);
    return rb;
}

int adoptInstrumentState(Instrument& inst, const InstrumentReadback& rb) {
    // Only the nine I/O control bits are handed to the driver.
    for (int iox = 0; iox < DS4520_COUNT; ++iox) {
        // The chip holds what was read: nothing is unknown.
        ds4520_adopt(inst, static_cast<std::uint8_t>(iox),
                     static_cast<std::uint32_t>(rb.iox[iox].ioControl & IOX_WORD_MASK));
    }
    // Set only after every record is adopted, to match the state the bring-up leaves.
    inst.ds4520.ioxCacheEnable = 1;
    // Taken from the same read-back, so no further bus traffic is needed.
    return syncDivisorInUse(rb);
}
