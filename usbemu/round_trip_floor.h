// SPDX-License-Identifier: MIT
#pragma once
// The fewest USB round trips that could give the FT232R's pins what they got, with
// every sample the program took. Fed by the chip as it goes, it counts:
// - each change of the direction mask (or into or out of bit-bang mode): one
//   set-bit-mode request, as SCL and SDA are released by switching direction;
// - between two such changes, one transfer when the pins' levels change or a sample
//   is taken there (every level byte of the stretch fits in one write, and a sample
//   comes back as that write's synchronous read-back or as one pin read);
// - each fetch of read-back the program made.
// Mode changes between asynchronous and synchronous bit-bang, purges and the chip's
// configuration requests are not pin work and are left out.
#include <cstdint>

namespace usbemu {

class RoundTripFloor {
public:
    void clear() { *this = RoundTripFloor{}; }
    std::uint64_t count() const { return count_; }

    // The direction mask changes from before to after.
    void direction(std::uint8_t before, std::uint8_t after) {
        // Latch bits set while their pin was an input reach the pin now: the byte
        // that set them had to go out in the stretch before this change.
        const auto newlyDriven = static_cast<std::uint8_t>(after & ~before);
        if (newlyDriven & latchSetUndriven_) stretchTransfer();
        latchSetUndriven_ = static_cast<std::uint8_t>(latchSetUndriven_ & ~after);
        ++count_;
        stretchPaid_ = false;
    }
    // A byte written onto the latch, the direction being dir.
    void latch(std::uint8_t before, std::uint8_t after, std::uint8_t dir) {
        const auto changed = static_cast<std::uint8_t>(before ^ after);
        if (changed & dir) stretchTransfer();
        latchSetUndriven_ = static_cast<std::uint8_t>(latchSetUndriven_ | (changed & ~dir));
    }
    // A pin read.
    void sample() { stretchTransfer(); }
    // A bulk read that brought read-back.
    void fetch() { ++count_; }

private:
    void stretchTransfer() {
        if (stretchPaid_) return;
        stretchPaid_ = true;
        ++count_;
    }

    std::uint64_t count_ = 0;
    bool stretchPaid_ = false;
    std::uint8_t latchSetUndriven_ = 0;
};

}  // namespace usbemu
