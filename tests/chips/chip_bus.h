// SPDX-License-Identifier: MIT
#pragma once
// Drives a simulated chip's bus hooks directly, as the bus decoder would after
// decoding the wire: START, address, bytes with acknowledges, STOP.
#include <cstdint>
#include <vector>

#include "sim/i2c_device.h"

namespace chiptest {

// START, write address, bytes, STOP. Returns the chip's acknowledges, address first.
inline std::vector<bool> writeTx(sim::I2cDevice& d, const std::vector<uint8_t>& bytes) {
    std::vector<bool> acks{d.start(false)};
    if (acks.front())
        for (uint8_t b : bytes) acks.push_back(d.write(b));
    d.stop();
    return acks;
}

// START, write address, bytes, repeated START, read address, n bytes (the last not
// acknowledged), STOP.
inline std::vector<uint8_t> readTx(sim::I2cDevice& d, const std::vector<uint8_t>& bytes, int n) {
    std::vector<uint8_t> out;
    if (!bytes.empty()) {
        if (d.start(false))
            for (uint8_t b : bytes) d.write(b);
    }
    if (d.start(true)) {
        for (int i = 0; i < n; ++i) {
            out.push_back(d.read());
            d.masterAck(i + 1 < n);
        }
    }
    d.stop();
    return out;
}

}  // namespace chiptest
