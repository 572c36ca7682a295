// SPDX-License-Identifier: MIT
// The sync divisor: rounding to the band's granularity on grey and back on white,
// 256 going out as 0, the operator's entry, and the instrument-absent branch.
#include "model/settings.h"
#include "apply_fixture.h"
#include "ui/frequency_display.h"

namespace applytest {
namespace {

class SyncDivisor : public OnInstrument {
protected:
    static int syncByte() { return iox(3).pinLevels() & 0xFF; }
    static int shown() { return static_cast<int>(mainValue(PANELMAIN_SYNC_DIVISOR)); }
    static int shade() { return bgColour(app.mainPanel, PANELMAIN_SYNC_DIVISOR); }
};

TEST_F(SyncDivisor, RoundedUpOnGreyInAFractionalBandAndBackOnWhite) {
    setFrequency(17.0f);  // band 3, granularity 3
    EXPECT_EQ(byteWrites(3), std::vector<int>{129});
    EXPECT_EQ(shown(), 129);
    EXPECT_EQ(shade(), 0xC0C0C0);
    EXPECT_FLOAT_EQ(static_cast<float>(mainValue(PANELMAIN_NET_DIVISOR)), 129 * 10.666667f);
    EXPECT_EQ(model::settings().syncDivisor, 127);

    setFrequency(24.0f);
    EXPECT_EQ(syncByte(), 127);
    EXPECT_EQ(shown(), 127);
    EXPECT_EQ(shade(), 0xFFFFFF);
}

TEST_F(SyncDivisor, GranularityTable) {
    struct Row {
        float f;
        int s;
        int loaded;
        int colour;
    };
    const Row rows[] = {
        {5.5f, 127, 130, 0xC0C0C0},  // band 8: multiples of 5
        {5.5f, 130, 130, 0xFFFFFF},
        {0.4f, 127, 128, 0xC0C0C0},   // band 10 below 0.5 GHz: multiples of 4
        {0.05f, 127, 128, 0xC0C0C0},  // ... of 32
        {0.05f, 96, 96, 0xFFFFFF},
        {3.5f, 127, 127, 0xFFFFFF},  // band 10 above 0.5 GHz: 1
        {24.0f, 256, 0, 0xFFFFFF},   // 256 goes out as 0 and is shown as 256
        // 256 cannot be rounded up within the 8-bit divider: the multiple below it.
        {17.0f, 256, 255, 0xC0C0C0},
        {5.5f, 256, 255, 0xC0C0C0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.f << " GHz, divisor " << r.s);
        model::settings().syncDivisor = r.s;
        setFrequency(r.f);
        EXPECT_EQ(syncByte(), r.loaded);
        EXPECT_EQ(shown(), r.loaded == 0 ? 256 : r.loaded);
        EXPECT_EQ(shade(), r.colour);
        EXPECT_EQ(model::settings().syncDivisor, r.s);
    }
}

// The entry rounds by the application's rule, so re-applying the same frequency (a
// panel opening, a restart) loads and shows exactly what the entry did; the operator's
// divisor is kept and comes back whole in a band that allows it.
TEST_F(SyncDivisor, OperatorEntryRoundsAsTheApplicationDoes) {
    struct Row {
        float f;
        int typed;
        int loaded;
        int colour;
    };
    const Row rows[] = {
        {24.0f, 256, 0, 0xFFFFFF},    // 256 goes out as 0
        {5.3f, 64, 65, 0xC0C0C0},     // band 8, prescalar 3.2: 64 would make 204.8
        {17.5f, 100, 102, 0xC0C0C0},  // band 3, multiples of 3
        {17.5f, 99, 99, 0xFFFFFF},
        {17.5f, 256, 255, 0xC0C0C0},  // no multiple of 3 above 256 fits the divider
        {24.0f, 100, 100, 0xFFFFFF},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.f << " GHz, typed " << r.typed);
        setFrequency(r.f);
        app.setupModified = 0;
        clearLogs();
        ASSERT_EQ(uir::headless::enter(app.mainPanel, PANELMAIN_SYNC_DIVISOR, r.typed), 0);
        EXPECT_EQ(byteWrites(3), std::vector<int>{r.loaded});
        EXPECT_EQ(shown(), r.loaded == 0 ? 256 : r.loaded);
        EXPECT_EQ(shade(), r.colour);
        EXPECT_EQ(model::settings().syncDivisor, r.typed);
        EXPECT_EQ(app.setupModified & 1, 1);
        const int shownNet = static_cast<int>(mainValue(PANELMAIN_NET_DIVISOR) * 1000 + 0.5);

        setFrequency(r.f);  // re-applied: nothing moves
        EXPECT_EQ(syncByte(), r.loaded);
        EXPECT_EQ(shown(), r.loaded == 0 ? 256 : r.loaded);
        EXPECT_EQ(shade(), r.colour);
        EXPECT_EQ(static_cast<int>(mainValue(PANELMAIN_NET_DIVISOR) * 1000 + 0.5), shownNet);
    }
    // In band 3 a divisor of 100 shows 102; in band 1 the operator's 100 again.
    setFrequency(17.5f);
    ASSERT_EQ(uir::headless::enter(app.mainPanel, PANELMAIN_SYNC_DIVISOR, 100), 0);
    setFrequency(24.0f);
    EXPECT_EQ(syncByte(), 100);
    EXPECT_EQ(shade(), 0xFFFFFF);
    EXPECT_NEAR(mainValue(PANELMAIN_TRIG_FREQ), 24.0 / (100 * 16), 1e-9);
}

TEST_F(SyncDivisor, InstrumentAbsentChangesNothingAndTheNextApplicationRestores) {
    setFrequency(24.0f);
    clearLogs();
    app.setupModified = 0;
    const double net = mainValue(PANELMAIN_NET_DIVISOR);
    sim::instrument().unplug();
    ASSERT_EQ(uir::headless::enter(app.mainPanel, PANELMAIN_SYNC_DIVISOR, 50), 0);
    EXPECT_EQ(shown(), 50);  // what the operator typed stays in the control
    EXPECT_EQ(model::settings().syncDivisor, 127);
    EXPECT_EQ(mainValue(PANELMAIN_NET_DIVISOR), net);
    EXPECT_EQ(app.setupModified, 0);
    EXPECT_TRUE(iox(3).log().transactions().empty());

    setFrequency(24.0f);
    EXPECT_EQ(shown(), 127);
}

TEST_F(SyncDivisor, DebugSubdivisorEntryLoadsExpander2OnlyWithTheInstrument) {
    CB_SDVX_DIVISOR(app.debugPanel, PANELDEBUG_SUBDIVISOR_SDVX, uir::EVENT_COMMIT, nullptr, 0, 0);
    uir::setCtrlVal(app.debugPanel, PANELDEBUG_SUBDIVISOR_SDVX, 256);
    CB_SDVX_DIVISOR(app.debugPanel, PANELDEBUG_SUBDIVISOR_SDVX, uir::EVENT_VAL_CHANGED, nullptr, 0,
                    0);
    EXPECT_EQ(byteWrites(2), (std::vector<int>{3, 0}));
    EXPECT_EQ(model::settings().syncDivisor, 127);
    EXPECT_TRUE(iox(3).log().transactions().empty());

    clearLogs();
    sim::instrument().unplug();
    uir::setCtrlVal(app.debugPanel, PANELDEBUG_SUBDIVISOR_SDVX, 5);
    CB_SDVX_DIVISOR(app.debugPanel, PANELDEBUG_SUBDIVISOR_SDVX, uir::EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_TRUE(iox(2).log().transactions().empty());
}

TEST_F(SyncDivisor, OtherEventsAreIgnored) {
    setFrequency(24.0f);
    clearLogs();
    uir::setCtrlVal(app.mainPanel, PANELMAIN_SYNC_DIVISOR, 40);
    // A commit alone is no entry: it would take a rounded-up display for the operator's value.
    for (int ev : {uir::EVENT_NONE, uir::EVENT_TIMER_TICK, uir::EVENT_DISCARD, uir::EVENT_COMMIT})
        CB_SDVX_DIVISOR(app.mainPanel, PANELMAIN_SYNC_DIVISOR, ev, nullptr, 0, 0);
    EXPECT_EQ(model::settings().syncDivisor, 127);
    EXPECT_TRUE(iox(3).log().transactions().empty());
}

TEST_F(SyncDivisor, UpdateTrigFreqFromTheDivisorShownAndTheOperatorsFrequency) {
    setFrequency(24.0f);
    uir::setCtrlVal(app.mainPanel, PANELMAIN_SYNC_DIVISOR, 127);
    UpdateTrigFreq();
    EXPECT_FLOAT_EQ(static_cast<float>(mainValue(PANELMAIN_NET_DIVISOR)), 2032.0f);
    EXPECT_NEAR(mainValue(PANELMAIN_TRIG_FREQ), 0.011811, 1e-6);
    model::settings().frequencyGHz = 32.0;
    UpdateTrigFreq();
    EXPECT_NEAR(mainValue(PANELMAIN_TRIG_FREQ), 32.0 / 2032, 1e-6);
}

}  // namespace
}  // namespace applytest
