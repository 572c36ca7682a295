// SPDX-License-Identifier: MIT
// The More Features panel: derived figures, multiplier, RF switch, alternate output
// and Extra Range, worked as an operator would.
#include <cmath>
#include <limits>
#include <string>

#include "tests/panels/panel_fixture.h"
#include "tests/support/pin_history.h"
#include "ui/more_panel.h"

namespace paneltest {
namespace {

class MorePanel : public PanelsOnInstrument {
protected:
    void SetUp() override {
        PanelsOnInstrument::SetUp();
        openMore();
        clearLogs();
    }
    static void enterMore(int ctrl, double v) {
        ASSERT_EQ(uir::headless::enter(app.morePanel, ctrl, v), 0);
    }
    static int ringIndex() {
        int i = -1;
        uir::getCtrlIndex(app.morePanel, PANELMORE_FREQ_MULTIPLIER_RING, i);
        return i;
    }
    static int decimals(int panel, int ctrl) {
        return static_cast<int>(attr(panel, ctrl, uir::Attr::Decimals));
    }
};

constexpr double kInf = std::numeric_limits<double>::infinity();

// Infinite figures must come out exactly; finite ones within the tolerance.
void expectNearOrEqual(double actual, double expected, double tol) {
    if (std::isinf(expected)) {
        EXPECT_EQ(actual, expected);
    } else {
        EXPECT_NEAR(actual, expected, tol);
    }
}

struct FiguresCase {
    double f, multiplier, vf, amplitude, loss;
    double derived, periodPs;
    int periodDecimals;
    double wavelengthMm, dbm, mvpp;
};

TEST_F(MorePanel, DerivedFiguresAtTheListedPoints) {
    const FiguresCase cases[] = {
        {24, 2, 1, 500, 0, 48, 20.8333, 3, 6.24567, -2.0425, 500},
        {24, 2, 1, 500, 3, 48, 20.8333, 3, 6.24567, -5.0425, 500 * std::pow(10, -3.0 / 20)},
        {4, 0.0625, 0.5, 250, 10, 0.25, 4000, 0, 2398.34, -8.0631 - 10, 250 / std::sqrt(10.0)},
        {24, 2, 0, 0, 0, 48, 20.8333, 3, kInf, -kInf, 0},  // IEEE rules, no fault
    };
    for (const FiguresCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.f) + " GHz x " + std::to_string(c.multiplier));
        slideFrequency(c.f);
        enterMore(PANELMORE_FREQ_MULTIPLIER, c.multiplier);
        uir::setCtrlVal(app.mainPanel, PANELMAIN_AMPLITUDE_COMPENSATED, c.amplitude);
        enterMore(PANELMORE_VELOCITY_FACTOR, c.vf);
        enterMore(PANELMORE_TRANSMISSION_LOSS, c.loss);

        EXPECT_NEAR(moreValue(PANELMORE_DERIVED_FREQ), c.derived, 1e-6);
        EXPECT_NEAR(moreValue(PANELMORE_DERIVED_PERIOD), c.periodPs, 1e-3);
        EXPECT_EQ(decimals(app.morePanel, PANELMORE_DERIVED_PERIOD), c.periodDecimals);
        expectNearOrEqual(moreValue(PANELMORE_DERIVED_WAVELENGTH), c.wavelengthMm, 1e-3);
        expectNearOrEqual(moreValue(PANELMORE_AMPLITUDE_DBM), c.dbm, 1e-3);
        EXPECT_NEAR(moreValue(PANELMORE_AMPLITUDE_MVPP), c.mvpp, 0.01);
    }
}

struct MultiplierCase {
    int control;  // the ring (value of an item) or the number box
    double entered;
    float multiplier;
    int ringIndex;  // 11 is "Cust"
    int decimals;
};

