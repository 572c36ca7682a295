// SPDX-License-Identifier: MIT
#pragma once
// The levels one pin of a simulated DS4520 took, transaction by transaction, replayed
// from what the chip received: a glitch that a later write undoes still shows here.
#include <array>
#include <cstdint>
#include <vector>

#include "sim/ds4520.h"

namespace testsupport {

class PinHistory {
public:
    // Starts watching now: the chip's log is cleared and its pull-up and I/O control
    // registers taken as the starting point.
    PinHistory(sim::Ds4520& chip, int pin) : chip_(chip), pin_(pin) {
        chip.clearLog();
        for (int k = 0; k < 4; ++k)
            start_[k] = chip.reg(static_cast<uint8_t>(sim::ds4520reg::PULLUP_LO + k));
    }

    // The start level, then the level after each transaction since.
    std::vector<int> levels() const {
        std::array<uint8_t, 4> r = start_;  // F0, F1 pull-ups; F2, F3 I/O control
        std::vector<int> out{level(r)};
        for (const auto& t : chip_.log().transactions()) {
            if (t.segments.empty() || t.segments.front().read) continue;
            const auto& b = t.written();
            for (size_t k = 1; k < b.size(); ++k) {
                const int reg = b[0] + static_cast<int>(k) - 1;  // the pointer advances
                if (reg >= sim::ds4520reg::PULLUP_LO && reg <= sim::ds4520reg::IOCTL_HI)
                    r[reg - sim::ds4520reg::PULLUP_LO] = b[k];
            }
            out.push_back(level(r));
        }
        return out;
    }

    // The pin went from low to high at some moment.
    bool rose() const {
        const std::vector<int> l = levels();
        for (size_t i = 1; i < l.size(); ++i)
            if (!l[i - 1] && l[i]) return true;
        return false;
    }

private:
    int level(const std::array<uint8_t, 4>& r) const {
        const int hi = pin_ / 8, bit = pin_ % 8;
        return ((r[2 + hi] >> bit) & 1) && ((r[hi] >> bit) & 1) ? 1 : 0;
    }

    sim::Ds4520& chip_;
    int pin_;
    std::array<uint8_t, 4> start_{};
};

}  // namespace testsupport
