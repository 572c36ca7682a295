// SPDX-License-Identifier: MIT
#pragma once
// Simulated MCP4561 digital potentiometer (one 8-bit wiper, 257 positions): memory
// 0 volatile wiper, 2 nonvolatile wiper, 4 TCON, 5 status, 6..15 data EEPROM; write,
// increment, decrement and read commands; busy for EEPROM accesses while it writes.
#include <array>
#include <cstdint>

#include "sim/chip_log.h"

namespace sim {

namespace mcp4561mem {
constexpr uint8_t WIPER0 = 0x0;
constexpr uint8_t NV_WIPER0 = 0x2;
constexpr uint8_t TCON = 0x4;
constexpr uint8_t STATUS = 0x5;
constexpr uint8_t EEPROM_FIRST = 0x6;
constexpr uint8_t LAST = 0xF;
// Command byte: AD3..AD0 C1 C0 D9 D8.
constexpr uint8_t ADDR_SHIFT = 4;
constexpr uint8_t CMD_MASK = 0x0C;
constexpr uint8_t CMD_WRITE = 0x00, CMD_INC = 0x04, CMD_DEC = 0x08, CMD_READ = 0x0C;
constexpr uint8_t D8 = 0x01;
constexpr uint16_t WORD_MASK = 0x1FF;
constexpr uint16_t FULL_SCALE = 0x100;
constexpr uint16_t MID_SCALE = 0x080;
constexpr uint16_t TCON_DEFAULT = 0x1FF;
constexpr uint16_t STATUS_EEWA = 0x008;  // EEPROM write active
constexpr double EEPROM_WRITE_S = 0.005;
}  // namespace mcp4561mem

class Mcp4561 final : public LoggedChip {
    friend struct StateCodec;  // sim/instrument_state.cpp: kept between runs

public:
    explicit Mcp4561(uint8_t address);

    bool start(bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read() override;
    void stop() override;

    uint16_t wiper() const { return mem_[mcp4561mem::WIPER0]; }
    // Memory word 0..15 as the chip holds it (status reflects a running EEPROM write).
    uint16_t word(uint8_t addr) const;
    int eepromWrites() const { return eepromWrites_; }

    void powerCycle();

private:
    bool eepromBusy() const;
    bool accept(uint8_t cmd) const;

    std::array<uint16_t, 16> mem_{};
    std::array<uint16_t, 16> nv_{};  // nonvolatile words (2, 6..15)
    enum class Phase { Command, Data, Error } phase_ = Phase::Command;
    uint8_t cmd_ = 0;
    uint8_t pointer_ = 0;
    bool readHigh_ = true;
    uint16_t readWord_ = 0;
    double busyUntil_ = -1.0;
    int eepromWrites_ = 0;
};

}  // namespace sim
