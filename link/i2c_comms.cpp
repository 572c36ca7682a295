// SPDX-License-Identifier: MIT
#include "link/i2c_comms.h"

#include "base/clock.h"
#include "link/lowlevel.h"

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
    return static_cast<int>(FT_SetBitMode(port.ftHandle, port.pinDir, FT_BITMODE_SYNC_BITBANG));
}

void put(Port& port, std::uint8_t v) {
    const std::uint8_t byte = port.i2cOut | v;
    std::uint32_t written = 0;
    FT_Write(port.ftHandle, &byte, 1, &written);
}

// A sample whose call fails reads as all ones, like an idle bus with nobody on it.
std::uint8_t sample(Port& port) {
    std::uint8_t pins = 0xFF;
    FT_GetBitMode(port.ftHandle, &pins);
    return pins;
}

// One clock with SDA released (bit 1) or pulled low (bit 0), SCL low at both ends.
int clockBit(Port& port, bool one) {
    const std::uint8_t v = one ? PIN_SDA : 0x00;
    put(port, v);
    lines(port, true, !one);
    lines(port, false, !one);
    sample(port);
    put(port, v);
    return lines(port, true, !one);
}

}  // namespace

int i2c_init(Port& port) {
    std::uint8_t pins = 0x00;
    FT_GetBitMode(port.ftHandle, &pins);
    FT_SetBitMode(port.ftHandle, port.i2cOut | (pins & PIN_SDA), FT_BITMODE_SYNC_BITBANG);
    return 0;
}

int issue_i2c_start(Port& port) {
    lines(port, false, false);
    // A failed sample keeps the previous value, so an unreachable port waits all attempts.
    std::uint8_t pins = 0x00;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        if (attempt < kStartSampledAttempts) FT_GetBitMode(port.ftHandle, &pins);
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
    lines(port, false, false);
    sample(port);  // the acknowledge, not examined
    put(port, PIN_SDA);
    return lines(port, true, false);
}

int rx_i2c_byte(Port& port, I2cAck ack) {
    int value = 0;
    for (int bit = 0; bit < 8; ++bit) {
        lines(port, false, false);
        value = (value << 1) | ((sample(port) & PIN_SDA) ? 1 : 0);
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

// Samples once and returns: nothing here waits for SCL.
int wait_i2c_scl_high(Port& port) { return sample(port); }
