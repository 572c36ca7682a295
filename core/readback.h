// SPDX-License-Identifier: MIT
#pragma once
// Reading the instrument back over its buses, the PLL's serial bus and I2C, so the
// real and the simulated instrument answer alike; and carrying on from what was read.
#include "core/readback_decode.h"

struct Instrument;

enum class ReadbackScope {
    BringUpCheck,  // PLL identity and the expanders: whether the instrument is up
    Everything,    // also PLL registers 0x00..0x13, the DACs and the potentiometers
};

InstrumentReadback readInstrument(Instrument& inst, ReadbackScope scope);

// Carries on with an instrument found up: the expander driver's records become what
// the expanders hold, with the write cache on as the bring-up leaves it. Returns the
// sync divisor in use, for the caller to make the operator's, so that the next
// frequency keeps it (rounded up where the new band's step needs it).
int adoptInstrumentState(Instrument& inst, const InstrumentReadback& rb);
