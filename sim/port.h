// SPDX-License-Identifier: MIT
#pragma once
// The simulated FTDI port: eight pins with a direction mask, an output latch,
// asynchronous and synchronous bit-bang, and pin sampling. Each pin resolves as
// the wiring would: an output drives its latch bit; an input reads its pull-up
// unless a device pulls it low or drives it. A device pulling low a pin that the
// port drives high is recorded as contention (the pin then reads low).
//
// Time: each port operation takes one microsecond of bus time, and a move of
// base::clock() between operations (a wait) is added as it is; the trace uses
// that time. The timing checks of the devices use a second, finer measure that
// keeps to what the chips can rely on: a USB transfer (a mode or direction change,
// a pin read, a write, a read-back) takes at least kNsPerTransfer, and the bytes of
// one write follow each other at the bit-bang rate (kNsPerByte).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "sim/pin_device.h"
#include "sim/vcd.h"

namespace sim {

struct Contention {
    std::uint64_t timeUs;
    std::uint8_t pins;  // pins driven high by the port and pulled low by a device
};

class Port {
    friend struct StateCodec;  // sim/instrument_state.cpp: kept between runs

public:
    static constexpr std::uint8_t kModeReset = 0x00;
    static constexpr std::uint8_t kModeAsync = 0x01;
    static constexpr std::uint8_t kModeSync = 0x04;
    static constexpr std::uint64_t kUsPerOperation = 1;
    // The least a full-speed USB transfer takes on the bus: its token, data and
    // handshake packets at 12 Mbit/s (the host's turnaround only adds to it).
    static constexpr std::uint64_t kNsPerTransfer = 20000;
    // One byte of bit-bang output: the FT232R clocks bit-bang bytes at 16 times the
    // baud rate, 921600 baud (divisor 3.25 of 3 MHz: 923077) giving 67.7 ns; taken
    // as 67 ns, the shorter.
    static constexpr std::uint64_t kNsPerByte = 67;
    // Read-back kept for the host; beyond it the oldest samples are dropped (a
    // program that never reads them loses nothing it wanted).
    static constexpr std::size_t kReadbackKept = 4096;

    Port();

    // Power-on state: every pin an input, latch 0, not in bit-bang mode.
    // Attached devices stay attached; contention and trace are cleared.
    void reset();

    // What the USB chip does on the backend's calls.
    // Returns false for a mode the port does not know (nothing changes then).
    bool setBitMode(std::uint8_t mask, std::uint8_t mode);
    // Puts each byte on the output pins in order (bit-bang modes only). In synchronous
    // mode the pins are sampled just before each byte is driven, as the FT232R does:
    // the sample of byte n shows the pins as byte n - 1 left them.
    void write(const std::uint8_t* data, std::size_t count);
    // Takes up to count read-back samples, oldest first; how many were taken.
    std::size_t takeReadback(std::uint8_t* out, std::size_t count);
    std::uint8_t readPins();

    // Devices on the pins (not owned). Call refresh() when a device changes
    // what it drives outside pinsChanged().
    void attach(PinDevice* device);
    void detach(PinDevice* device);
    void refresh();

    std::uint8_t direction() const { return dir_; }
    std::uint8_t latch() const { return latch_; }
    std::uint8_t mode() const { return mode_; }
    std::uint8_t levels() const { return levels_; }
    // Bytes written in synchronous mode whose read-back nobody has taken.
    std::uint64_t readbackPending() const { return readback_.size(); }
    void clearReadback() { readback_.clear(); }

    const std::vector<Contention>& contentions() const { return contentions_; }
    void clearContentions() { contentions_.clear(); }

    // Tracing starts at time 0 with the present levels.
    void startTrace();
    void stopTrace() { tracing_ = false; }
    bool tracing() const { return tracing_; }
    const Trace& trace() const { return trace_; }
    std::uint64_t timeUs() const { return timeUs_; }
    // The bus time of the timing checks, in nanoseconds (see above).
    std::uint64_t busTimeNs() const { return busTimeNs_; }

private:
    // One operation; transfer: it begins a USB transfer (not a further byte of one).
    void tick(bool transfer = true);
    void resolve();

    std::vector<PinDevice*> devices_;
    std::uint8_t dir_ = 0, latch_ = 0, mode_ = kModeReset, levels_ = 0xFF;
    std::uint8_t contended_ = 0;
    std::deque<std::uint8_t> readback_;
    std::uint8_t tracedDir_ = 0;
    std::vector<Contention> contentions_;
    bool tracing_ = false;
    Trace trace_;
    std::uint64_t timeUs_ = 0;
    std::uint64_t busTimeNs_ = 0;
    double lastClock_ = 0.0;
};

// A device that pulls some pins low (a stuck SDA, for instance) until released.
class LineHolder : public PinDevice {
public:
    explicit LineHolder(std::uint8_t pins = 0) : pins_(pins) {}
    void hold(std::uint8_t pins) { pins_ = pins; }
    void pinsChanged(std::uint8_t) override {}
    std::uint8_t pullDownMask() const override { return pins_; }

private:
    std::uint8_t pins_;
};

}  // namespace sim
