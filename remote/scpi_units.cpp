// SPDX-License-Identifier: MIT
#include "remote/scpi_units.h"

namespace scpi {

namespace {

struct Multiplier {
    const char* prefix;
    double factor;
};

// SCPI's multiplier mnemonics: M is milli, MA is mega.
constexpr Multiplier MULTIPLIERS[] = {
    {"", 1.0},   {"EX", 1e18}, {"PE", 1e15}, {"T", 1e12},  {"G", 1e9},   {"MA", 1e6},  {"K", 1e3},
    {"M", 1e-3}, {"U", 1e-6},  {"N", 1e-9},  {"P", 1e-12}, {"F", 1e-15}, {"A", 1e-18},
};

// For frequencies MHZ means megahertz; nobody asks for millihertz.
constexpr double MHZ_FACTOR = 1e6;

// Count has no base unit, so any suffix given with a count is rejected.
const char* baseUnit(Quantity q) {
    switch (q) {
        case Quantity::Frequency:
            return "HZ";
        case Quantity::Power:
            return "DBM";
        case Quantity::Voltage:
            return "V";
        case Quantity::Time:
            return "S";
        case Quantity::Count:
            return nullptr;
    }
    return nullptr;
}

}  // namespace

Error toBaseUnit(double number, std::string_view suffix, Quantity q, double& value) {
    // A bare number is taken as already in the base unit.
    if (suffix.empty()) {
        value = number;
        return Error::None;
    }
    const char* base = baseUnit(q);
    if (base == nullptr) return Error::InvalidSuffix;
    const std::string_view unit(base);
    // The suffix must end in the base unit, and the rest is the multiplier. For a frequency, "GHZ"
    // leaves "G", so 17GHZ gives 1.7e10. For a voltage, "MV" leaves "M", so 500 MV gives 0.5.
    if (suffix.size() < unit.size() || suffix.substr(suffix.size() - unit.size()) != unit)
        return Error::InvalidSuffix;
    const std::string_view prefix = suffix.substr(0, suffix.size() - unit.size());
    if (q == Quantity::Power && !prefix.empty()) return Error::InvalidSuffix;
    // Checked before the table, whose M is milli, so MHZ gives 1e6. "MAHZ" reaches mega through
    // the table as well.
    if (q == Quantity::Frequency && prefix == "M") {
        value = number * MHZ_FACTOR;
        return Error::None;
    }
    for (const Multiplier& m : MULTIPLIERS) {
        if (prefix == m.prefix) {
            value = number * m.factor;
            return Error::None;
        }
    }
    return Error::InvalidSuffix;
}

}  // namespace scpi
