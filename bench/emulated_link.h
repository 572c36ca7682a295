// SPDX-License-Identifier: MIT
#pragma once
// What the bring-up and a frequency change cost on a real link: the program's
// libftdi1 backend through Debian's libftdi1 on the emulated FT232R, its control
// transfers, bulk transfers and packets counted, and the wall time they come to
// when each control transfer or bulk round trip takes 125 us or 1 ms at full speed.
#include <vector>

#include "bench/operations.h"

namespace bench {

// Prints the table for the bring-up and for every setFrequency among ops.
void reportEmulatedLink(const std::vector<Operation>& ops);

}  // namespace bench
