// SPDX-License-Identifier: MIT
#pragma once
// The simulated instrument's chips, as the tests reach them: fixtures derive from
// SimParts to call iox(i), dac(chip), pot(index) and pll() by name. The addresses
// are written out here, not taken from the drivers, so that a driver addressing
// the wrong chip shows.
#include <cstdint>

#include "sim/ds4520.h"
#include "sim/hmc1035.h"
#include "sim/instrument.h"
#include "sim/mcp4561.h"
#include "sim/mcp4728.h"

namespace testsupport {

struct SimParts {
    static sim::Ds4520& iox(int i) {
        return *sim::instrument().i2cDevice<sim::Ds4520>(static_cast<std::uint8_t>(0xA0 + 2 * i));
    }
    static sim::Mcp4728& dac(int chip) {
        return *sim::instrument().i2cDevice<sim::Mcp4728>(
            static_cast<std::uint8_t>(0xC0 + 2 * chip));
    }
    static sim::Mcp4561& pot(int index) {
        return *sim::instrument().i2cDevice<sim::Mcp4561>(
            static_cast<std::uint8_t>(0x58 + 2 * index));
    }
    static sim::Hmc1035& pll() { return *sim::instrument().pinDevice<sim::Hmc1035>(); }
};

}  // namespace testsupport