TEST_F(MorePanel, MultiplierRingAndNumberFollowEachOther) {
    const MultiplierCase cases[] = {
        {PANELMORE_FREQ_MULTIPLIER_RING, 2, 2.0f, 1, 0},
        {PANELMORE_FREQ_MULTIPLIER, 3, 3.0f, 11, 0},
        {PANELMORE_FREQ_MULTIPLIER_RING, 0.0625, 0.0625f, 9, 6},
        {PANELMORE_FREQ_MULTIPLIER_RING, 32, 32.0f, 5, 0},
        // "Cust" puts its 0 into the multiplier, which holds its minimum instead;
        // just below a millionth in single precision, it truncates to 0 millionths.
        {PANELMORE_FREQ_MULTIPLIER_RING, 0, 0.000001f, 11, 0},
        {PANELMORE_FREQ_MULTIPLIER, 2.5, 2.5f, 11, 6},
        // Beyond 2147.483648 the millionfold needs more than 32 bits; same rule.
        {PANELMORE_FREQ_MULTIPLIER, 3000.5, 3000.5f, 11, 6},
        {PANELMORE_FREQ_MULTIPLIER, 5000, 5000.0f, 11, 0},
    };
    for (const MultiplierCase& c : cases) {
        SCOPED_TRACE(c.entered);
        enterMore(c.control, c.entered);
        float m = 0;
        uir::getCtrlVal(app.morePanel, PANELMORE_FREQ_MULTIPLIER, m);
        EXPECT_EQ(m, c.multiplier);
        EXPECT_EQ(ringIndex(), c.ringIndex);
        EXPECT_EQ(decimals(app.morePanel, PANELMORE_FREQ_MULTIPLIER), c.decimals);
        EXPECT_NEAR(moreValue(PANELMORE_DERIVED_FREQ), 24.0 * c.multiplier,
                    24.0 * c.multiplier * 1e-6);
    }
}

TEST_F(MorePanel, RfSwitchDrivesItsSupplyLineAndTheReadoutColour) {
    ASSERT_EQ(iox(1).pin(2), 1);  // 24 GHz: the band has S3V3_5_EN on
    uir::setActivePanel(app.morePanel);
    ASSERT_EQ(uir::headless::pressKey(uir::Key::F5), 1);
    EXPECT_EQ(moreValue(PANELMORE_RF_ON), 0);
    EXPECT_EQ(iox(1).pin(2), 0);
    EXPECT_EQ(attr(app.mainPanel, PANELMAIN_FREQ_BIG, uir::Attr::DigitColor), 0x006600);
    EXPECT_TRUE(sim::outputModel().pllPowered);  // only the output supply goes
    ASSERT_EQ(uir::headless::pressKey(uir::Key::F5), 1);
    EXPECT_EQ(iox(1).pin(2), 1);
    EXPECT_EQ(attr(app.mainPanel, PANELMAIN_FREQ_BIG, uir::Attr::DigitColor), 0x00FF00);

    // Events from another panel, or other than commit and value change, are ignored.
    uir::setCtrlVal(app.morePanel, PANELMORE_RF_ON, 0);
    clearLogs();
    CB_UpdateMore(app.mainPanel, PANELMORE_RF_ON, uir::EVENT_COMMIT, nullptr, 0, 0);
    CB_UpdateMore(app.morePanel, PANELMORE_RF_ON, uir::EVENT_TIMER_TICK, nullptr, 0, 0);
    EXPECT_TRUE(iox(1).log().transactions().empty());
    EXPECT_EQ(iox(1).pin(2), 1);
}

// RF off chosen on the panel holds: frequency changes, closing and opening the panels
// re-apply the band with the line low, and the switch, FREQ_BIG and the Debug rows say so.
TEST_F(MorePanel, RfOffHoldsAcrossFrequencyChangesAndPanelOpenings) {
    uir::setActivePanel(app.morePanel);
    ASSERT_EQ(uir::headless::pressKey(uir::Key::F5), 1);
    const testsupport::PinHistory rf(iox(1), 2);
    const auto saysOff = [](const char* where) {
        SCOPED_TRACE(where);
        EXPECT_EQ(iox(1).pin(2), 0);
        EXPECT_EQ(moreValue(PANELMORE_RF_ON), 0);
        EXPECT_EQ(attr(app.mainPanel, PANELMAIN_FREQ_BIG, uir::Attr::DigitColor), 0x006600);
    };
    for (double f : {28.0, 17.0, 22.0, 5.5, 24.0}) {
        slideFrequency(f);
        saysOff("frequency change");
    }
    ASSERT_EQ(uir::headless::closeWindow(app.morePanel), 0);
    openMore();
    saysOff("More Features opened again");
    uir::setActivePanel(app.mainPanel);
    ASSERT_EQ(uir::headless::pressKey(uir::Key::F9), 1);
    saysOff("Debug opened");
    int debugSwitch = -1;
    uir::getCtrlVal(app.debugPanel, PANELDEBUG_S3V3_5_EN, debugSwitch);
    EXPECT_EQ(debugSwitch, 0);
    EXPECT_FALSE(rf.rose());

    // The Debug panel's S3V3_5_EN is the same choice: raised there, it stays raised.
    ASSERT_EQ(uir::headless::click(app.debugPanel, PANELDEBUG_S3V3_5_EN), 0);
    EXPECT_EQ(moreValue(PANELMORE_RF_ON), 1);
    slideFrequency(17.0);
    EXPECT_EQ(iox(1).pin(2), 1);
    EXPECT_EQ(attr(app.mainPanel, PANELMAIN_FREQ_BIG, uir::Attr::DigitColor), 0x00FF00);
}

