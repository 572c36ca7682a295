// SPDX-License-Identifier: MIT
#pragma once
// The MCP4561 digital potentiometers: doubler supplies (0, 1) and clock amplitude (3).
// Naming: the driver's own functions are prefixed mcp4561_; pot_write keeps the
// name its callers have always used.
#include <array>
#include <cstdint>

struct Instrument;

constexpr std::uint8_t MCP4561_ADDR_BASE = 0x58;  // write address of potentiometer 0
constexpr std::uint8_t MCP4561_INDEX_MASK = 0x06;
// Command byte: memory address in bits 7..4, command in 3..2, data bit 8 in bit 0;
// the data byte carries data bits 7..0.
constexpr std::uint8_t MCP4561_CMD_ADDR = 0xF0;
constexpr std::uint8_t MCP4561_CMD_DATA_HIGH = 0x01;
constexpr std::uint32_t MCP4561_DATA_HIGH = 0x100;  // in the nine-bit data word
constexpr std::uint32_t MCP4561_DATA_LOW = 0x0FF;
constexpr std::uint8_t MCP4561_CMD_WRITE = 0x00;
constexpr std::uint8_t MCP4561_CMD_READ = 0x0C;
constexpr std::uint8_t MCP4561_WIPER0 = 0x0;
constexpr std::uint8_t MCP4561_MEM_WORDS = 16;
constexpr std::uint8_t MCP4561_EEPROM_FIRST = 6;
constexpr double MCP4561_EEPROM_WAIT_S = 0.02;
constexpr int POT_CODE_MAX = 255;

// Write address byte of potentiometer index.
std::uint8_t mcp4561_address(int index);
// Wiper code for a voltage: ((volts - 0.1) / 1.204 - 2) * 3300 * 256 / 5000, 0..255.
int mcp4561_code_for(float volts);

// Sends the code for the voltage to the volatile wiper and reports it (instrument events).
void pot_write(Instrument& inst, int index, float volts);
// One command (write: with its data byte); returns the status of the STOP.
int mcp4561_pot_write(Instrument& inst, int index, std::uint8_t address, std::uint8_t command,
                      int value);
// Reads one memory word (9 bits, 0xFFFF when nothing answers).
int mcp4561_read_word(Instrument& inst, int index, std::uint8_t memAddress);
// What the dump read of one potentiometer: its sixteen memory words.
constexpr int MCP4561_DUMPED = 3;  // potentiometers 0, 1 and 3, in that order
struct Mcp4561Dump {
    std::uint8_t address = 0;  // write address
    int words[MCP4561_MEM_WORDS] = {};
};
// Reads potentiometers 0, 1 and 3; after each, stores the test pattern in the EEPROM
// (addresses 6..15) of potentiometer 1, so that the later passes read it back.
std::array<Mcp4561Dump, MCP4561_DUMPED> mcp4561_pot_dump(Instrument& inst);
