// SPDX-License-Identifier: MIT
#include "chips/mcp4561.h"

#include "base/clock.h"
#include "base/field.h"
#include "base/instrument_events.h"
#include "chips/i2c_frame.h"
#include "chips/instrument.h"
#include "link/i2c_comms.h"

namespace {

// The dump reads in this order, so potentiometer 1's pass comes after the first pattern write and
// reads that pattern back.
constexpr int kDumped[MCP4561_DUMPED] = {0, 1, 3};
constexpr int kPatternPot = 1;  // 0x5A
// Nine-bit words the dump stores in the data EEPROM, addresses 6..15.
constexpr int kEepromPattern[] = {0x155, 0x0AA, 0x133, 0x0CC, 0x10F,
                                  0x0F0, 0x000, 0x1FF, 0x123, 0x045};

}  // namespace

std::uint8_t mcp4561_address(int index) {
    // The index goes into the bits of MCP4561_INDEX_MASK: index 1 gives 0x58 | 0x02 = 0x5A, and
    // index 3 gives 0x5E.
    return static_cast<std::uint8_t>(MCP4561_ADDR_BASE |
                                     base::fieldPrep<MCP4561_INDEX_MASK>(index));
}

int mcp4561_code_for(float volts) {
    const float s = static_cast<float>(static_cast<double>(volts) - 0.1);
    // Example: 3.0 V gives s = 2.9, then 2.9 / 1.204 - 2 = 0.4086, and 0.4086 times 168.96 is
    // 69.04, so the code is 69. Below about 2.51 V the result is 0, and from about 4.33 V it is
    // limited to 255.
    const double c = (static_cast<double>(s) / 1.204 - 2.0) * 3300.0 * 256.0 / 5000.0;
    if (!(c > 0.0)) return 0;  // negative, zero or not a number
    if (c >= POT_CODE_MAX) return POT_CODE_MAX;
    // The cast truncates toward zero, so 69.04 and 69.99 both give 69.
    return static_cast<int>(c);
}

void pot_write(Instrument& inst, int index, float volts) {
    const int code = mcp4561_code_for(volts);
    mcp4561_pot_write(inst, index, MCP4561_WIPER0, MCP4561_CMD_WRITE, code);
    // The event comes after the write, and the STOP status is ignored, so the event is still
    // reported when nothing answered.
    base::instrumentEvents().potCodeLoaded(index, code);
}

int mcp4561_pot_write(Instrument& inst, int index, std::uint8_t address, std::uint8_t command,
                      int value) {
    // Value 0x155 at memory address 6 gives command byte 0x61 (address 6 in the high nibble, data
    // bit 8 in bit 0) and data byte 0x55.
    return i2c_write_frame(
        inst.port, mcp4561_address(index),
        {static_cast<std::uint8_t>(
             base::fieldPrep<MCP4561_CMD_ADDR>(address) | command |
             base::fieldPrep<MCP4561_CMD_DATA_HIGH>(base::fieldGet<MCP4561_DATA_HIGH>(value))),
         static_cast<std::uint8_t>(base::fieldGet<MCP4561_DATA_LOW>(value))});
}

int mcp4561_read_word(Instrument& inst, int index, std::uint8_t memAddress) {
    int b[2];
    // The command byte selects the address. After a repeated START two bytes are read, the second
    // not acknowledged. The STOP status is dropped.
    i2c_read_frame(inst.port, mcp4561_address(index),
                   {static_cast<std::uint8_t>(base::fieldPrep<MCP4561_CMD_ADDR>(memAddress) |
                                              MCP4561_CMD_READ)},
                   b, 2, false);
    return b[0] * 256 + b[1];
}

std::array<Mcp4561Dump, MCP4561_DUMPED> mcp4561_pot_dump(Instrument& inst) {
    Port& h = inst.port;
    std::array<Mcp4561Dump, MCP4561_DUMPED> dump{};
    for (int pass = 0; pass < MCP4561_DUMPED; ++pass) {
        const int index = kDumped[pass];
        Mcp4561Dump& d = dump[pass];
        d.address = mcp4561_address(index);
        for (int j = 0; j < MCP4561_MEM_WORDS; ++j) {
            d.words[j] = mcp4561_read_word(inst, index, static_cast<std::uint8_t>(j));
            // Each word read waits for the clock line to be released before the next transfer
            // starts.
            wait_i2c_scl_high(h);
        }
        // Each pass stores the test pattern in the doubler-2 potentiometer's EEPROM.
        for (int k = 0; k < static_cast<int>(sizeof kEepromPattern / sizeof kEepromPattern[0]);
             ++k) {
            // Ten words go to addresses 6..15 on every pass, so the pattern is written three times
            // in all, always to potentiometer 1.
            mcp4561_pot_write(inst, kPatternPot,
                              static_cast<std::uint8_t>(MCP4561_EEPROM_FIRST + k),
                              MCP4561_CMD_WRITE, kEepromPattern[k]);
            // Each EEPROM write is followed by a 0.02 s pause before the next command is sent.
            base::Delay(MCP4561_EEPROM_WAIT_S);
        }
    }
    return dump;
}