// Bands 2 and 5 keep the RF line low: there the switch is dimmed and shows off, and
// the choice (on) comes back with the next band.
TEST_F(MorePanel, RfSwitchIsDimmedAndOffWhereTheBandKeepsTheLineLow) {
    for (double f : {22.0, 10.0}) {
        SCOPED_TRACE(f);
        slideFrequency(f);
        EXPECT_EQ(iox(1).pin(2), 0);
        EXPECT_EQ(moreValue(PANELMORE_RF_ON), 0);
        EXPECT_EQ(attr(app.morePanel, PANELMORE_RF_ON, uir::Attr::Dimmed), 1);
        EXPECT_EQ(attr(app.mainPanel, PANELMAIN_FREQ_BIG, uir::Attr::DigitColor), 0x006600);
        uir::setActivePanel(app.morePanel);
        EXPECT_EQ(uir::headless::pressKey(uir::Key::F5), 0);  // a dimmed switch takes no key
        slideFrequency(14.0);
        EXPECT_EQ(iox(1).pin(2), 1);
        EXPECT_EQ(moreValue(PANELMORE_RF_ON), 1);
        EXPECT_EQ(attr(app.morePanel, PANELMORE_RF_ON, uir::Attr::Dimmed), 0);
    }
}

// Alternate output frequency (MHz) and what the PLL and sync divider must get:
// prescale value C on expander 3, PLL output J = f x C and its VCO output divider
// (0.1 GHz lies in the divider-16 span, 0.09375 to 0.1875).
struct AltCase {
    double mhz;
    int prescale;
    double pllGHz;
    int vcoDivider;
};

TEST_F(MorePanel, AlternateOutputProgramsPllAndPrescaleAtTheBoundaries) {
    ASSERT_EQ(uir::headless::click(app.morePanel, PANELMORE_ALT_OUT_ENABLE), 0);
    EXPECT_EQ(app.altOutActive, 1);
    EXPECT_EQ(attr(app.mainPanel, PANELMAIN_FREQUENCY, uir::Attr::Dimmed), 1);
    EXPECT_EQ(attr(app.morePanel, PANELMORE_TRIG_ALT_OUT, uir::Attr::Dimmed), 0);
    EXPECT_NEAR(attr(app.morePanel, PANELMORE_TRIG_ALT_OUT, uir::Attr::Increment), 100, 1e-9);

    const AltCase cases[] = {
        {1000, 1, 1.0, 2},     {2.5, 250, 0.625, 4}, {10, 100, 1.0, 2}, {100, 1, 0.1, 16},
        {0.1, 250, 0.025, 62}, {50, 10, 0.5, 4},     {2000, 1, 2.0, 1},
    };
    for (const AltCase& c : cases) {
        SCOPED_TRACE(c.mhz);
        enterMore(PANELMORE_TRIG_ALT_OUT, c.mhz);
        EXPECT_EQ(ioxByte(3), c.prescale);
        EXPECT_EQ(pll().vcoOutputDivider(), c.vcoDivider);
        EXPECT_NEAR(sim::outputModel().pllOutputGHz, c.pllGHz, 1e-6);
        const double g = c.mhz / 1000;
        EXPECT_NEAR(mainValue(PANELMAIN_FREQ_BIG), g, g * 1e-7);
        EXPECT_NEAR(moreValue(PANELMORE_DERIVED_FREQ), g * 2, g * 1e-6);
    }
}

