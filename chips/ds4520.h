// SPDX-License-Identifier: MIT
#pragma once
// The five DS4520 nine-bit I/O expanders that carry the instrument's control lines.
// Two shadow words per expander let callers stage pin changes and send them in one
// transaction, and let writes that would change nothing be skipped.
#include <array>
#include <cstdint>

struct Instrument;

constexpr int DS4520_COUNT = 5;

// DS4520 registers.
constexpr std::uint8_t DS4520_ADDR_BASE = 0xA0;  // write address of expander 0
constexpr std::uint8_t DS4520_ADDR_IOX = 0x0E;   // address bits of the expander number
constexpr std::uint8_t DS4520_REG_PULLUP_LO = 0xF0;
constexpr std::uint8_t DS4520_REG_PULLUP_HI = 0xF1;
constexpr std::uint8_t DS4520_REG_IOCTL_LO = 0xF2;  // pins 0..7: 1 rises on pull-up, 0 pulls low
constexpr std::uint8_t DS4520_REG_IOCTL_HI = 0xF3;  // pin 8 in bit 0
constexpr std::uint8_t DS4520_REG_CONFIG = 0xF4;
constexpr std::uint8_t DS4520_REG_STATUS_LO = 0xF8;
constexpr std::uint8_t DS4520_REG_SRAM_FIRST = 0xFA;
constexpr std::uint8_t DS4520_REG_LAST = 0xFF;
constexpr std::uint8_t DS4520_CONFIG_VOLATILE = 0xFF;  // register writes skip the EEPROM
constexpr double DS4520_CONFIG_WAIT_S = 0.02;

// Shadow word layout.
constexpr std::uint32_t IOX_PIN8 = 1u << 8;
constexpr std::uint32_t IOX_LOW_BYTE = 0xFFu;
constexpr std::uint8_t IOX_ALL_PINS = 0xFF;           // byte-write mask naming pins 0..7
constexpr std::uint32_t IOX_PIN8_PENDING = 1u << 14;  // register F3 may differ from the record
constexpr std::uint32_t IOX_BYTE_PENDING = 1u << 15;  // register F2 may differ from the record
constexpr std::uint8_t IOX_STAGE = 128;               // codes 128..136 stage pin code-128
constexpr std::uint8_t IOX_CODE_PIN = 0x1F;           // the pin number in a write code

struct Ds4520State {
    std::uint32_t ioxOutReg[DS4520_COUNT] = {};  // wanted levels, pins 0..8
    // Levels last sent, plus pending flags. Expander 0 starts with both flags set: its
    // registers are unknown until the first write, so that write must go out.
    std::uint32_t ioxContents[DS4520_COUNT] = {IOX_PIN8_PENDING | IOX_BYTE_PENDING};
    int ioxCacheEnable = 0;  // skip writes equal to ioxContents
};

// Write address byte of expander iox.
std::uint8_t ds4520_address(std::uint8_t iox);

void DS4520_init(Instrument& inst, std::uint8_t iox);
// code 0..8 writes that pin, 128..136 only stages pin code-128; level 0 or 1.
void DS4520_IO_write(Instrument& inst, std::uint8_t iox, std::uint8_t code, std::uint8_t level);
// Pins 0..7 to the low byte of value. mask is ignored: the whole byte is sent whatever
// it names.
void DS4520_IOX_wr_multibit(Instrument& inst, std::uint8_t iox, std::uint8_t mask,
                            std::uint32_t value);
// Reads count registers of expander iox from firstReg on (the chip's pointer advances);
// 0xFF each when nothing answers.
void DS4520_read(Instrument& inst, std::uint8_t iox, std::uint8_t firstReg, int* out, int count);
// What the dump read of one expander, after storing its SRAM test pattern: registers
// F0..FF, the status bytes F8 and F9, and the shadow words as they stood then.
constexpr int DS4520_DUMP_REGS = DS4520_REG_LAST - DS4520_REG_PULLUP_LO + 1;
struct Ds4520Dump {
    std::uint8_t address = 0;         // write address
    int regs[DS4520_DUMP_REGS] = {};  // F0 first; 0xFF each when nothing answers
    int statusLow = 0, statusHigh = 0;
    std::uint32_t ioxOutReg = 0, ioxContents = 0;
};
// Every expander's registers, expander 0 first (the SRAM bytes FA..FF get the pattern).
std::array<Ds4520Dump, DS4520_COUNT> DS4520_IO_dump(Instrument& inst);
// Walks the LEDs: sweeps expanders 4 and 1, then lights each LED in turn and clears
// them again, reporting each step (instrument events).
void ledTest(Instrument& inst);
