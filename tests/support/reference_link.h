// SPDX-License-Identifier: MIT
#pragma once
// The bus steps call for call as the program first made them, kept as the
// reference the port queue is measured against: every level change of SCL or SDA
// an FT_SetBitMode in synchronous bit-bang mode, every sample an FT_GetBitMode
// (those nobody looks at included), serial-bus bytes gathered and written in one
// FT_Write, SDO sampled with an FT_GetBitMode after each read clock. Installed on
// a port (port.steps = &reference), it runs in place of the program's own steps.
#include <cstdint>
#include <vector>

#include "base/clock.h"
#include "link/bus_steps.h"
#include "link/d2xx.h"
#include "link/lowlevel.h"
#include "pll/spi_bus.h"

namespace testsupport {

class ReferenceLink : public BusSteps {
public:
    int i2cInit(Port& port) override {
        std::uint8_t pins = 0x00;
        FT_GetBitMode(port.ftHandle, &pins);
        FT_SetBitMode(port.ftHandle, port.i2cOut | (pins & PIN_SDA), FT_BITMODE_SYNC_BITBANG);
        return 0;
    }

    int i2cStart(Port& port) override {
        lines(port, false, false);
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

    int i2cStop(Port& port) override {
        put(port, 0x00);
        lines(port, true, true);
        lines(port, false, true);
        return lines(port, false, false);
    }

    int i2cTxByte(Port& port, std::uint8_t byte) override {
        for (int bit = 7; bit >= 0; --bit) clockBit(port, ((byte >> bit) & 1) != 0);
        lines(port, false, false);
        sample(port);  // the acknowledge, not examined
        put(port, PIN_SDA);
        return lines(port, true, false);
    }

    int i2cRxByte(Port& port, I2cAck ack) override {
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

    void i2cClockCheck(Port& port) override { sample(port); }

    void spiMaskStep(Port& port) override {
        if (!open(port)) return;
        port.pinDir = static_cast<std::uint8_t>((port.pinDir & SPI_DIR_KEEP) | SPI_DIR_OUTPUTS);
        FT_SetBitMode(port.ftHandle, port.pinDir, FT_BITMODE_SYNC_BITBANG);
    }

    void spiOutput(Port& port, int flush) override {
        if (!open(port)) return;
        spiMaskStep(port);
        tx_.push_back(static_cast<std::uint8_t>(port.spiOut & 0xFF));
        if (flush || tx_.size() >= kTxBufferSize) writeQueue(port);
    }

    unsigned spiInput(Port& port) override {
        if (!open(port)) return 0xFF;
        spiMaskStep(port);
        std::uint8_t pins = 0;
        if (FT_GetBitMode(port.ftHandle, &pins) != FT_OK) return 0xFF;
        return pins;
    }

    int spiSampleSdo(Port& port) override {
        if (!open(port)) return 1;
        writeQueue(port);
        spiMaskStep(port);
        std::uint8_t pins = 0;
        if (FT_GetBitMode(port.ftHandle, &pins) != FT_OK) return 1;
        return (pins & PIN_SDO) ? 1 : 0;
    }

    void spiMarkSample(Port& port) override { sdo_.push_back(spiSampleSdo(port)); }

    std::vector<int> spiTakeSamples(Port& port) override {
        writeQueue(port);
        std::vector<int> out;
        out.swap(sdo_);
        return out;
    }

    void spiPinsCheck(Port& port) override {
        if (!open(port)) return;
        spiMaskStep(port);
        std::uint8_t pins = 0;
        FT_GetBitMode(port.ftHandle, &pins);
    }

private:
    static constexpr int kStartAttempts = 10;
    static constexpr int kStartSampledAttempts = 3;
    static constexpr double kStartRetryWait = 0.001;
    static constexpr std::size_t kTxBufferSize = 1024;

    static bool open(const Port& port) { return port.ftHandle != FT_HANDLE_NONE; }

    static int lines(Port& port, bool sclLow, bool sdaLow) {
        std::uint8_t dir = port.pinDir & static_cast<std::uint8_t>(~PINS_I2C);
        if (sclLow) dir |= PIN_SCL;
        if (sdaLow) dir |= PIN_SDA;
        port.pinDir = dir;
        return static_cast<int>(FT_SetBitMode(port.ftHandle, port.pinDir, FT_BITMODE_SYNC_BITBANG));
    }

    static void put(Port& port, std::uint8_t v) {
        const std::uint8_t byte = port.i2cOut | v;
        std::uint32_t written = 0;
        FT_Write(port.ftHandle, &byte, 1, &written);
    }

    static std::uint8_t sample(Port& port) {
        std::uint8_t pins = 0xFF;
        FT_GetBitMode(port.ftHandle, &pins);
        return pins;
    }

    static int clockBit(Port& port, bool one) {
        const std::uint8_t v = one ? PIN_SDA : 0x00;
        put(port, v);
        lines(port, true, !one);
        lines(port, false, !one);
        sample(port);
        put(port, v);
        return lines(port, true, !one);
    }

    void writeQueue(Port& port) {
        if (tx_.empty()) return;  // a write of nothing moves no pin
        std::uint32_t written = 0;
        FT_Write(port.ftHandle, tx_.data(), static_cast<std::uint32_t>(tx_.size()), &written);
        tx_.clear();
    }

    std::vector<std::uint8_t> tx_;
    std::vector<int> sdo_;
};

}  // namespace testsupport
