// SPDX-License-Identifier: MIT
#pragma once
// Numbers with SCPI unit suffixes and multipliers: 17GHZ, 1.5 MHZ (mega, by the
// convention for hertz), 500 MV (milli), 10 MS, -3 DBM.
#include <string_view>

#include "remote/scpi_status.h"

namespace scpi {

enum class Quantity {
    Frequency,  // hertz
    Power,      // dBm; takes no multiplier
    Voltage,    // volts
    Time,       // seconds
    Count,      // no unit at all
};

// The value in the quantity's base unit, or Error::InvalidSuffix when the suffix
// (upper case, "" for none) is not a unit of that quantity.
Error toBaseUnit(double number, std::string_view suffix, Quantity q, double& value);

}  // namespace scpi
