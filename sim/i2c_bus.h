// SPDX-License-Identifier: MIT
#pragma once
// The simulated I2C bus on the port's SCL (pin 0) and SDA (pin 1). It decodes the
// wire edge by edge, calls the addressed sim::I2cDevice, and pulls SDA low for the
// device's acknowledges and 0 data bits. An address nobody answers is not
// acknowledged. Every decoded transaction is logged for tests.
#include <cstdint>
#include <set>
#include <vector>

#include "sim/i2c_device.h"
#include "sim/pin_device.h"

namespace sim {

// One transfer from a START (or repeated START) to the next START or STOP.
struct I2cTransaction {
    std::uint8_t address = 0;        // the address byte as sent, read bit included
    bool addressAck = false;         // some device acknowledged the address
    std::vector<std::uint8_t> data;  // bytes as they stood on SDA
    std::vector<bool>
        acks;              // per byte: acknowledged (by the device on writes, the master on reads)
    bool stopped = false;  // ended by a STOP (false: by a repeated START, or still open)
    bool read() const { return (address & 0x01) != 0; }
};

class I2cBus : public PinDevice {
public:
    static constexpr std::uint8_t kScl = 0x01;
    static constexpr std::uint8_t kSda = 0x02;

    // Devices are not owned.
    void add(I2cDevice* device);
    void remove(I2cDevice* device);
    void clear();
    // A silent device ignores the bus entirely (it never acknowledges).
    void setSilent(std::uint8_t address, bool silent);

    // Forget the decoding state (bus idle, SDA released) and the log.
    void reset();

    const std::vector<I2cTransaction>& log() const { return log_; }
    // The transactions whose address byte, read bit ignored, is address.
    std::vector<I2cTransaction> logFor(std::uint8_t address) const;
    void clearLog() { log_.clear(); }

    void pinsChanged(std::uint8_t levels) override;
    std::uint8_t pullDownMask() const override { return pullSda_ ? kSda : 0; }

private:
    enum class State { Idle, Address, AddressAck, WriteData, WriteAck, ReadData, ReadAck, Ignore };

    void onStart();
    void onStop();
    void onSclRise(bool sda);
    void onSclFall();
    void driveReadBit();
    I2cDevice* find(std::uint8_t address) const;

    std::vector<I2cDevice*> devices_;
    std::set<std::uint8_t> silent_;
    std::vector<I2cDevice*> addressedSinceStop_;
    std::vector<I2cTransaction> log_;
    State state_ = State::Idle;
    I2cDevice* current_ = nullptr;
    bool scl_ = true, sda_ = true, pullSda_ = false;
    int bits_ = 0;
    std::uint8_t shift_ = 0, readByte_ = 0;
    bool ackPending_ = false;
};

}  // namespace sim
