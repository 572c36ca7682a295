// SPDX-License-Identifier: MIT
#pragma once
// The simulated I2C bus on the port's SCL (pin 0) and SDA (pin 1). It decodes the
// wire edge by edge, calls the addressed sim::I2cDevice, and pulls SDA low for the
// device's acknowledges and 0 data bits. An address nobody answers is not
// acknowledged. Every decoded transaction is logged for tests.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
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

// A timing the bus's devices need that the wire did not keep.
struct I2cTimingViolation {
    std::string what;      // e.g. "tBUF"
    std::uint64_t atNs;    // bus time it was seen
    std::uint64_t tookNs;  // what the wire gave
    std::uint64_t needNs;  // what the data sheets ask
};

// Standard-mode I2C timing (100 kHz), which the DS4520, MCP4728 and MCP4561 all
// accept and whose figures are the longest: the bus runs far below 100 kHz here.
namespace i2ctiming {
constexpr std::uint64_t kBufNs = 4700;    // bus free between a STOP and a START
constexpr std::uint64_t kHdStaNs = 4000;  // START to the first SCL fall
constexpr std::uint64_t kSuStaNs = 4700;  // SCL rise to a repeated START
constexpr std::uint64_t kSuStoNs = 4000;  // SCL rise to STOP
constexpr std::uint64_t kLowNs = 4700;    // SCL low
constexpr std::uint64_t kHighNs = 4000;   // SCL high
constexpr std::uint64_t kSuDatNs = 250;   // SDA settled before SCL rises
}  // namespace i2ctiming

class I2cBus : public PinDevice {
public:
    // Where the bus time of the timing checks comes from (nanoseconds); without one
    // nothing is checked.
    void setTimeSource(std::function<std::uint64_t()> now) { now_ = std::move(now); }
    const std::vector<I2cTimingViolation>& timingViolations() const { return violations_; }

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
    void need(const char* what, std::uint64_t since, std::uint64_t least);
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

    std::function<std::uint64_t()> now_;
    std::vector<I2cTimingViolation> violations_;
    std::uint64_t sclRose_ = 0, sclFell_ = 0, sdaMoved_ = 0, stopAt_ = 0, startAt_ = 0;
    bool afterStop_ = true, afterStart_ = false;
};

}  // namespace sim
