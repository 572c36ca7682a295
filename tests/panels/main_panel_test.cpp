// SPDX-License-Identifier: MIT
// The main panel's frequency, step and amplitude entries, worked as an operator
// would, checked on what the simulated instrument's chips hold.
#include <cmath>
#include <optional>
#include <string>

#include "chips/mcp4561.h"
#include "tests/panels/panel_fixture.h"
#include "ui/more_panel.h"

namespace paneltest {
namespace {

struct Bias {
    double icntp, thrp, thrn;
};

// One frequency per band, and the low range below 4 GHz (Extra Range on), with what
// the band table gives: prescalar, DVRX ratio, subdivider byte (none when unused),
// sync divider byte for the panel's divisor 127, FPLX_EN level, doubler bias voltages.
struct BandCase {
    double f;
    float prescalar;
    int dvrx;
    std::optional<int> subdivider;
    int syncByte;
    int fplxEn;
    std::optional<Bias> doubler1, doubler2;
};

const BandCase kBands[] = {
    {28.0, 16.0f, 1, {}, 127, 1, {}, {}},
    {22.0, 32.0f, 1, {}, 127, 0, {}, Bias{1.4, 2.18, 2.3}},
    {17.0, 10.666667f, 2, 3, 129, 1, Bias{1.26, 1.95, 1.95}, Bias{1.49, 1.85, 2.3}},
    {14.0, 8.0f, 2, {}, 127, 1, {}, {}},
    {11.0, 16.0f, 1, {}, 127, 0, {}, {}},
    {9.0, 5.3333335f, 2, 3, 129, 1, Bias{1.37, 1.95, 1.95}, {}},
    {7.0, 4.0f, 4, {}, 127, 1, {}, {}},
    {5.0, 3.2f, 2, 5, 130, 1, Bias{2.76, 1.95, 1.95}, {}},
    {4.5, 2.6666667f, 2, 6, 129, 1, Bias{2.42, 1.95, 1.95}, {}},
    {3.0, 2.0f, 4, 4, 127, 1, Bias{1.3, 2.0, 2.0}, {}},
    {2.5, 1.6f, 4, 5, 130, 1, Bias{1.0, 2.0, 2.0}, {}},
    {2.25, 1.3333333f, 4, 6, 129, 1, Bias{0.0, 2.0, 2.0}, {}},
    {1.75, 1.0f, 4, 8, 127, 1, Bias{0.0, 2.0, 2.0}, {}},
    {1.2, 1.6f, 4, 10, 130, 1, Bias{0.0, 2.0, 2.0}, {}},
    {0.7, 1.6f, 4, 20, 130, 1, Bias{0.0, 2.0, 2.0}, {}},
    {0.4, 2.0f, 4, 32, 128, 1, Bias{0.0, 2.0, 2.0}, {}},
    {0.05, 2.0f, 4, 0, 128, 1, Bias{0.0, 2.0, 2.0}, {}},
};

constexpr double kDacTol = 0.002;  // one 12-bit step of 3.3 V is 0.8 mV

void expectBias(const Bias& b, int icntp, int thrp, int thrn) {
    EXPECT_NEAR(PanelsOnInstrument::dacVolts(icntp), b.icntp, kDacTol);
    EXPECT_NEAR(PanelsOnInstrument::dacVolts(thrp), b.thrp, kDacTol);
    EXPECT_NEAR(PanelsOnInstrument::dacVolts(thrn), b.thrn, kDacTol);
}

using MainPanel = PanelsOnInstrument;

TEST_F(MainPanel, SlidingToEachBandPutsTheInstrumentOnTheRequestedFrequency) {
    openMore();
    ASSERT_EQ(uir::headless::click(app.morePanel, PANELMORE_EXTRA_RANGE), 0);
    for (const BandCase& c : kBands) {
        SCOPED_TRACE("f = " + std::to_string(c.f));
        slideFrequency(c.f);

        const sim::OutputModel out = sim::outputModel();
        EXPECT_TRUE(out.pllPowered);
        EXPECT_TRUE(out.pllLocked);
        EXPECT_NEAR(out.outputGHz, c.f, c.f * 1e-6);
        EXPECT_EQ(out.dividerRatio, c.dvrx);
        EXPECT_EQ(out.subdividerEnabled, c.subdivider.has_value());
        if (c.subdivider) {
            EXPECT_EQ(out.subdividerByte, *c.subdivider);
        }
        EXPECT_EQ(out.doubler1, c.doubler1.has_value());
        EXPECT_EQ(out.doubler2, c.doubler2.has_value());
        if (c.doubler1) {
            expectBias(*c.doubler1, 4, 0, 1);
        }
        if (c.doubler2) {
            expectBias(*c.doubler2, 5, 2, 3);
        }
        EXPECT_EQ(ioxByte(3), c.syncByte);
        EXPECT_EQ(iox(1).pin(3), c.fplxEn);

        EXPECT_FLOAT_EQ(static_cast<float>(mainValue(PANELMAIN_PRESCALAR)), c.prescalar);
        EXPECT_DOUBLE_EQ(mainValue(PANELMAIN_FREQ_BIG), mainValue(PANELMAIN_FREQUENCY));
        EXPECT_NEAR(mainValue(PANELMAIN_FREQ_BIG), c.f, 1e-9);
        EXPECT_EQ(attr(app.mainPanel, PANELMAIN_FREQUENCY, uir::Attr::Dimmed), 0);
    }
    EXPECT_EQ(app.setupModified & 1, 1);
}

// The Debug panel's TOOK shows the time the change took, the 50 ms FPLX restart included.
TEST_F(MainPanel, TookShowsTheDurationOfTheChangeWhileDebugIsOpen) {
    uir::setActivePanel(app.mainPanel);
    ASSERT_EQ(uir::headless::pressKey(uir::Key::F9), 1);
    const double before = clock.now();
    slideFrequency(24.5);  // FPLX at 24.5 GHz lies below its band's threshold: restart
    const double took = clock.now() - before;
    double shownTook = 0;
    uir::getCtrlVal(app.debugPanel, PANELDEBUG_TOOK, shownTook);
    EXPECT_GE(took, 0.05 - 1e-9);
    EXPECT_NEAR(shownTook, took, 1e-6);
}

struct StepCase {
    int n;
    double step;
};

TEST_F(MainPanel, StepIndexSetsTheStepAndTheIncrementsOfBothFrequencyControls) {
    openMore();
    uir::setActivePanel(app.mainPanel);
    const StepCase cases[] = {{-9, 0.001}, {-8, 0.0025}, {-4, 0.05}, {-3, 0.1},
                              {-1, 0.5},   {1, 2.5},     {3, 10.0}};
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.n);
        ASSERT_EQ(uir::headless::enter(app.mainPanel, PANELMAIN_FREQ_STEP_INCR, c.n), 0);
        EXPECT_FLOAT_EQ(static_cast<float>(mainValue(PANELMAIN_FREQUENCY_STEP)),
                        static_cast<float>(c.step));
        EXPECT_NEAR(attr(app.mainPanel, PANELMAIN_FREQUENCY, uir::Attr::Increment), c.step, 1e-12);
        EXPECT_NEAR(attr(app.morePanel, PANELMORE_TRIG_ALT_OUT, uir::Attr::Increment),
                    1000 * c.step, 1e-9);
        EXPECT_EQ(uir::activeCtrl(app.mainPanel), PANELMAIN_FREQUENCY);
    }
    // A typed step goes to the increments as it stands.
    ASSERT_EQ(uir::headless::enter(app.mainPanel, PANELMAIN_FREQUENCY_STEP, 0.3), 0);
    EXPECT_NEAR(attr(app.mainPanel, PANELMAIN_FREQUENCY, uir::Attr::Increment), 0.3, 1e-7);
    EXPECT_NEAR(attr(app.morePanel, PANELMORE_TRIG_ALT_OUT, uir::Attr::Increment), 300, 1e-4);
}

