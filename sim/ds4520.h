// SPDX-License-Identifier: MIT
#pragma once
// Simulated DS4520 nine-bit I/O expander. Its nine pin levels are the instrument's
// control lines: a pin is low while its I/O control bit is 0, and high when the bit
// is 1 and its pull-up is enabled; released without a pull-up the line is read low
// (the inputs it drives hold it down).
#include <array>
#include <cstdint>

#include "sim/chip_log.h"

namespace sim {

namespace ds4520reg {
constexpr uint8_t PULLUP_LO = 0xF0;   // pull-up enable, pins 0..7
constexpr uint8_t PULLUP_HI = 0xF1;   // pull-up enable, pin 8 (bit 0)
constexpr uint8_t IOCTL_LO = 0xF2;    // I/O control, pins 0..7 (0 pulls low)
constexpr uint8_t IOCTL_HI = 0xF3;    // I/O control, pin 8 (bit 0)
constexpr uint8_t CONFIG = 0xF4;      // bit 0 set: register writes stay volatile
constexpr uint8_t STATUS_LO = 0xF8;   // pin levels 0..7 (read only)
constexpr uint8_t STATUS_HI = 0xF9;   // pin level 8 (read only)
constexpr uint8_t SRAM_FIRST = 0xFA;  // general-purpose SRAM FA..FF
constexpr uint8_t FIRST = 0xF0;
constexpr uint8_t CONFIG_VOLATILE_ONLY = 0x01;
constexpr double EEPROM_WRITE_S = 0.010;  // busy (no acknowledge) after an EEPROM write
}  // namespace ds4520reg

class Ds4520 final : public LoggedChip {
    friend struct StateCodec;  // sim/instrument_state.cpp: kept between runs

public:
    explicit Ds4520(uint8_t address);

    bool start(bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read() override;
    void stop() override;

    // Register F0..FF as the chip holds it (status registers give the pin levels).
    uint8_t reg(uint8_t r) const;
    // Nonvolatile copy of F0..F4.
    uint8_t eeprom(uint8_t r) const;
    int eepromWrites() const { return eepromWrites_; }
    // Pin 0..8 level, 0 or 1; pinLevels() has pin n in bit n.
    int pin(int n) const;
    uint16_t pinLevels() const;

    // Power cycle: volatile registers reload from EEPROM, the log is kept.
    void powerCycle();
    // Programs the nonvolatile copy of F0..F4 as a board maker would, then power-cycles.
    void programEeprom(uint8_t r, uint8_t value);

private:
    bool busy() const;

    std::array<uint8_t, 16> regs_{};   // F0..FF
    std::array<uint8_t, 5> eeprom_{};  // F0..F4
    uint8_t pointer_ = 0;
    bool expectPointer_ = false;
    bool wroteEeprom_ = false;
    double busyUntil_ = -1.0;
    int eepromWrites_ = 0;
};

}  // namespace sim
