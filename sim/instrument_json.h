// SPDX-License-Identifier: MIT
#pragma once
// The simulated instrument's state as JSON: connection, PLL power, mode and
// registers, expander I/O control and pin levels, DAC codes, wipers, output.
#include <string>

#include "sim/instrument.h"

namespace sim {
std::string instrumentJson(SimulatedInstrument& inst);
}  // namespace sim

// The same of the process-wide simulated instrument.
std::string simulatedInstrumentJson();
