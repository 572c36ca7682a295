// SPDX-License-Identifier: MIT
#pragma once
// Header patterns in SCPI's notation, "[SOURce]:FREQuency:[CW|FIXed]": nodes
// separated by ':', a bracketed node may be left out, '|' separates the names a
// node may take, and each name accepts its short (upper-case part) and long form.
// A common command is one node after a '*' ("*IDN"), which only a header sent with
// its '*' may take.
#include <string>
#include <string_view>
#include <vector>

#include "remote/scpi_parser.h"

namespace scpi {

struct PatternNode {
    std::vector<std::string> names;  // in the mixed-case notation
    bool optional = false;
    bool common = false;  // written after a '*'
};

using HeaderPattern = std::vector<PatternNode>;

HeaderPattern parsePattern(std::string_view pattern);

// Whether the pattern is a common command's: a header sent with a '*' looks among
// these alone, any other header among the rest.
bool isCommonPattern(const HeaderPattern& pattern);

// Whether the mnemonics (suffixes aside) spell the pattern.
bool matchesPattern(const HeaderPattern& pattern, const std::vector<Mnemonic>& header);

}  // namespace scpi
