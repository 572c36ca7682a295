// SPDX-License-Identifier: MIT
#pragma once
// A file that keeps the simulated instrument between runs of the command line: read
// when a run starts, written when it ends (atomically: a new file renamed over the old).
#include <string>

namespace sim {

class SimulatedInstrument;

enum class StateFileRead {
    Restored,  // the instrument now holds the file's state
    Missing,   // no such file: the instrument stays as built, freshly plugged in
    Refused,   // unreadable, too large or not a state of this instrument: nothing changed
};

StateFileRead loadStateFile(SimulatedInstrument& inst, const std::string& path, std::string* error);
bool saveStateFile(SimulatedInstrument& inst, const std::string& path, std::string* error);

}  // namespace sim
