// SPDX-License-Identifier: MIT
#pragma once
// Simulated MCP4728 quad 12-bit DAC: fast, multi, sequential and single write
// commands, the four DAC input registers with their EEPROM copies, and the 24-byte
// read (per channel: DAC register, then EEPROM, three bytes each).
#include <array>
#include <cstdint>

#include "sim/chip_log.h"

namespace sim {

namespace mcp4728cmd {
// First byte after the address: command type in bits 7..5 (fast write: bits 7..6 = 00).
constexpr uint8_t FAST_WRITE_MASK = 0xC0, FAST_WRITE = 0x00;
constexpr uint8_t FAST_PD_SHIFT = 4;  // fast write: 00 PD1 PD0 D11..D8
constexpr uint8_t WRITE_MASK = 0xF8;
constexpr uint8_t MULTI_WRITE = 0x40;       // 01000 DAC1 DAC0 UDAC: DAC register only
constexpr uint8_t SEQUENTIAL_WRITE = 0x50;  // 01010 DAC1 DAC0 UDAC: channels n..3 + EEPROM
constexpr uint8_t SINGLE_WRITE = 0x58;      // 01011 DAC1 DAC0 UDAC: one channel + EEPROM
constexpr uint8_t CHANNEL_SHIFT = 1;
constexpr uint8_t UDAC = 0x01;  // 1: output waits for LDAC
// Data byte: VREF PD1 PD0 GAIN D11..D8.
constexpr uint8_t VREF = 0x80, PD_SHIFT = 5, PD_MASK = 0x03, GAIN = 0x10, CODE_HI = 0x0F;
// Read: first byte of each three: RDY/BSY, POR, channel, 0, address bits.
constexpr uint8_t READY = 0x80, POR = 0x40;
constexpr double VDD = 3.3;
constexpr double VREF_INTERNAL = 2.048;
}  // namespace mcp4728cmd

class Mcp4728 final : public LoggedChip {
    friend struct StateCodec;  // sim/instrument_state.cpp: kept between runs

public:
    struct Channel {
        uint16_t code = 0;  // 0..4095
        bool vref = false;  // internal 2.048 V reference
        uint8_t pd = 0;     // power-down bits
        bool gain = false;  // x2 (internal reference only)
        bool operator==(const Channel& o) const {
            return code == o.code && vref == o.vref && pd == o.pd && gain == o.gain;
        }
    };

    explicit Mcp4728(uint8_t address);

    bool start(bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read() override;
    void stop() override;

    // Input register, output (what the pin shows) and EEPROM of channel 0..3.
    const Channel& dac(int ch) const { return input_[ch & 3]; }
    const Channel& output(int ch) const { return output_[ch & 3]; }
    const Channel& eeprom(int ch) const { return eeprom_[ch & 3]; }
    int eepromWrites() const { return eepromWrites_; }
    double volts(int ch) const;

    void powerCycle();

private:
    enum class Mode { Idle, Fast, Multi, Sequential, Single, Ignore };
    void apply(int ch, uint8_t hi, uint8_t lo, bool toEeprom, bool update);
    uint8_t readByte(int index) const;

    std::array<Channel, 4> input_{}, output_{}, eeprom_{};
    Mode mode_ = Mode::Idle;
    int channel_ = 0;
    bool udac_ = false;
    int phase_ = 0;  // position in the current command's byte pattern
    uint8_t hi_ = 0;
    int readIndex_ = 0;
    int eepromWrites_ = 0;
};

}  // namespace sim
