// SPDX-License-Identifier: MIT
// What a frequency applied as the panels apply it shows: the main panel's divisors,
// the Debug panel's echo while it is shown, the More Features doubler lamp, and
// nothing at all for a frequency without a plan.
#include "apply_fixture.h"
#include "core/apply_frequency.h"
#include "ui/frequency_display.h"

namespace applytest {
namespace {

class FrequencyShown : public OnInstrument {};

TEST_F(FrequencyShown, NoPlanMeansNoTransferAndNoDisplayChange) {
    setFrequency(24.0f);
    app.debugActive = 1;
    clearLogs();
    const double net = mainValue(PANELMAIN_NET_DIVISOR);
    const double sdvx = debugValue(PANELDEBUG_SUBDIVISOR_SDVX);
    for (float f : {33.0f, 32.5f, 0.0f}) setFrequency(f);
    EXPECT_TRUE(pll().events().empty());
    for (int i = 0; i < DS4520_COUNT; ++i) EXPECT_TRUE(iox(i).log().transactions().empty());
    EXPECT_TRUE(dac(0).log().transactions().empty());
    EXPECT_EQ(mainValue(PANELMAIN_NET_DIVISOR), net);
    EXPECT_EQ(debugValue(PANELDEBUG_SUBDIVISOR_SDVX), sdvx);
    EXPECT_EQ(text(app.debugPanel, PANELDEBUG_BAND), "");
    EXPECT_FLOAT_EQ(app.prescalar, 16.0f);
}

TEST_F(FrequencyShown, MainPanelShowsPrescalarAndDivisors) {
    setFrequency(24.0f);
    EXPECT_EQ(mainValue(PANELMAIN_PRESCALAR), 16.0);
    EXPECT_EQ(mainValue(PANELMAIN_SYNC_DIVISOR), 127.0);
    EXPECT_EQ(bgColour(app.mainPanel, PANELMAIN_SYNC_DIVISOR), 0xFFFFFF);
    EXPECT_FLOAT_EQ(static_cast<float>(mainValue(PANELMAIN_NET_DIVISOR)), 2032.0f);
    EXPECT_NEAR(mainValue(PANELMAIN_TRIG_FREQ), 24.0 / 2032.0, 1e-6);
}

TEST_F(FrequencyShown, DebugEchoesOnlyWhileTheDebugPanelIsShown) {
    // Closed: nothing on the Debug panel changes, except that a band without the
    // subdivider clears SUBDIVISOR_SDVX.
    uir::setCtrlVal(app.debugPanel, PANELDEBUG_SUBDIVISOR_SDVX, 5);
    setFrequency(17.0f);
    EXPECT_EQ(text(app.debugPanel, PANELDEBUG_BAND), "");
    EXPECT_EQ(debugValue(PANELDEBUG_DOUBLER_LED_1), 0.0);
    EXPECT_EQ(debugValue(PANELDEBUG_IOX0_DISP), 0.0);
    EXPECT_EQ(debugValue(PANELDEBUG_DBLX_ICNTP_2), 1.5);  // the slide's own default
    EXPECT_EQ(debugValue(PANELDEBUG_SUBDIVISOR_SDVX), 5.0);
    setFrequency(10.0f);
    EXPECT_EQ(debugValue(PANELDEBUG_SUBDIVISOR_SDVX), 0.0);
    EXPECT_EQ(text(app.debugPanel, PANELDEBUG_BAND), "");

    // Shown.
    app.debugActive = 1;
    setFrequency(24.0f);
    EXPECT_EQ(text(app.debugPanel, PANELDEBUG_BAND), "1 24.000000-32.000000");
    EXPECT_DOUBLE_EQ(debugValue(PANELDEBUG_BASE_FREQ), 1.5);
    EXPECT_EQ(debugValue(PANELDEBUG_IOX0_DISP), static_cast<double>(iox(0).pinLevels()));

    setFrequency(17.0f);
    EXPECT_EQ(text(app.debugPanel, PANELDEBUG_BAND), "3 16.000002-19.999998");
    EXPECT_EQ(debugValue(PANELDEBUG_FPLXVC0), 0.0);
    EXPECT_EQ(debugValue(PANELDEBUG_FPLXVC1), 0.0);
    EXPECT_EQ(debugValue(PANELDEBUG_DOUBLER_LED_1), 1.0);
    EXPECT_EQ(debugValue(PANELDEBUG_DOUBLER_LED_2), 1.0);
    EXPECT_EQ(debugValue(PANELDEBUG_ADJUSTMENT_NOTICE_LED), 1.0);
    EXPECT_EQ(bgColour(app.debugPanel, PANELDEBUG_SUBDIVISOR_SDVX), 0x00FF00);
    EXPECT_EQ(debugValue(PANELDEBUG_SUBDIVISOR_SDVX), 3.0);
    // Doubler 1 at 8.5 GHz, doubler 2 at 17 GHz.
    EXPECT_NEAR(debugValue(PANELDEBUG_DBLX_ICNTP_1), 1.26, 1e-4);
    EXPECT_NEAR(debugValue(PANELDEBUG_DBLX_THRP_1), 1.95, 1e-4);
    EXPECT_NEAR(debugValue(PANELDEBUG_DBLX_THRN_1), 1.95, 1e-4);
    EXPECT_NEAR(debugValue(PANELDEBUG_DBLX_ICNTP_2), 1.49, 1e-4);

    setFrequency(32.0f);
    EXPECT_EQ(debugValue(PANELDEBUG_FPLXVC0), 1.0);
    EXPECT_EQ(debugValue(PANELDEBUG_ADJUSTMENT_NOTICE_LED), 0.0);
    EXPECT_EQ(bgColour(app.debugPanel, PANELDEBUG_SUBDIVISOR_SDVX), 0xFFFFFF);

    // The full low-range product is shown, not the byte: 0.4 GHz loads 32 (8 x 4).
    setFrequency(0.4f);
    EXPECT_EQ(debugValue(PANELDEBUG_SUBDIVISOR_SDVX), 32.0);
}

TEST_F(FrequencyShown, MorePanelDoublerLampFollowsTheBandWhileShown) {
    setFrequency(17.0f);
    EXPECT_EQ(value(app.morePanel, PANELMORE_DOUBLER_USED), 0.0);
    app.moreActive = 1;
    setFrequency(17.0f);
    EXPECT_EQ(value(app.morePanel, PANELMORE_DOUBLER_USED), 1.0);
    setFrequency(24.0f);
    EXPECT_EQ(value(app.morePanel, PANELMORE_DOUBLER_USED), 0.0);
}

}  // namespace
}  // namespace applytest
