// The engine's helpers on their own: cutting a byte stream into lines, and the
// output power formula.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/amplitude.h"
#include "remote/line_framer.h"
#include "core/output_power.h"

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

}  // namespace
