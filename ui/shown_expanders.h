// SPDX-License-Identifier: MIT
#pragma once
// The expanders' record as the panels show it. While the instrument worker has work
// the driver's record is its own: the user-interface thread then shows the copy the
// last completion brought back (or what it last read itself), and reads the record
// directly only once the worker is done with it.
#include <array>
#include <cstdint>

#include "chips/ds4520.h"

struct Instrument;

struct ExpanderRecord {
    std::array<std::uint32_t, DS4520_COUNT> outputs{};   // wanted levels, pins 0..8
    std::array<std::uint32_t, DS4520_COUNT> contents{};  // levels last sent, with pending flags
};

// A copy of the instrument's record, taken where the instrument may be read (a job).
ExpanderRecord expanderRecord(const Instrument& inst);

// The record as the caller may show it now.
ExpanderRecord shownExpanders();

// A completion hands over the copy its job took: shown until a newer one comes.
void noteExpanders(const ExpanderRecord& record);
