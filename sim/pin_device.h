// SPDX-License-Identifier: MIT
#pragma once
// Something wired to the simulated FTDI port's eight pins (the PLL's serial pins).
// The port resolves each pin from its own direction and latch, the pull-ups, and
// what devices drive; it calls pinsChanged() after every change of the levels.
#include <cstdint>

namespace sim {

class PinDevice {
public:
    virtual ~PinDevice() = default;
    // Resolved levels of the eight pins (bit n = pin n), after a change.
    virtual void pinsChanged(uint8_t levels) = 0;
    // Pins this device drives push-pull, and their levels (e.g. SDO).
    virtual uint8_t driveMask() const { return 0; }
    virtual uint8_t driveLevels() const { return 0; }
    // Pins this device pulls low open-drain (e.g. SDA held by a stuck device).
    virtual uint8_t pullDownMask() const { return 0; }
};

}  // namespace sim
