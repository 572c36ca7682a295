// SPDX-License-Identifier: MIT
// Extra Range and the alternate output as the instrument model holds them, with no
// panel loaded: what their intents record and what they put on the instrument.
#include <optional>

#include "chips/ds4520.h"
#include "model/settings.h"
#include "model/snapshot.h"
#include "sim/output_model.h"
#include "tests/apply/model_fixture.h"

namespace applytest {
namespace {

class OperatorSettings : public OnModel {};

// Extra Range off pulls a frequency setting below 4 GHz up to it without touching the
// instrument, which keeps putting out what it had; switching it on moves nothing.
TEST_F(OperatorSettings, ExtraRangeOffPullsTheSettingUpAndAppliesNothing) {
    model::setExtraRange(true);
    EXPECT_EQ(model::lowestFrequencyGHz(), 0.05);
    applyOnModel(1.0f);
    clearLogs();

    model::setExtraRange(false);
    EXPECT_EQ(model::lowestFrequencyGHz(), 4.0);
    EXPECT_EQ(model::settings().frequencyGHz, 4.0);
    EXPECT_TRUE(pll().events().empty());
    for (int i = 0; i < DS4520_COUNT; ++i) EXPECT_TRUE(iox(i).log().transactions().empty()) << i;
    EXPECT_NEAR(sim::outputModel().outputGHz, 1.0, 1e-6);

    model::setExtraRange(true);
    EXPECT_EQ(model::settings().frequencyGHz, 4.0);
}

// The alternate output: the PLL alone at its frequency times the prescale and the sync
// divider dividing it back down; ended, the operator's frequency goes back on, and the
// alternate frequency is kept for the next time.
TEST_F(OperatorSettings, TheAlternateOutputIsOnUntilTheOperatorsFrequencyReplacesIt) {
    applyOnModel(17.0f);
    model::setAlternateOutput(2.5f, {});
    EXPECT_TRUE(model::settings().altOut.on);
    EXPECT_EQ(iox(3).pinLevels() & 0xFFu, 250u);
    EXPECT_NEAR(sim::outputModel().pllOutputGHz, 0.625, 1e-6);
    EXPECT_EQ(model::appliedRecord().altOutMHz, std::optional<double>(2.5));

    std::optional<float> applied;
    model::endAlternateOutput([&applied](const std::optional<AppliedFrequency>& a) {
        if (a) applied = model::appliedRecord().frequencyGHz;
    });
    EXPECT_EQ(applied, std::optional<float>(17.0f));
    EXPECT_FALSE(model::settings().altOut.on);
    EXPECT_EQ(model::settings().altOut.mhz, 2.5f);
    EXPECT_NEAR(sim::outputModel().outputGHz, 17.0, 1e-5);
    EXPECT_EQ(iox(3).pinLevels() & 0xFFu, 129u);  // band 3 rounds the divisor 127 up
    EXPECT_FALSE(model::appliedRecord().altOutMHz);
}

}  // namespace
}  // namespace applytest
