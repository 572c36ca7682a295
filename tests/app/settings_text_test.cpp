// SPDX-License-Identifier: MIT
// The settings file's text: the four lines written, and the positional reader.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "app/settings.h"
#include "tests/app/app_fixture.h"

namespace {

// Each call is compared byte for byte against the expected text; these values give the fixture's
// default settings text, so the writer and the fixture must change together.
TEST(SettingsText, FourLinesByteForByte) {
    EXPECT_EQ(formatSettingsText(24.0, 900.0f, 127), apptest::kDefaultSettings);
    // Finer digits are rounded away; the amplitude is widened from single precision.
    EXPECT_EQ(formatSettingsText(24.123456, 512.25f, 1),
              "KLYX_FS_ConfigData V1.1.0\nFREQUENCY 24.1235\nAMPLITUDE 512.2500\nSYNC_DIVISOR 1\n");
    // 0.1f widened to double is not exactly 0.1 but still prints as 0.1000 at four places, and a
    // divisor of 256 is written as given, not limited to a byte.
    EXPECT_EQ(formatSettingsText(0.05, 0.1f, 256),
              "KLYX_FS_ConfigData V1.1.0\nFREQUENCY 0.0500\nAMPLITUDE 0.1000\nSYNC_DIVISOR 256\n");
}

// A toolkit may switch the process to the desktop's locale; the file must not follow it.
TEST(SettingsText, WrittenAndReadTheSameInADecimalCommaLocale) {
    // The locale name is copied because the pointer setlocale returns may be overwritten by the
    // next setlocale call.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    // Either decimal-comma locale will do; a failed setlocale returns null and leaves the locale
    // unchanged, so the skip runs in the original locale.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no decimal-comma locale installed";
    const std::string text = formatSettingsText(12.5, 900.0f, 3);
    const SettingsText s = parseSettingsText(text);
    // The locale is restored before any check, so later tests run in the original numeric locale
    // whatever this test finds.
    std::setlocale(LC_NUMERIC, before.c_str());
    EXPECT_NE(text.find("FREQUENCY 12.5000\n"), std::string::npos) << text;
    EXPECT_EQ(s.failures, 0);
    EXPECT_EQ(s.frequency, 12.5);
}

// Holds one input and the expected reader result. f, a and d say which values should be present,
// and the value fields are compared only when their flag is set, so a zero there is a placeholder.
struct ReadCase {
    const char* name;
    std::string text;
    bool headerMatches;
    int failures;
    bool f, a, d;
    double frequency, amplitude;
    int divisor;
};

// Builds words of exact lengths for the length boundaries below. For example, FREQUENCY plus 71
// letters is an 80-character key, which fails only the frequency read.
std::string word(int n) { return std::string(static_cast<std::size_t>(n), 'W'); }

// The reader expects the keys in a fixed order. In "lines out of order", AMPLITUDE sits where
// FREQUENCY is expected and FREQUENCY where AMPLITUDE is, so two reads fail, but the divisor in
// third place still reads.
TEST(SettingsText, PositionalReader) {
    const std::string h = "KLYX_FS_ConfigData V1.1.0\n";
    const ReadCase cases[] = {
        {"ours", apptest::kDefaultSettings, true, 0, true, true, true, 24.0, 900.0, 127},
        {"lower-case keys",
         "klyx_fs_configdata v1\nfrequency 12.5\namplitude 300\nsync_divisor 4\n", true, 0, true,
         true, true, 12.5, 300.0, 4},
        {"any two header words", "hello world\nFREQUENCY 8\nAMPLITUDE 1\nSYNC_DIVISOR 2\n", false,
         0, true, true, true, 8.0, 1.0, 2},
        {"one line, any white space", h + "FREQUENCY\t9.25   AMPLITUDE\r\n+700 SYNC_DIVISOR -3",
         true, 0, true, true, true, 9.25, 700.0, -3},
        {"no amplitude line", h + "FREQUENCY 12.5\nSYNC_DIVISOR 9\n", true, 2, true, false, false,
         12.5, 0, 0},
        {"no frequency line", h + "AMPLITUDE 700\nSYNC_DIVISOR 9\n", true, 3, false, false, false,
         0, 0, 0},
        {"lines out of order", h + "AMPLITUDE 700\nFREQUENCY 12.5\nSYNC_DIVISOR 9\n", true, 2,
         false, false, true, 0, 0, 9},
        {"header only", h, true, 3, false, false, false, 0, 0, 0},
        {"empty", "", false, 3, false, false, false, 0, 0, 0},
        {"misnamed key", h + "FREQ 12.5\nAMPLITUDE 700\nSYNC_DIVISOR 9\n", true, 1, false, true,
         true, 0, 700.0, 9},
        {"number missing: the reader goes on at the next key", h + "FREQUENCY\nAMPLITUDE 700\n",
         true, 2, false, true, false, 0, 700.0, 0},
        {"not finite", h + "FREQUENCY nan\nAMPLITUDE inf\nSYNC_DIVISOR 9\n", true, 3, false, false,
         false, 0, 0, 0},
        {"divisor beyond int", h + "FREQUENCY 1\nAMPLITUDE 2\nSYNC_DIVISOR 99999999999\n", true, 1,
         true, true, false, 1.0, 2.0, 0},
        {"trailing letters shift every later read",
         h + "FREQUENCY 12.5x AMPLITUDE 3\nSYNC_DIVISOR 7\n", true, 2, true, false, false, 12.5, 0,
         0},
        {"79-character header words",
         word(79) + " " + word(79) + "\nFREQUENCY 1\nAMPLITUDE 2\nSYNC_DIVISOR 3\n", false, 0, true,
         true, true, 1.0, 2.0, 3},
        {"80-character key", h + "FREQUENCY" + word(71) + " 1\nAMPLITUDE 2\nSYNC_DIVISOR 3\n", true,
         1, false, true, true, 0, 2.0, 3},
        {"very long word in the header",
         word(5000) + " x\nFREQUENCY 1\nAMPLITUDE 2\nSYNC_DIVISOR 3\n", false, 0, true, true, true,
         1.0, 2.0, 3},
    };
    // Each case is parsed on its own, and SCOPED_TRACE names it in any failure message.
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SettingsText s = parseSettingsText(c.text);
        EXPECT_EQ(s.headerMatches, c.headerMatches);
        EXPECT_EQ(s.failures, c.failures);
        EXPECT_EQ(s.haveFrequency, c.f);
        EXPECT_EQ(s.haveAmplitude, c.a);
        EXPECT_EQ(s.haveSyncDivisor, c.d);
        if (c.f) {
            EXPECT_EQ(s.frequency, c.frequency);
        }
        if (c.a) {
            EXPECT_EQ(s.amplitude, c.amplitude);
        }
        if (c.d) {
            EXPECT_EQ(s.syncDivisor, c.divisor);
        }
    }
}

// The writer keeps four decimals, so these frequencies come back within 1e-12. 123.5f is exact in
// single precision, so the amplitude is compared with plain equality.
TEST(SettingsText, WhatIsWrittenReadsBack) {
    for (double f : {0.05, 4.0, 24.1235, 31.9999}) {
        const SettingsText s = parseSettingsText(formatSettingsText(f, 123.5f, 200));
        EXPECT_TRUE(s.headerMatches);
        EXPECT_EQ(s.failures, 0);
        EXPECT_NEAR(s.frequency, f, 1e-12);
        EXPECT_EQ(s.amplitude, 123.5);
        EXPECT_EQ(s.syncDivisor, 200);
    }
}

}  // namespace
