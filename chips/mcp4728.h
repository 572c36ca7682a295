// SPDX-License-Identifier: MIT
#pragma once
// The two MCP4728 quad 12-bit DACs: eight analogue outputs, DAC positions 0..7
// (chip position/4, channel position%4), most of them doubler bias voltages.
// Naming: the driver's own functions are prefixed mcp4728_; dac_write and dac_init
// keep the names their callers have always used.
#include <array>
#include <cstdint>

struct Instrument;

constexpr int DAC_POSITIONS = 8;
constexpr std::uint8_t MCP4728_ADDR_BASE = 0xC0;     // write address of chip 0
constexpr std::uint8_t MCP4728_ADDR_CHIP = 0x0E;     // address bits of the chip number
constexpr std::uint8_t MCP4728_MULTI_WRITE = 0x40;   // DAC register only, output at end of transfer
constexpr std::uint8_t MCP4728_SINGLE_WRITE = 0x58;  // DAC register and its EEPROM copy
constexpr std::uint8_t MCP4728_GAIN_X2 = 0x10;       // reference: supply; power-down 00
// Fields: channel in the command byte; code bits 11..8 in the low half of the second
// byte, bits 7..0 the third byte.
constexpr std::uint8_t MCP4728_CMD_CHANNEL = 0x06;
constexpr std::uint8_t MCP4728_BYTE_CODE_HIGH = 0x0F;
constexpr std::uint32_t MCP4728_CODE_HIGH = 0xF00;  // in the 12-bit code
constexpr std::uint32_t MCP4728_CODE_LOW = 0x0FF;
constexpr int MCP4728_CODES = 4096;
constexpr int MCP4728_CODE_MAX = 4095;
constexpr double MCP4728_FULL_SCALE_V = 3.3;
// Bytes a dump reads per chip: four channels, register and EEPROM, three bytes each.
constexpr int MCP4728_CODE_BYTES = 3;
constexpr int MCP4728_READ_BYTES = 24;

// Code for a voltage: truncated toward zero, limited to 0..4095.
int mcp4728_code_for(float volts);

// Reports the code (instrument events) and, when the instrument is attached, sends it.
void dac_write(Instrument& inst, int position, float volts);
// volatileOnly 1: multi-write (DAC register only); 0: the EEPROM copy too.
void mcp4728_dac_write(Instrument& inst, std::uint8_t chip, std::uint8_t channel, int code,
                       std::uint8_t volatileOnly);
// Reads chip's 24 bytes (per channel: DAC register, then EEPROM, three bytes each);
// ackLast acknowledges the last byte too, as the dump does.
void mcp4728_read(Instrument& inst, std::uint8_t chip, int bytes[MCP4728_READ_BYTES], bool ackLast);
// The 12-bit code in the three bytes of a DAC register or EEPROM copy.
int mcp4728_code(const int* threeBytes);
// One channel as the dump reads it back: its DAC register and its EEPROM copy.
struct Mcp4728ChannelDump {
    int reg[MCP4728_CODE_BYTES];
    int eeprom[MCP4728_CODE_BYTES];
};
using Mcp4728Dump = std::array<Mcp4728ChannelDump, DAC_POSITIONS>;  // chip 0's channels first
Mcp4728Dump mcp4728_dac_dump(Instrument& inst);
// The bring-up's DAC step. The DACs need no set-up, so it returns 0 and does nothing;
// it stays because the connection stage and usb_init call it in its place in their order.
int dac_init();
