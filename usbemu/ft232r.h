// SPDX-License-Identifier: MIT
#pragma once
// The FT232R as the host sees it over USB: its vendor control requests, its
// bit-bang port and the two FIFOs between USB and the port (128 bytes host to
// chip, 256 bytes chip to host). The eight pins are a sim::Port, so whatever is
// wired to that port sees the edges the simulator backend would give it.
#include <cstddef>
#include <cstdint>
#include <deque>

#include "usbemu/round_trip_floor.h"

namespace sim {
class Port;
}

namespace usbemu {

// One control request as it came over the wire (the setup packet).
struct ControlRequest {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
};

// The chip's baud rate from the divisor of a set-baud-rate request: 3 MHz over
// n + eighths, the codes 0 and 1 meaning 3 MHz and 2 MHz.
std::uint32_t ft232rBaudRate(std::uint16_t value, std::uint16_t index);

class Ft232r {
public:
    static constexpr std::size_t kTxFifoSize = 128;  // host to chip
    static constexpr std::size_t kRxFifoSize = 256;  // chip to host
    static constexpr std::size_t kPacketSize = 64;   // bulk endpoints, full speed
    static constexpr std::size_t kStatusBytes = 2;   // at the head of every IN packet
    static constexpr std::uint8_t kModemStatus = 0x01;
    static constexpr std::uint8_t kLineStatus = 0x60;  // transmitter empty

    static constexpr std::uint8_t kRequestReset = 0x00;
    static constexpr std::uint8_t kRequestSetBaudRate = 0x03;
    static constexpr std::uint8_t kRequestSetLatency = 0x09;
    static constexpr std::uint8_t kRequestSetBitMode = 0x0B;
    static constexpr std::uint8_t kRequestReadPins = 0x0C;
    static constexpr std::uint16_t kResetChip = 0;
    static constexpr std::uint16_t kPurgeHostToChip = 1;
    static constexpr std::uint16_t kPurgeChipToHost = 2;

    static constexpr std::uint8_t kModeReset = 0x00;
    static constexpr std::uint8_t kModeAsync = 0x01;
    static constexpr std::uint8_t kModeSync = 0x04;

    static constexpr std::uint32_t kPowerOnBaud = 9600;
    static constexpr std::uint8_t kPowerOnLatencyMs = 16;
    static constexpr double kBitBangClocksPerBaud = 16.0;

    // port nullptr: nothing on the pins, which then read high.
    explicit Ft232r(sim::Port* port) : port_(port) {}

    // A vendor request (type 0x40 or 0xC0): bytes moved through data, or a libusb
    // error code (LIBUSB_ERROR_PIPE, a stall, for a request the chip does not know).
    int vendorRequest(const ControlRequest& r, unsigned char* data);

    // One bulk OUT packet: false (NAK) while the host-to-chip FIFO has no room for it.
    bool takePacket(const unsigned char* data, std::size_t length);
    // One bulk IN packet into out: the two status bytes and up to room - 2 bytes of
    // the chip-to-host FIFO (room at most kPacketSize, at least kStatusBytes). Its length.
    std::size_t givePacket(unsigned char* out, std::size_t room);

    // A USB bus reset: both FIFOs emptied. The pins keep their state.
    void busReset();

    // Counts the fewest round trips for what the pins go through from now on
    // (nullptr: stops counting). Not owned.
    void setRoundTripFloor(RoundTripFloor* floor) { floor_ = floor; }
    // A bulk IN transfer brought bytes of the chip-to-host FIFO to the host.
    void readBackFetched() {
        if (floor_) floor_->fetch();
    }

    std::uint32_t baudRate() const { return baud_; }
    // Seconds one byte takes on the pins in bit-bang mode: the bit-bang clock runs
    // at 16 times the baud rate set, one byte per clock.
    double byteSeconds() const { return 1.0 / (kBitBangClocksPerBaud * baud_); }
    std::uint8_t latencyMs() const { return latencyMs_; }
    std::uint8_t bitMode() const { return mode_; }
    std::uint8_t direction() const { return direction_; }
    std::size_t txFill() const { return tx_.size(); }
    std::size_t rxFill() const { return rx_.size(); }
    // Most bytes the chip-to-host FIFO ever held; bytes taken from the host-to-chip FIFO.
    std::size_t rxHighWater() const { return rxHighWater_; }
    std::uint64_t bytesTaken() const { return bytesTaken_; }

private:
    // Moves bytes from the host-to-chip FIFO onto the pins. In synchronous mode
    // the pins are sampled before each byte is driven (the read-back lags by one
    // byte), and the chip stops while the chip-to-host FIFO is full.
    void run();
    std::uint8_t pins() const;

    sim::Port* port_;
    std::deque<std::uint8_t> tx_, rx_;
    std::size_t rxHighWater_ = 0;
    std::uint64_t bytesTaken_ = 0;
    std::uint32_t baud_ = kPowerOnBaud;
    std::uint8_t latencyMs_ = kPowerOnLatencyMs;
    std::uint8_t mode_ = kModeReset;
    std::uint8_t direction_ = 0;
    std::uint8_t latch_ = 0;
    RoundTripFloor* floor_ = nullptr;
};

}  // namespace usbemu
