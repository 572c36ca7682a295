// SPDX-License-Identifier: MIT
#pragma once
// HMC1035 register access on the PLL's serial bus: the open-mode and HMC-mode
// words, register reads and writes, VCO subsystem writes and the register dump.
// Naming: the words and checks are prefixed hmc1035_; the register operations keep
// the names their callers have always used (pll_write, pll_read, pll_read_HMC,
// pll_VCO_Reg_write, hmc1035_pll_dump).
#include <array>
#include <cstdint>

#include "base/field.h"
#include "chips/instrument.h"
#include "pll/spi_bus.h"

// HMC1035 open-mode word: data in bits 31..8, register number in 7..3, bits 2..0 zero.
constexpr std::uint32_t HMC1035_WORD_DATA = 0xFFFFFF00;
constexpr std::uint32_t HMC1035_WORD_REG = 0x000000F8;
// VCO subsystem word carried in the data of register 5: register in bits 6..3, value from bit 7.
constexpr std::uint32_t HMC1035_VCO_REG = 0x00000078;
constexpr std::uint32_t HMC1035_VCO_VALUE = 0xFFFFFF80;

constexpr std::uint32_t hmc1035_word(int reg, int data) {
    return base::fieldPrep<HMC1035_WORD_DATA>(static_cast<std::uint32_t>(data)) |
           base::fieldPrep<HMC1035_WORD_REG>(static_cast<std::uint32_t>(reg));
}
// The register number is not cut to its four bits: the Debug panel's W_VCO takes
// registers up to 19, and their upper bit goes out in the value's lowest bit.
constexpr std::uint32_t hmc1035_vco_word(int vcoReg, int value) {
    return (static_cast<std::uint32_t>(vcoReg) << base::fieldShift<HMC1035_VCO_REG>()) |
           base::fieldPrep<HMC1035_VCO_VALUE>(static_cast<std::uint32_t>(value));
}

constexpr int HMC1035_REG_ID = 0x00;
constexpr int HMC1035_REG_INTEGER = 0x03;
constexpr int HMC1035_REG_FRACTION = 0x04;
constexpr int HMC1035_REG_VCO = 0x05;
// Lock detect: register 0x12, bit 1.
constexpr int HMC1035_REG_LOCK_DETECT = 0x12;
constexpr std::uint32_t HMC1035_LOCK_DETECT = 0x2;
constexpr bool hmc1035_locked(std::uint32_t lockDetect) {
    return base::fieldGet<HMC1035_LOCK_DETECT>(lockDetect) != 0;
}
constexpr int HMC1035_CHIP_ID = 686453;  // 0xA7975, register 0 of a responding chip

// Open mode: writes a register (low 24 bits of data). Returns 0.
int pll_write(Instrument& inst, int reg, int data);
// Open mode: reads a register's 24 bits; 0xFFFFFF when nothing answers.
int pll_read(Instrument& inst, int reg);
// HMC mode: reads register 0.
int pll_read_HMC(Instrument& inst);
// Writes a VCO subsystem register through register 5. Returns 0.
int pll_VCO_Reg_write(Instrument& inst, int vcoReg, int value);
// Registers 0x00..0x13 as read back, for the console dump.
constexpr int HMC1035_DUMP_REGS = 20;
using Hmc1035Dump = std::array<int, HMC1035_DUMP_REGS>;
Hmc1035Dump hmc1035_pll_dump(Instrument& inst);