TEST_F(MorePanel, AlternateOutputOffReappliesTheMainFrequency) {
    slideFrequency(17.0);
    ASSERT_EQ(uir::headless::click(app.morePanel, PANELMORE_ALT_OUT_ENABLE), 0);
    enterMore(PANELMORE_TRIG_ALT_OUT, 2.5);
    ASSERT_EQ(ioxByte(3), 250);

    ASSERT_EQ(uir::headless::click(app.morePanel, PANELMORE_ALT_OUT_ENABLE), 0);
    EXPECT_EQ(app.altOutActive, 0);
    EXPECT_EQ(attr(app.mainPanel, PANELMAIN_FREQUENCY, uir::Attr::Dimmed), 0);
    EXPECT_EQ(attr(app.morePanel, PANELMORE_TRIG_ALT_OUT, uir::Attr::Dimmed), 1);
    EXPECT_NEAR(sim::outputModel().outputGHz, 17.0, 1e-5);
    EXPECT_EQ(ioxByte(3), 129);
    EXPECT_NEAR(moreValue(PANELMORE_DERIVED_FREQ), 34.0, 1e-5);
}

TEST_F(MorePanel, ExtraRangeChangesTheSlideAndCaptionOnly) {
    const int ticks[] = {
        PANELMAIN_TEXTMSG_TICK4,  PANELMAIN_TEXTMSG_TICK48, PANELMAIN_TEXTMSG_TICK6,
        PANELMAIN_TEXTMSG_TICK8,  PANELMAIN_TEXTMSG_TICK10, PANELMAIN_TEXTMSG_TICK12,
        PANELMAIN_TEXTMSG_TICK16, PANELMAIN_TEXTMSG_TICK20, PANELMAIN_TEXTMSG_TICK24};
    struct Layout {
        double minimum;
        int decimals, readoutLeft, readoutWidth, captionLeft, ticksVisible;
    };
    const Layout on = {0.05, 6, 446, 68, 514, 0};
    const Layout off = {4.0, 3, 454, 51, 510, 1};
    for (const Layout& l : {on, off}) {
        SCOPED_TRACE(l.minimum);
        ASSERT_EQ(uir::headless::click(app.morePanel, PANELMORE_EXTRA_RANGE), 0);
        const int f = PANELMAIN_FREQUENCY;
        EXPECT_FLOAT_EQ(static_cast<float>(attr(app.mainPanel, f, uir::Attr::MinValue)),
                        static_cast<float>(l.minimum));
        EXPECT_EQ(attr(app.mainPanel, f, uir::Attr::MaxValue), 32.0);
        EXPECT_EQ(decimals(app.mainPanel, f), l.decimals);
        EXPECT_EQ(attr(app.mainPanel, f, uir::Attr::ReadoutLeft), l.readoutLeft);
        EXPECT_EQ(attr(app.mainPanel, f, uir::Attr::ReadoutWidth), l.readoutWidth);
        EXPECT_EQ(attr(app.mainPanel, PANELMAIN_TXTMSG_GHZ, uir::Attr::Left), l.captionLeft);
        for (int t : ticks)
            EXPECT_EQ(attr(app.mainPanel, t, uir::Attr::Visible), l.ticksVisible) << t;
        // A tick ID just outside the counted range is no tick and keeps its state.
        EXPECT_EQ(attr(app.mainPanel, PANELMAIN_SYNC_DIVISOR, uir::Attr::Visible), 1);
    }
    EXPECT_TRUE(pll().events().empty());
    for (int i = 0; i < DS4520_COUNT; ++i) EXPECT_TRUE(iox(i).log().transactions().empty());
}

// Switching Extra Range off below 4 GHz: the slide takes its new minimum, nothing is
// applied, and FREQ_BIG keeps telling what the instrument puts out.
TEST_F(MorePanel, ExtraRangeOffBelowFourGigahertzKeepsTheOutput) {
    ASSERT_EQ(uir::headless::click(app.morePanel, PANELMORE_EXTRA_RANGE), 0);
    slideFrequency(1.0);
    clearLogs();
    ASSERT_EQ(uir::headless::click(app.morePanel, PANELMORE_EXTRA_RANGE), 0);
    EXPECT_EQ(mainValue(PANELMAIN_FREQUENCY), 4.0);
    EXPECT_NEAR(mainValue(PANELMAIN_FREQ_BIG), 1.0, 1e-9);
    EXPECT_TRUE(pll().events().empty());
    EXPECT_NEAR(sim::outputModel().outputGHz, 1.0, 1e-6);
}

}  // namespace
}  // namespace paneltest
