// SPDX-License-Identifier: MIT
#include "chips/mcp4728.h"

#include "base/field.h"
#include "base/instrument_events.h"
#include "chips/i2c_frame.h"
#include "chips/instrument.h"
#include "link/i2c_comms.h"
#include "link/lowlevel.h"

namespace {

// Position p maps to chip p/4 and channel p%4. mcp4728_dac_dump fills its records in the same
// order.
constexpr std::uint8_t kChipOf[DAC_POSITIONS] = {0, 0, 0, 0, 1, 1, 1, 1};
constexpr std::uint8_t kChannelOf[DAC_POSITIONS] = {0, 1, 2, 3, 0, 1, 2, 3};
constexpr int kChips = 2;
constexpr int kChannels = 4;

std::uint8_t address(std::uint8_t chip) {
    // Chip 1 gives 0xC0 | 0x02 = 0xC2.
    return static_cast<std::uint8_t>(MCP4728_ADDR_BASE | base::fieldPrep<MCP4728_ADDR_CHIP>(chip));
}

}  // namespace

int mcp4728_code_for(float volts) {
    // 1.65 V gives 2048. 3.3 V gives 4096, which the next test limits to 4095.
    const double c = static_cast<double>(volts) / MCP4728_FULL_SCALE_V * MCP4728_CODES;
    if (!(c > 0.0)) return 0;  // negative, zero or not a number
    if (c >= MCP4728_CODE_MAX) return MCP4728_CODE_MAX;
    return static_cast<int>(c);
}

void dac_write(Instrument& inst, int position, float volts) {
    const int code = mcp4728_code_for(volts);
    // The event is sent before the attachment and position checks, so it fires even when nothing
    // is written, including for an out-of-range position.
    base::instrumentEvents().dacCodeLoaded(position, code);
    if (!usb_aliveQ(inst.port)) return;
    if (position < 0 || position >= DAC_POSITIONS) return;
    // dac_write always passes 1, so only the DAC register changes and its EEPROM copy stays as it
    // is.
    mcp4728_dac_write(inst, kChipOf[position], kChannelOf[position], code, 1);
}

void mcp4728_dac_write(Instrument& inst, std::uint8_t chip, std::uint8_t channel, int code,
                       std::uint8_t volatileOnly) {
    const std::uint8_t cmd = volatileOnly ? MCP4728_MULTI_WRITE : MCP4728_SINGLE_WRITE;
    // Channel 2, code 0xABC, multi-write gives the bytes 0x44, 0x1A and 0xBC. The STOP status is
    // discarded.
    i2c_write_frame(
        inst.port, address(chip),
        {static_cast<std::uint8_t>(cmd | base::fieldPrep<MCP4728_CMD_CHANNEL>(channel)),
         static_cast<std::uint8_t>(MCP4728_GAIN_X2 | base::fieldPrep<MCP4728_BYTE_CODE_HIGH>(
                                                         base::fieldGet<MCP4728_CODE_HIGH>(code))),
         static_cast<std::uint8_t>(base::fieldGet<MCP4728_CODE_LOW>(code))});
}

void mcp4728_read(Instrument& inst, std::uint8_t chip, int bytes[MCP4728_READ_BYTES],
                  bool ackLast) {
    // With an empty command list the frame skips the write phase and goes straight to the read
    // address.
    i2c_read_frame(inst.port, address(chip), {}, bytes, MCP4728_READ_BYTES, ackLast);
}

int mcp4728_code(const int* threeBytes) {
    // This reverses the write layout: second byte 0x1A and third byte 0xBC give 0xABC. The gain
    // bit and the other upper bits of the second byte are dropped.
    return static_cast<int>(
        base::fieldPrep<MCP4728_CODE_HIGH>(base::fieldGet<MCP4728_BYTE_CODE_HIGH>(threeBytes[1])) |
        base::fieldPrep<MCP4728_CODE_LOW>(threeBytes[2]));
}

Mcp4728Dump mcp4728_dac_dump(Instrument& inst) {
    Port& h = inst.port;
    static_assert(kChips * kChannels == DAC_POSITIONS, "one record per channel");
    Mcp4728Dump dump{};
    for (std::uint8_t chip = 0; chip < kChips; ++chip) {
        int bytes[MCP4728_READ_BYTES];
        mcp4728_read(inst, chip, bytes, true);
        wait_i2c_scl_high(h);
        for (int c = 0; c < kChannels; ++c) {
            Mcp4728ChannelDump& d = dump[chip * kChannels + c];
            for (int k = 0; k < MCP4728_CODE_BYTES; ++k) {
                // Each channel takes six bytes, register first and then EEPROM: channel 2 uses
                // bytes 12..14 and 15..17.
                d.reg[k] = bytes[c * 2 * MCP4728_CODE_BYTES + k];
                d.eeprom[k] = bytes[(c * 2 + 1) * MCP4728_CODE_BYTES + k];
            }
        }
    }
    return dump;
}

int dac_init() { return 0; }
