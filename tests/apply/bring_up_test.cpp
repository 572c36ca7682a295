// SPDX-License-Identifier: MIT
// The bring-up on the simulated instrument: expander configuration and start levels,
// the replay of the main panel's settings, and the colour of the PLL identity check.
#include "model/settings.h"
#include "apply_fixture.h"
#include "sim/output_model.h"
#include "ui/initialize_config.h"
#include "core/default_instrument.h"

namespace applytest {
namespace {

class BringUp : public OnInstrument {
protected:
    // Write addresses in the order the expanders took their configuration register.
    static std::vector<int> configOrder() {
        std::vector<int> out;
        for (const auto& t : sim::instrument().i2c().log())
            if (!t.read() && t.address >= 0xA0 && t.address <= 0xA8 && !t.data.empty() &&
                t.data[0] == sim::ds4520reg::CONFIG)
                out.push_back((t.address - 0xA0) / 2);
        return out;
    }
};

TEST_F(BringUp, ConfiguresExpandersAndLoadsTheStartLevelsBeforeTheReplay) {
    defaultInstrument().ds4520.ioxCacheEnable = 0;
    sim::instrument().i2c().clearLog();
    InitializeConfig();
    EXPECT_EQ(defaultInstrument().ds4520.ioxCacheEnable, 1);
    EXPECT_EQ(configOrder(), (std::vector<int>{0, 1, 4, 2, 3}));

    // First byte and pin-8 writes after the configuration are the start levels.
    ASSERT_FALSE(byteWrites(0).empty());
    ASSERT_FALSE(byteWrites(1).empty());
    ASSERT_FALSE(byteWrites(4).empty());
    EXPECT_EQ(byteWrites(0).front(), 0x19);
    EXPECT_EQ(byteWrites(1).front(), 0x0C);
    EXPECT_EQ(byteWrites(4).front(), 0xCA);
    EXPECT_EQ(regWrites(0, sim::ds4520reg::IOCTL_HI).front(), 0);
    EXPECT_EQ(regWrites(4, sim::ds4520reg::IOCTL_HI).front(), 0);
    // Expanders 2 and 3 get no start value: 24 GHz (the panel's default) leaves the
    // subdivider alone and loads the sync divisor.
    EXPECT_TRUE(byteWrites(2).empty());
    EXPECT_EQ(byteWrites(3), std::vector<int>{127});

    // 24 GHz keeps expander 4 at its start levels (VCO_EN, SDVX_SY_EN, KELX_EN,
    // S3V3_1_EN high) and restarts the fast PLL.
    EXPECT_EQ(iox(4).pinLevels(), 0x0CAu);
    EXPECT_EQ(iox(0).pinLevels(), 0x010u);
    EXPECT_EQ(byteWrites(1), (std::vector<int>{0x0C, 0x04, 0x0C}));
    EXPECT_EQ(model::settings().syncDivisor, 127);
}

TEST_F(BringUp, ReplaysTheOperatorsFrequencyAmplitudeAndSyncDivisor) {
    model::settings().frequencyGHz = 17.0;
    model::settings().amplitudeMv = 600.0f;
    model::settings().syncDivisor = 100;
    app.setupModified = 0;
    InitializeConfig();

    EXPECT_EQ(model::settings().syncDivisor, 100);
    EXPECT_EQ(mainValue(PANELMAIN_FREQUENCY), 17.0);
    EXPECT_EQ(mainValue(PANELMAIN_AMPLITUDE_RAW), 600.0);
    EXPECT_EQ(pll().reg(3), 39u);
    EXPECT_EQ(pll().reg(4), 14155756u);
    EXPECT_EQ(iox(3).pinLevels() & 0xFFu, 102u);  // band 3: next multiple of 3
    EXPECT_EQ(mainValue(PANELMAIN_SYNC_DIVISOR), 102.0);
    EXPECT_EQ(bgColour(app.mainPanel, PANELMAIN_SYNC_DIVISOR), 0xC0C0C0);
    EXPECT_NEAR(sim::outputModel().outputGHz, 17.0, 17.0 * 2.5e-7);
    // 600 mV: (600 - 315.3) / 593.1 + 2.5 = 2.980 V, potentiometer code 66.
    EXPECT_EQ(pot(3).wiper(), 66);
    // Compensated display at 17 GHz: 600 x (17 x -29.388 + 1077.254) / 960.
    EXPECT_NEAR(mainValue(PANELMAIN_AMPLITUDE_COMPENSATED), 361.04, 0.5);
    EXPECT_EQ(app.setupModified & 1, 1);

    // A second call ends in the same hardware state: the operator's divisor stays 100,
    // not the rounded 102 the panel now shows.
    const unsigned levels[] = {iox(0).pinLevels(), iox(1).pinLevels(), iox(2).pinLevels(),
                               iox(3).pinLevels(), iox(4).pinLevels()};
    InitializeConfig();
    EXPECT_EQ(model::settings().syncDivisor, 100);
    for (int i = 0; i < DS4520_COUNT; ++i) EXPECT_EQ(iox(i).pinLevels(), levels[i]) << i;
    EXPECT_EQ(pll().reg(4), 14155756u);
}

TEST_F(BringUp, SerialNumberColourShowsWhetherThePllAnswered) {
    InitializeConfig();
    EXPECT_EQ(bgColour(app.mainPanel, PANELMAIN_SERIAL_NUMBER), 0xFFFFFF);

    app.pllIdHmcMode = 0xA7975;  // the HMC-mode read answered at the last reconnection
    InitializeConfig();
    EXPECT_EQ(bgColour(app.mainPanel, PANELMAIN_SERIAL_NUMBER), 0xFFFF00);

    pll().setSdoSilent(true);  // the PLL's read-back line gives nothing
    InitializeConfig();
    EXPECT_EQ(bgColour(app.mainPanel, PANELMAIN_SERIAL_NUMBER), 0xC00000);
}

TEST_F(BringUp, InstrumentAbsentTurnsTheFieldDarkRedAndStillUpdatesTheDisplays) {
    closeUsb(defaultInstrument().port);
    sim::instrument().unplug();
    clearLogs();
    model::settings().syncDivisor = 100;
    InitializeConfig();
    EXPECT_EQ(bgColour(app.mainPanel, PANELMAIN_SERIAL_NUMBER), 0xC00000);
    EXPECT_TRUE(sim::instrument().i2c().log().empty());
    EXPECT_TRUE(pll().events().empty());
    EXPECT_EQ(mainValue(PANELMAIN_PRESCALAR), 16.0);  // FREQUENCY's default, 24 GHz
    EXPECT_FLOAT_EQ(static_cast<float>(mainValue(PANELMAIN_NET_DIVISOR)), 1600.0f);
    EXPECT_EQ(model::settings().syncDivisor, 100);
}

}  // namespace
}  // namespace applytest
