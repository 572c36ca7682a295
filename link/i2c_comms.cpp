// SPDX-License-Identifier: MIT
#include "link/i2c_comms.h"

#include "base/clock.h"
#include "link/lowlevel.h"
#include "link/port_queue.h"

namespace {

constexpr int kStartAttempts = 10;
constexpr int kStartSampledAttempts = 3;
constexpr double kStartRetryWait = 0.001;  // seconds

// Pull SCL and/or SDA low (pin an output, latch 0) or release them (pin an input).
int lines(Port& port, bool sclLow, bool sdaLow) {
    std::uint8_t dir = port.pinDir & static_cast<std::uint8_t>(~PINS_I2C);
    if (sclLow) dir |= PIN_SCL;
    if (sdaLow) dir |= PIN_SDA;
    port.pinDir = dir;
    return static_cast<int>(portDirection(port, port.pinDir));
}

void put(Port& port, std::uint8_t v) { portLevels(port, port.i2cOut | v); }

// One clock with SDA released (bit 1) or pulled low (bit 0), SCL low at both ends.
int clockBit(Port& port, bool one) {
    const std::uint8_t v = one ? PIN_SDA : 0x00;
    put(port, v);
    lines(port, true, !one);
    lines(port, false, !one);
    portGlance(port);  // the device's view of the bit; nothing here uses it
    put(port, v);
    return lines(port, true, !one);
}

}  // namespace

int i2c_init(Port& port) {
    std::uint8_t pins = 0x00;
    portSample(port, &pins);
    // pinDir keeps the opening's mask: the steps after this one start from it.
    portDirection(port, static_cast<std::uint8_t>(port.i2cOut | (pins & PIN_SDA)));
    return 0;
}

int issue_i2c_start(Port& port) {
    lines(port, false, false);
    // A failed sample keeps the previous value, so an unreachable port waits all attempts.
    std::uint8_t pins = 0x00;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        if (attempt < kStartSampledAttempts) portSample(port, &pins);
        if ((pins & PINS_I2C) == PINS_I2C) break;
        base::Delay(kStartRetryWait);
    }
    put(port, PIN_SCL);
    lines(port, false, true);
    put(port, 0x00);
    return lines(port, true, true);
}

int issue_i2c_stop(Port& port) {
    put(port, 0x00);
    lines(port, true, true);
    lines(port, false, true);
    return lines(port, false, false);
}

int tx_i2c_byte(Port& port, std::uint8_t byte) {
    for (int bit = 7; bit >= 0; --bit) clockBit(port, ((byte >> bit) & 1) != 0);
    lines(port, false, false);  // the acknowledge clock
    portGlance(port);           // the acknowledge is not examined
    put(port, PIN_SDA);
    return lines(port, true, false);
}

int rx_i2c_byte(Port& port, I2cAck ack) {
    int value = 0;
    for (int bit = 0; bit < 8; ++bit) {
        lines(port, false, false);
        // A sample whose call fails reads as all ones, like an idle bus with nobody on it.
        std::uint8_t pins = 0xFF;
        portSample(port, &pins);
        value = (value << 1) | ((pins & PIN_SDA) ? 1 : 0);
        put(port, PIN_SDA);
        lines(port, true, false);
    }
    if (ack == I2cAck::NoAck) {
        clockBit(port, true);
    } else {
        clockBit(port, false);
        lines(port, true, false);
    }
    return value;
}

void wait_i2c_scl_high(Port& port) { portGlance(port); }
