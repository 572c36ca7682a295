// SPDX-License-Identifier: MIT
#include "usbemu/ft232r.h"

#include <libusb-1.0/libusb.h>

#include <algorithm>

#include "sim/port.h"

namespace usbemu {

namespace {

constexpr std::uint32_t kBaseClockHz = 3000000;
constexpr std::uint32_t kEighths = 8;
constexpr std::uint16_t kDivisorMask = 0x3FFF;
constexpr int kFractionShift = 14;
constexpr std::uint16_t kFractionLowMask = 0x3;
constexpr std::uint16_t kFractionHighBit = 0x1;  // third fraction bit, in wIndex
constexpr int kFractionHighShift = 2;
// Fraction code (three bits) -> eighths added to the divisor.
constexpr std::uint32_t kFractionEighths[] = {0, 4, 2, 1, 3, 5, 6, 7};
constexpr std::uint32_t kDivisorFor3MHz = 0;
constexpr std::uint32_t kDivisorFor2MHz = 1;
constexpr std::uint32_t k2MHz = 2000000;
constexpr std::uint8_t kAllPins = 0xFF;
constexpr int kByteBits = 8;

}  // namespace

// Example: value 26 and index 0 give n = 26 and code 0, so divisor8 = 208 and the rate is
// (24000000 + 104) / 208 = 115385. n of 0 or 1 is special only when the fraction is zero.
std::uint32_t ft232rBaudRate(std::uint16_t value, std::uint16_t index) {
    const std::uint32_t n = value & kDivisorMask;
    // Bits 14 and 15 of value are the code's two low bits, and bit 0 of index is its third.
    const unsigned code = static_cast<unsigned>((value >> kFractionShift) & kFractionLowMask) |
                          static_cast<unsigned>((index & kFractionHighBit) << kFractionHighShift);
    const std::uint32_t eighths = kFractionEighths[code];
    if (eighths == 0 && n == kDivisorFor3MHz) return kBaseClockHz;
    if (eighths == 0 && n == kDivisorFor2MHz) return k2MHz;
    const std::uint32_t divisor8 = n * kEighths + eighths;
    // Adding half the divisor rounds to the nearest rate. divisor8 cannot be zero here, because n
    // = 0 with zero eighths returned above.
    return (kBaseClockHz * kEighths + divisor8 / 2) / divisor8;
}

int Ft232r::vendorRequest(const ControlRequest& r, unsigned char* data) {
    // Reading the pins is allowed only as an IN request, and every other request only as OUT; a
    // wrong direction stalls.
    const bool in = (r.requestType & LIBUSB_ENDPOINT_IN) != 0;
    if (r.request == kRequestReadPins) {
        if (!in) return LIBUSB_ERROR_PIPE;
        // A zero-length read returns nothing and takes no sample.
        if (r.length == 0) return 0;
        if (floor_) floor_->sample();
        data[0] = pins();
        return 1;
    }
    if (in) return LIBUSB_ERROR_PIPE;
    switch (r.request) {
        case kRequestReset:
            // Reset value 0 empties both FIFOs, 1 only host-to-chip and 2 only chip-to-host; any
            // other value empties none, yet run still resumes.
            if (r.value == kResetChip || r.value == kPurgeHostToChip) tx_.clear();
            if (r.value == kResetChip || r.value == kPurgeChipToHost) rx_.clear();
            run();
            return 0;
        case kRequestSetBaudRate:
            baud_ = ft232rBaudRate(r.value, r.index);
            return 0;
        case kRequestSetLatency:
            latencyMs_ = static_cast<std::uint8_t>(r.value);
            return 0;
        case kRequestSetBitMode: {
            const std::uint8_t directionBefore = direction_;
            const bool bitBangBefore = mode_ != kModeReset;
            // The high byte is the mode and the low byte the direction; reset mode forces every
            // pin to input.
            mode_ = static_cast<std::uint8_t>(r.value >> kByteBits);
            direction_ = mode_ == kModeReset ? 0 : static_cast<std::uint8_t>(r.value);
            // The floor hears of a change of direction, or of entering or leaving bit-bang mode; a
            // request that changes neither is not reported.
            if (floor_ && (direction_ != directionBefore || bitBangBefore != (mode_ != kModeReset)))
                floor_->direction(directionBefore, direction_);
            if (port_) port_->setBitMode(static_cast<std::uint8_t>(r.value), mode_);
            run();
            return 0;
        }
        default:
            return LIBUSB_ERROR_PIPE;
    }
}

// With no port, output pins show the latch and input pins read high. Example: direction 0x0F and
// latch 0x05 give 0x05 | 0xF0 = 0xF5.
std::uint8_t Ft232r::pins() const {
    if (port_) return port_->levels();
    return static_cast<std::uint8_t>((latch_ & direction_) | (kAllPins & ~direction_));
}

void Ft232r::run() {
    while (!tx_.empty()) {
        if (mode_ == kModeSync) {
            // In synchronous mode a full chip-to-host FIFO stops the chip, leaving bytes queued;
            // givePacket or a reset calls run again to go on.
            if (rx_.size() >= kRxFifoSize) return;
            rx_.push_back(pins());
            rxHighWater_ = std::max(rxHighWater_, rx_.size());
        }
        const std::uint8_t byte = tx_.front();
        tx_.pop_front();
        // The floor sees latch changes only in bit-bang modes, though the latch follows every
        // byte.
        if (floor_ && mode_ != kModeReset) floor_->latch(latch_, byte, direction_);
        latch_ = byte;
        if (port_) port_->write(&byte, 1);
        ++bytesTaken_;
    }
}

bool Ft232r::takePacket(const unsigned char* data, std::size_t length) {
    // A packet that does not fit whole is refused whole; no part of it is taken.
    if (kTxFifoSize - tx_.size() < length) return false;
    tx_.insert(tx_.end(), data, data + length);
    run();
    return true;
}

std::size_t Ft232r::givePacket(unsigned char* out, std::size_t room) {
    // room must be at least kStatusBytes, or room - kStatusBytes wraps around; it is capped at one
    // full-speed packet.
    room = std::min(room, kPacketSize);
    out[0] = kModemStatus;
    out[1] = kLineStatus;
    const std::size_t n = std::min(rx_.size(), room - kStatusBytes);
    std::copy_n(rx_.begin(), n, out + kStatusBytes);
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(n));
    // Draining the FIFO may make room for a stalled synchronous run to go on.
    run();
    return kStatusBytes + n;
}

// Unlike a reset request, this does not call run, and the latch, mode and direction are kept.
void Ft232r::busReset() {
    tx_.clear();
    rx_.clear();
}

}  // namespace usbemu
