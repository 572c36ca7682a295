#include "link/i2c_comms.h"

#include "base/clock.h"
#include "link/lowlevel.h"

namespace {

constexpr int kStartAttempts = 10;
constexpr int kStartSampledAttempts = 3;
constexpr double kStartRetryWait = 0.001;  // seconds

// Pull SCL and/or SDA low (pin an output, latch 0) or release them (pin an input).
int lines(FT_HANDLE h, bool sclLow, bool sdaLow) {
    std::uint8_t dir = lowlevel.pinDir & static_cast<std::uint8_t>(~PINS_I2C);
    if (sclLow) dir |= PIN_SCL;
    if (sdaLow) dir |= PIN_SDA;
    lowlevel.pinDir = dir;
    return static_cast<int>(FT_SetBitMode(h, lowlevel.pinDir, FT_BITMODE_SYNC_BITBANG));
}

void put(FT_HANDLE h, std::uint8_t v) {
    const std::uint8_t byte = lowlevel.i2cOut | v;
    std::uint32_t written = 0;
    FT_Write(h, &byte, 1, &written);
}

// A sample whose call fails reads as all ones, like an idle bus with nobody on it.
std::uint8_t sample(FT_HANDLE h) {
    std::uint8_t pins = 0xFF;
    FT_GetBitMode(h, &pins);
    return pins;
}

// One clock with SDA released (bit 1) or pulled low (bit 0), SCL low at both ends.
int clockBit(FT_HANDLE h, bool one) {
    const std::uint8_t v = one ? PIN_SDA : 0x00;
    put(h, v);
    lines(h, true, !one);
    lines(h, false, !one);
    sample(h);
    put(h, v);
    return lines(h, true, !one);
}

}  // namespace

int i2c_init(FT_HANDLE handle) {
    std::uint8_t pins = 0x00;
    FT_GetBitMode(handle, &pins);
    FT_SetBitMode(handle, lowlevel.i2cOut | (pins & PIN_SDA), FT_BITMODE_SYNC_BITBANG);
    return 0;
}

int issue_i2c_start(FT_HANDLE handle) {
    lines(handle, false, false);
    // A failed sample keeps the previous value, so an unreachable port waits all attempts.
    std::uint8_t pins = 0x00;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        if (attempt < kStartSampledAttempts) FT_GetBitMode(handle, &pins);
        if ((pins & PINS_I2C) == PINS_I2C) break;
        base::Delay(kStartRetryWait);
    }
    put(handle, PIN_SCL);
    lines(handle, false, true);
    put(handle, 0x00);
    return lines(handle, true, true);
}

int issue_i2c_stop(FT_HANDLE handle) {
    put(handle, 0x00);
    lines(handle, true, true);
    lines(handle, false, true);
    return lines(handle, false, false);
}

int tx_i2c_byte(FT_HANDLE handle, std::uint8_t byte) {
    for (int bit = 7; bit >= 0; --bit) clockBit(handle, ((byte >> bit) & 1) != 0);
    lines(handle, false, false);
    sample(handle);  // the acknowledge, not examined
    put(handle, PIN_SDA);
    return lines(handle, true, false);
}

int rx_i2c_byte(FT_HANDLE handle, I2cAck ack) {
    int value = 0;
    for (int bit = 0; bit < 8; ++bit) {
        lines(handle, false, false);
        value = (value << 1) | ((sample(handle) & PIN_SDA) ? 1 : 0);
        put(handle, PIN_SDA);
        lines(handle, true, false);
    }
    if (ack == I2cAck::NoAck) {
        clockBit(handle, true);
    } else {
        clockBit(handle, false);
        lines(handle, true, false);
    }
    return value;
}

// Samples once and returns: nothing here waits for SCL.
int wait_i2c_scl_high(FT_HANDLE handle) { return sample(handle); }
