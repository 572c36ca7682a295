// SPDX-License-Identifier: MIT
#pragma once
// A device on the simulated I2C bus. The bus model decodes the wire edge by edge
// (START, repeated START, address, data, ACK, STOP) and calls these hooks; a device
// never sees pin levels. Shaped after Zephyr's I2C emulators.
#include <cstdint>

namespace sim {

class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    // 8-bit write address byte (bit 0 clear), e.g. 0xA0.
    virtual uint8_t address() const = 0;
    // Addressed after a START or repeated START; return true to acknowledge.
    virtual bool start(bool read) = 0;
    // A byte written by the master; return true to acknowledge.
    virtual bool write(uint8_t byte) = 0;
    // The next byte the master clocks in (a read transfer).
    virtual uint8_t read() = 0;
    // The master's acknowledge after a read byte (false: not acknowledged).
    virtual void masterAck(bool ack) { (void)ack; }
    // STOP on the bus (sent to every device that was addressed since the last STOP).
    virtual void stop() {}
};

}  // namespace sim
