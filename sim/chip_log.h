// SPDX-License-Identifier: MIT
#pragma once
// What one simulated I2C chip saw of the bus, transaction by transaction, so tests
// can assert on the bytes a chip actually received and sent.
#include <cstdint>
#include <vector>

#include "sim/i2c_device.h"

namespace sim {

// One addressed stretch: from a START or repeated START to the next one or the STOP.
struct ChipSegment {
    bool read = false;
    std::vector<uint8_t> bytes;  // written by the master, or sent by the chip
    std::vector<bool> acks;      // per byte: chip's ACK (write) or master's ACK (read)
    bool operator==(const ChipSegment& o) const {
        return read == o.read && bytes == o.bytes && acks == o.acks;
    }
};

// START ... STOP, as seen by one chip.
struct ChipTransaction {
    std::vector<ChipSegment> segments;
    bool stopped = false;
    // Bytes written by the master in the first segment (the usual write transaction).
    const std::vector<uint8_t>& written() const {
        static const std::vector<uint8_t> none;
        return segments.empty() ? none : segments.front().bytes;
    }
};

class ChipLog {
public:
    void begin(bool read) {
        hasPendingRead_ = false;
        if (open_.empty() || open_.back().stopped) open_.push_back(ChipTransaction{});
        open_.back().segments.push_back(ChipSegment{read, {}, {}});
    }
    void byte(uint8_t b, bool ack) {
        if (open_.empty() || open_.back().segments.empty()) return;
        open_.back().segments.back().bytes.push_back(b);
        open_.back().segments.back().acks.push_back(ack);
    }
    // A byte the chip puts out; it counts once the master has clocked its acknowledge
    // (a chip fetches the next byte after each ACK, and a STOP may cut that one off).
    void sent(uint8_t b) {
        pendingRead_ = b;
        hasPendingRead_ = true;
    }
    void masterAck(bool ack) {
        if (!hasPendingRead_) return;
        hasPendingRead_ = false;
        byte(pendingRead_, ack);
    }
    void end() {
        hasPendingRead_ = false;
        if (!open_.empty()) open_.back().stopped = true;
    }
    const std::vector<ChipTransaction>& transactions() const { return open_; }
    void clear() {
        open_.clear();
        hasPendingRead_ = false;
    }

private:
    std::vector<ChipTransaction> open_;
    uint8_t pendingRead_ = 0;
    bool hasPendingRead_ = false;
};

// Common ground of the chip models: address, the silent fault, and the log.
class LoggedChip : public I2cDevice {
public:
    explicit LoggedChip(uint8_t address) : address_(address & 0xFE) {}
    uint8_t address() const override { return address_; }
    void masterAck(bool ack) override { log_.masterAck(ack); }

    // Fault: the chip answers nothing (no acknowledge, drives nothing).
    void setSilent(bool s) { silent_ = s; }
    const ChipLog& log() const { return log_; }
    void clearLog() { log_.clear(); }

protected:
    uint8_t address_;
    bool silent_ = false;
    ChipLog log_;
};

}  // namespace sim
