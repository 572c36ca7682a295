// SPDX-License-Identifier: MIT
#pragma once
// The five DS4520 nine-bit I/O expanders that carry the instrument's control lines.
// The driver keeps a record per expander: the levels callers want, the levels last
// sent, and whether the chip is known to hold what was sent. Callers stage pin
// changes in the record and send them in one transaction; with the write cache on,
// a write that would change nothing on a known register is skipped.
//
// Naming: the driver's own operations are prefixed ds4520_; the entry points the
// rest of the program has always called keep their names (DS4520_init,
// DS4520_IO_write, DS4520_IOX_wr_multibit, DS4520_IO_dump, ledTest).
#include <array>
#include <cstdint>

struct Instrument;

constexpr int DS4520_COUNT = 5;
constexpr int DS4520_PINS = 9;           // pins 0..8
constexpr std::uint8_t DS4520_PIN8 = 8;  // the pin in register F3; pins 0..7 are register F2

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

// A nine-pin level word: bit n is pin n (1 high, 0 low).
constexpr std::uint32_t IOX_PIN8 = 1u << DS4520_PIN8;
constexpr std::uint32_t IOX_LOW_BYTE = 0xFFu;  // pins 0..7, register F2

// One expander as the driver knows it.
struct Ds4520Expander {
    std::uint32_t wanted = 0;  // levels the callers want, pins 0..8
    std::uint32_t sent = 0;    // levels last sent: pins 0..7 to F2, pin 8 to F3
    // Whether the chip is known to hold `sent`. Initialisation makes both unknown, so
    // the next byte write and the next pin-8 write go out even when they match the
    // record. Pin writes to pins 0..7 compare with `sent` alone and leave byteKnown
    // as it is; only a byte write makes the byte known again. A pin-8 write that
    // changes the level leaves pin8Known as it is; one that repeats it makes it known.
    bool byteKnown = true;
    bool pin8Known = true;
};

// An expander whose registers nobody knows yet (expander 0 at program start: its
// first writes must go out).
constexpr Ds4520Expander DS4520_UNKNOWN{0, 0, false, false};

struct Ds4520State {
    Ds4520Expander iox[DS4520_COUNT] = {DS4520_UNKNOWN};
    int ioxCacheEnable = 0;  // skip writes that match a known register
};

// Write address byte of expander iox.
std::uint8_t ds4520_address(std::uint8_t iox);

// Record only: pin (0..8) of expander iox wanted at level (0 or 1); nothing is sent.
void ds4520_stage_pin(Instrument& inst, std::uint8_t iox, int pin, int level);
// Record only: all nine pins wanted as in word.
void ds4520_stage_pins(Instrument& inst, std::uint8_t iox, std::uint32_t word);
// Sends the wanted pin 8 to register F3 (skipped by the cache when it is known to be there).
void ds4520_write_pin8(Instrument& inst, std::uint8_t iox);
// Sends the wanted pins 0..7 to register F2 (skipped by the cache when the byte last
// sent equals them, known or not).
void ds4520_write_low_byte(Instrument& inst, std::uint8_t iox);
// The chip is known to hold word (read back from it): wanted and sent both become word.
void ds4520_adopt(Instrument& inst, std::uint8_t iox, std::uint32_t word);
// Reads count registers of expander iox from firstReg on (the chip's pointer advances);
// 0xFF each when nothing answers.
void ds4520_read(Instrument& inst, std::uint8_t iox, std::uint8_t firstReg, int* out, int count);

// Configures expander iox: volatile register writes, pull-ups on all nine pins; its
// registers are unknown afterwards.
void DS4520_init(Instrument& inst, std::uint8_t iox);
// Sets one pin (0..8) and sends its register: pin 8 alone to F3, pins 0..7 with every
// pin staged before them to F2. Other pins do nothing.
void DS4520_IO_write(Instrument& inst, std::uint8_t iox, std::uint8_t pin, std::uint8_t level);
// Pins 0..7 wanted and sent as byte, pin 8 left as it is (skipped by the cache
// when the chip is known to hold the byte).
void DS4520_IOX_wr_multibit(Instrument& inst, std::uint8_t iox, std::uint8_t byte);

// What the dump read of one expander, after storing its SRAM test pattern: registers
// F0..FF, the status bytes F8 and F9, and the record as the dump prints it.
constexpr int DS4520_DUMP_REGS = DS4520_REG_LAST - DS4520_REG_PULLUP_LO + 1;
// The dump's words: the levels in bits 0..8, and in the printed "ioxContents" word
// bit 14 set while pin 8 is unknown and bit 15 while the byte is.
constexpr std::uint32_t DS4520_DUMP_PIN8_UNKNOWN = 1u << 14;
constexpr std::uint32_t DS4520_DUMP_BYTE_UNKNOWN = 1u << 15;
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
