// SPDX-License-Identifier: MIT
#pragma once
// The simulated instrument's state as JSON text, so that it can stay plugged in and
// powered between runs of the programs: the port's set-up and pins, each expander's
// registers and EEPROM, the DACs' registers and EEPROMs, the potentiometers' memory,
// and the PLL's power, serial mode, registers and serial decoder. Logs, traces and
// faults are not kept, nor EEPROM busy times (a write has finished by the next run).
#include <string>

namespace sim {

class SimulatedInstrument;

std::string saveInstrumentState(SimulatedInstrument& inst);

// All or nothing: when the text is not a complete state of this instrument, false with
// the reason in *error, and the instrument is left as it was.
bool restoreInstrumentState(SimulatedInstrument& inst, const std::string& text, std::string* error);

}  // namespace sim
