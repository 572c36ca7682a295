// SPDX-License-Identifier: MIT
// The engine's helpers on their own: cutting a byte stream into lines, the output
// power formula, and the command table.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <string>
#include <vector>

#include "core/amplitude.h"
#include "remote/line_framer.h"
#include "core/output_power.h"
#include "remote/scpi_instrument.h"

namespace {

using Strings = std::vector<std::string>;

TEST(LineFramer, LinesAcrossAndWithinChunks) {
    scpi::LineFramer framer(16);
    EXPECT_EQ(framer.feed("FRE"), Strings{});
    EXPECT_EQ(framer.feed("Q?\n*IDN?\r\n\nOUT"), (Strings{"FREQ?", "*IDN?\r", ""}));
    EXPECT_EQ(framer.held(), 3u);
    EXPECT_EQ(framer.feed("P?\n"), Strings{"OUTP?"});
}

TEST(LineFramer, OverlongLineIsHeldOnlyUpToOnePastTheLimit) {
    scpi::LineFramer framer(8);
    EXPECT_EQ(framer.feed("0123456789"), Strings{});
    EXPECT_EQ(framer.feed(std::string(100000, 'x')), Strings{});
    EXPECT_EQ(framer.held(), 9u);
    EXPECT_EQ(framer.feed("tail\nFREQ?\n"), (Strings{"012345678", "FREQ?"}));
}

TEST(OutputPower, MatchesTheDerivedAmplitudeOfTheMoreFeaturesPanel) {
    // 500 mVpp at the output with no loss is -2.0425 dBm, at any frequency.
    for (const float ghz : {4.0f, 10.0f, 24.0f, 32.0f}) {
        const float setting = amplitudeForPower(-2.0425, ghz);
        EXPECT_NEAR(FrequencyCompensateOutputAmplitude(ghz, setting, 1), 500.0f, 0.01f) << ghz;
        EXPECT_NEAR(outputPowerDbm(setting, ghz), -2.0425, 1e-4) << ghz;
    }
}

// The header a client sends for a row: every node in its long form, or only the
// nodes that cannot be left out, in their short form.
std::vector<scpi::Mnemonic> headerOf(const scpi::HeaderPattern& pattern, bool longForm) {
    std::vector<scpi::Mnemonic> header;
    for (const scpi::PatternNode& node : pattern) {
        if (node.optional && !longForm) continue;
        std::string name;
        for (const char c : node.names.front())
            if (longForm || std::isupper(static_cast<unsigned char>(c)))
                name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        header.push_back({name});
    }
    return header;
}

// Rows are matched in order: a row that an earlier one hides could never run.
TEST(CommandTable, EachRowIsTheFirstMatchOfItsOwnHeaders) {
    const std::vector<scpi::CommandEntry>& table = scpi::commandTable();
    for (std::size_t row = 0; row < table.size(); ++row) {
        EXPECT_TRUE(table[row].settable || table[row].queryable) << row;
        for (const bool longForm : {true, false}) {
            const std::vector<scpi::Mnemonic> header = headerOf(table[row].pattern, longForm);
            std::size_t first = 0;
            while (first < table.size() && !scpi::matchesPattern(table[first].pattern, header))
                ++first;
            EXPECT_EQ(first, row) << "row " << row << (longForm ? " long" : " short") << " form";
        }
    }
}

}  // namespace
