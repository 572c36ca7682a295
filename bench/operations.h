// SPDX-License-Identifier: MIT
#pragma once
// The operations the benchmark measures, and the program state they start from.
#include <functional>
#include <string>
#include <vector>

#include "bench/call_counter.h"
#include "base/clock.h"

namespace bench {

struct Operation {
    std::string name;
    std::function<void()> run;
    // Calls the protocol needs when the devices' logs cannot tell (a lone I2C byte
    // belongs to no transaction); otherwise worked out from what the devices received.
    bool fixedNeed = false;
    CallCounts need;
};

std::vector<Operation> operations();

// Puts the program and the backend in the state the bring-up leaves: panels
// loaded, virtual clock installed, instrument opened through `backend`, PLL in
// open mode, expanders initialised with the write cache on.
void prepare(FtBackend& backend);

// Seconds waited on the benchmark's virtual clock since the last call.
double takeWaits();

// The benchmark's virtual clock (prepare() installs it).
base::VirtualClock& benchClock();

// Runs f with the console silenced: the set-up's messages would bury the table.
void quietly(const std::function<void()>& f);

}  // namespace bench