struct SnapCase {
    double step, entered, applied;
};

TEST_F(MainPanel, SnapToStepRoundsTheEntryBeforeItIsApplied) {
    openMore();
    ASSERT_EQ(uir::headless::click(app.morePanel, PANELMORE_SNAP_TO_DETENT), 0);
    uir::setActivePanel(app.mainPanel);
    const SnapCase cases[] = {
        {0.1, 24.04, 24.0},
        {0.1, 24.06, 24.1},
        {0.25, 13.125, 13.25},  // halves go up
        {0.25, 13.1, 13.0},
        {0.000001, 24.5, 24.5},  // a step cut to 0 millionths leaves the entry alone
        // Snapped past a limit: the slide limits it, and that value is applied and shown.
        {2.5, 32.0, 32.0},
        {10.0, 4.5, 4.0},
    };
    for (const SnapCase& c : cases) {
        SCOPED_TRACE(c.entered);
        ASSERT_EQ(uir::headless::enter(app.mainPanel, PANELMAIN_FREQUENCY_STEP, c.step), 0);
        ASSERT_EQ(uir::headless::enter(app.mainPanel, PANELMAIN_FREQUENCY, c.entered), 0);
        EXPECT_NEAR(mainValue(PANELMAIN_FREQUENCY), c.applied, 1e-6);
        EXPECT_NEAR(mainValue(PANELMAIN_FREQ_BIG), c.applied, 1e-6);
        EXPECT_NEAR(sim::outputModel().outputGHz, c.applied, 1e-5);
    }
}

// Amplitude settings and the control voltages they must give the potentiometer.
struct AmplitudeCase {
    double setting, volts;
};

