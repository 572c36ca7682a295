// SPDX-License-Identifier: MIT
#include "sim/port.h"

#include <algorithm>
#include <cmath>

#include "base/clock.h"

namespace sim {

namespace {
// resolve() stops after this many rounds even if devices keep changing what they drive.
constexpr int kMaxSettleRounds = 16;  // devices reacting to devices; the bus settles in two
}

// Starting from the clock's present time keeps the first tick from counting everything before it
// as a wait.
Port::Port() { lastClock_ = base::clock().now(); }

void Port::reset() {
    dir_ = 0;
    latch_ = 0;
    mode_ = kModeReset;
    readback_.clear();
    contended_ = 0;
    contentions_.clear();
    tracing_ = false;
    trace_ = Trace{};
    timeUs_ = 0;
    lastClock_ = base::clock().now();
    // levels_ is not reset, so devices are told only if resolving with all pins as inputs changes
    // a level.
    resolve();
}

void Port::tick(bool transfer) {
    const double now = base::clock().now();
    // A clock that stands still or goes back adds no wait; lastClock_ follows it either way.
    if (now > lastClock_) {
        // For example, a 2.5 ms gap adds 2500 µs plus the operation's 1 µs to timeUs_, and
        // 2,500,000 ns plus the transfer's 20000 ns to busTimeNs_.
        const auto gap = static_cast<std::uint64_t>(std::llround((now - lastClock_) * 1e6));
        if (gap > 0) {
            if (tracing_) trace_.waits.push_back({timeUs_, gap});
            timeUs_ += gap;
        }
        busTimeNs_ += static_cast<std::uint64_t>(std::llround((now - lastClock_) * 1e9));
    }
    lastClock_ = now;
    timeUs_ += kUsPerOperation;
    busTimeNs_ += transfer ? kNsPerTransfer : kNsPerByte;
    if (tracing_) trace_.endUs = timeUs_;
}

bool Port::setBitMode(std::uint8_t mask, std::uint8_t mode) {
    if (mode != kModeReset && mode != kModeAsync && mode != kModeSync) return false;
    tick();
    mode_ = mode;
    // Reset mode makes every pin an input, whatever the mask.
    dir_ = mode == kModeReset ? 0 : mask;
    resolve();
    // A release that changes no level is still a change of the port.
    if (tracing_ && dir_ != tracedDir_) trace_.changes.push_back({timeUs_, levels_, dir_});
    tracedDir_ = dir_;
    return true;
}

void Port::write(const std::uint8_t* data, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // Only the first byte of a write starts a transfer: three bytes take 20000 + 67 + 67 ns of
        // bus time and 3 µs of trace time.
        tick(i == 0);
        // In reset mode the byte still takes time, but the latch does not change.
        if (mode_ == kModeReset) continue;  // serial mode: the bytes leave on TXD, not the pins
        if (mode_ == kModeSync) {
            // The sample is taken before the new latch is driven; past 4096 samples, the oldest is
            // dropped.
            if (readback_.size() >= kReadbackKept) readback_.pop_front();
            readback_.push_back(levels_);
        }
        latch_ = data[i];
        resolve();
    }
}

std::size_t Port::takeReadback(std::uint8_t* out, std::size_t count) {
    tick();
    const std::size_t n = std::min(count, readback_.size());
    std::copy_n(readback_.begin(), n, out);
    // Samples taken are removed; the rest wait for the next call.
    readback_.erase(readback_.begin(), readback_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

std::uint8_t Port::readPins() {
    tick();
    return levels_;
}

void Port::attach(PinDevice* device) {
    // Null and already attached devices are ignored; resolving at once lets the new device's drive
    // take effect.
    if (device && std::find(devices_.begin(), devices_.end(), device) == devices_.end()) {
        devices_.push_back(device);
        resolve();
    }
}

void Port::detach(PinDevice* device) {
    devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
    resolve();
}

void Port::refresh() { resolve(); }

void Port::startTrace() {
    tick();
    tracing_ = true;
    trace_ = Trace{};
    trace_.initial = levels_;
    trace_.initialDirection = dir_;
    tracedDir_ = dir_;
    // Trace time restarts at 0; busTimeNs_ keeps running.
    timeUs_ = 0;
    trace_.endUs = 0;
}

void Port::resolve() {
    for (int round = 0; round < kMaxSettleRounds; ++round) {
        std::uint8_t pulled = 0, driven = 0, drivenLevels = 0;
        for (const PinDevice* d : devices_) {
            pulled |= d->pullDownMask();
            const std::uint8_t m = d->driveMask();
            driven |= m;
            // When two devices drive the same pin, the later-attached one wins.
            drivenLevels = static_cast<std::uint8_t>((drivenLevels & ~m) | (d->driveLevels() & m));
        }
        // Inputs: pull-up high, unless driven by a device or pulled low.
        std::uint8_t level = static_cast<std::uint8_t>((0xFF & ~driven) | (drivenLevels & driven));
        // Port outputs override what devices drive, and pull-downs then override both. For
        // example, with dir 0x01, latch 0x01 and pin 0 pulled, the pin reads low and contended is
        // 0x01.
        level = static_cast<std::uint8_t>((level & ~dir_) | (latch_ & dir_));
        const std::uint8_t contended = static_cast<std::uint8_t>(dir_ & latch_ & pulled);
        level &= static_cast<std::uint8_t>(~pulled);

        // Only pins newly in contention are recorded; contention that continues is not logged
        // again.
        const std::uint8_t fresh = static_cast<std::uint8_t>(contended & ~contended_);
        if (fresh) contentions_.push_back({timeUs_, fresh});
        contended_ = contended;

        // The bus has settled when a round changes no level; otherwise devices react in
        // pinsChanged, and the next round picks up their new drive.
        if (level == levels_) return;
        levels_ = level;
        if (tracing_) trace_.changes.push_back({timeUs_, levels_, dir_});
        tracedDir_ = dir_;
        for (PinDevice* d : devices_) d->pinsChanged(levels_);
    }
}

}  // namespace sim
