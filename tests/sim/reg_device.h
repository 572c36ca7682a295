// SPDX-License-Identifier: MIT
#pragma once
// A small register device for bus tests: the first byte written selects a
// register, further bytes fill registers from there on; reads return registers
// from the selected one on.
#include <array>
#include <cstdint>
#include <vector>

#include "sim/i2c_device.h"

namespace simtest {

class RegDevice : public sim::I2cDevice {
public:
    explicit RegDevice(std::uint8_t address) : addr_(address) {}
    std::uint8_t address() const override { return addr_; }
    bool start(bool read) override {
        selecting_ = !read;
        return true;
    }
    bool write(std::uint8_t byte) override {
        if (selecting_)
            pointer = byte;
        else
            regs[pointer++] = byte;
        selecting_ = false;
        return true;
    }
    std::uint8_t read() override { return regs[pointer++]; }
    void masterAck(bool ack) override { masterAcks.push_back(ack); }
    void stop() override { ++stops; }

    std::array<std::uint8_t, 256> regs{};
    std::uint8_t pointer = 0;
    std::vector<bool> masterAcks;
    int stops = 0;

private:
    std::uint8_t addr_;
    bool selecting_ = false;
};

}  // namespace simtest