TEST_F(MainPanel, AmplitudeEntrySetsPotentiometerThreeAndTheDebugEchoes) {
    uir::setActivePanel(app.mainPanel);
    ASSERT_EQ(uir::headless::pressKey(uir::Key::F9), 1);
    const AmplitudeCase cases[] = {{315.3, 2.5}, {908.4, 3.5}, {900, 3.4858}, {611.85, 3.0}};
    for (const AmplitudeCase& c : cases) {
        SCOPED_TRACE(c.setting);
        ASSERT_EQ(uir::headless::enter(app.mainPanel, PANELMAIN_AMPLITUDE_RAW, c.setting), 0);
        EXPECT_EQ(pot(3).wiper(), mcp4561_code_for(static_cast<float>(c.volts)));
        double clockAmp = 0, uncomp = 0;
        uir::getCtrlVal(app.debugPanel, PANELDEBUG_CLOCK_AMPLITUDE, clockAmp);
        uir::getCtrlVal(app.debugPanel, PANELDEBUG_UNCOMP_AMPLITUDE, uncomp);
        EXPECT_NEAR(clockAmp, c.setting, 1e-3);
        // At 24 GHz the compensated value is 0.38744 of the setting.
        EXPECT_NEAR(mainValue(PANELMAIN_AMPLITUDE_COMPENSATED), c.setting * 0.3874396, 0.01);
        EXPECT_NEAR(uncomp, c.setting, 0.01);
    }
}

TEST_F(MainPanel, FrequencyChangeMovesOnlyTheCompensatedDisplay) {
    const uint16_t wiper = pot(3).wiper();
    slideFrequency(4.0);
    EXPECT_NEAR(mainValue(PANELMAIN_AMPLITUDE_COMPENSATED), 899.72, 0.01);
    slideFrequency(32.0);
    EXPECT_NEAR(mainValue(PANELMAIN_AMPLITUDE_COMPENSATED), 128.29, 0.01);
    EXPECT_TRUE(pot(3).log().transactions().empty());
    EXPECT_EQ(pot(3).wiper(), wiper);
}

// 500 mV compensated at 24 GHz needs a setting of 1290.5: the setting stops at its
// maximum and the compensated display is worked out again from it.
TEST_F(MainPanel, CompensatedEntryAboveTheRangeFollowsTheClampedSetting) {
    uir::setActivePanel(app.mainPanel);
    ASSERT_EQ(uir::headless::enter(app.mainPanel, PANELMAIN_AMPLITUDE_COMPENSATED, 500), 0);
    EXPECT_FLOAT_EQ(static_cast<float>(mainValue(PANELMAIN_AMPLITUDE_RAW)), 908.4f);
    EXPECT_EQ(pot(3).wiper(), mcp4561_code_for(3.5f));
    EXPECT_NEAR(mainValue(PANELMAIN_AMPLITUDE_COMPENSATED), 351.95, 0.01);
    // Within the range the entry comes back as entered.
    ASSERT_EQ(uir::headless::enter(app.mainPanel, PANELMAIN_AMPLITUDE_COMPENSATED, 300), 0);
    EXPECT_NEAR(mainValue(PANELMAIN_AMPLITUDE_RAW), 300 / 0.3874396, 0.05);
    EXPECT_NEAR(mainValue(PANELMAIN_AMPLITUDE_COMPENSATED), 300, 0.01);
}

TEST_F(MainPanel, EventsOtherThanValueChangedChangeNothing) {
    uir::setCtrlVal(app.mainPanel, PANELMAIN_FREQUENCY, 30.0);
    uir::setCtrlVal(app.mainPanel, PANELMAIN_AMPLITUDE_RAW, 400.0);
    uir::setCtrlVal(app.mainPanel, PANELMAIN_FREQ_STEP_INCR, 1);
    app.setupModified = 0;
    const double compensated = mainValue(PANELMAIN_AMPLITUDE_COMPENSATED);
    const double increment = attr(app.mainPanel, PANELMAIN_FREQUENCY, uir::Attr::Increment);
    for (int ctrl : {PANELMAIN_FREQUENCY, PANELMAIN_AMPLITUDE_RAW, PANELMAIN_AMPLITUDE_COMPENSATED,
                     PANELMAIN_FREQUENCY_STEP, PANELMAIN_FREQ_STEP_INCR})
        for (int event : {uir::EVENT_COMMIT, uir::EVENT_TIMER_TICK, uir::EVENT_DISCARD})
            EXPECT_EQ(CB_FREQ(app.mainPanel, ctrl, event, nullptr, 0, 0), 0);
    EXPECT_TRUE(pll().events().empty());
    for (int i = 0; i < DS4520_COUNT; ++i) EXPECT_TRUE(iox(i).log().transactions().empty());
    EXPECT_TRUE(pot(3).log().transactions().empty());
    EXPECT_NEAR(mainValue(PANELMAIN_FREQ_BIG), 24.0, 1e-9);
    EXPECT_EQ(mainValue(PANELMAIN_AMPLITUDE_COMPENSATED), compensated);
    EXPECT_EQ(attr(app.mainPanel, PANELMAIN_FREQUENCY, uir::Attr::Increment), increment);
    EXPECT_EQ(app.setupModified, 0);
}

}  // namespace
}  // namespace paneltest
