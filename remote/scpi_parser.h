// SPDX-License-Identifier: MIT
#pragma once
// Reading one IEEE 488.2 program message (a line without its terminator) into its
// message units: header mnemonics with their numeric suffixes, the query mark,
// and the parameters as numbers with an optional unit suffix, character data or
// quoted strings. Pure text work; what the headers mean is the engine's business.
#include <string>
#include <string_view>
#include <vector>

#include "remote/scpi_status.h"

namespace scpi {

constexpr int NO_SUFFIX = -1;
// A numeric suffix too long to read stands for "some instance we do not have".
constexpr int SUFFIX_TOO_LARGE = 1000000000;

struct Mnemonic {
    std::string name;  // upper case, numeric suffix removed
    int suffix = NO_SUFFIX;
};

struct Param {
    enum class Kind { Number, Word, Text };
    Kind kind = Kind::Number;
    double number = 0.0;  // Number only; too large a magnitude reads as infinity
    std::string text;     // Number: its unit suffix in upper case ("" when none);
                          // Word: the character data in upper case; Text: the string
};

struct Unit {
    Error error = Error::None;  // set when the unit could not be read; it is then not run
    bool common = false;        // a * header such as *IDN?
    bool rooted = false;        // a leading ':' resets the header path
    bool query = false;
    std::vector<Mnemonic> header;
    std::vector<Param> params;
};

// The units of a message in order. A message with control or non-ASCII bytes
// gives one unit carrying Error::Command. A unit that cannot be read carries
// Error::Syntax and reading goes on after the next ';'. An empty message, and a
// ';' at its end, give no unit.
std::vector<Unit> parseMessage(std::string_view message);

// Whether a mnemonic as sent (upper case) names a node given in SCPI's mixed-case
// notation ("FREQuency" accepts FREQ and FREQUENCY, nothing in between).
bool matchesMnemonic(std::string_view sent, std::string_view node);

}  // namespace scpi
