// The sync divisor: rounding to the band's granularity on grey and back on white,
// 256 going out as 0, the operator's entry, and the instrument-absent branch.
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
    EXPECT_EQ(app.syncDivisor, 127);

    setFrequency(24.0f);
    EXPECT_EQ(syncByte(), 127);
    EXPECT_EQ(shown(), 127);
    EXPECT_EQ(shade(), 0xFFFFFF);
}

TEST_F(SyncDivisor, GranularityTable) {
    struct Row { float f; int s; int loaded; int colour; };
    const Row rows[] = {
        {5.5f, 127, 130, 0xC0C0C0},   // band 8: multiples of 5
        {5.5f, 130, 130, 0xFFFFFF},
        {0.4f, 127, 128, 0xC0C0C0},   // band 10 below 0.5 GHz: multiples of 4
        {0.05f, 127, 128, 0xC0C0C0},  // ... of 32
        {0.05f, 96, 96, 0xFFFFFF},
        {3.5f, 127, 127, 0xFFFFFF},   // band 10 above 0.5 GHz: 1
        {24.0f, 256, 0, 0xFFFFFF},    // 256 goes out as 0 and is shown as 256
        // 256 cannot be rounded up within the 8-bit divider: the multiple below it.
        {17.0f, 256, 255, 0xC0C0C0},
        {5.5f, 256, 255, 0xC0C0C0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.f << " GHz, divisor " << r.s);
        app.syncDivisor = r.s;
        setFrequency(r.f);
        EXPECT_EQ(syncByte(), r.loaded);
        EXPECT_EQ(shown(), r.loaded == 0 ? 256 : r.loaded);
        EXPECT_EQ(shade(), r.colour);
        EXPECT_EQ(app.syncDivisor, r.s);
    }
}

TEST_F(SyncDivisor, OperatorEntryLoadsUnroundedOnWhiteUntilTheNextApplication) {
    setFrequency(17.0f);
    app.setupModified = 0;
    clearLogs();
    ASSERT_EQ(uir::headless::enter(app.mainPanel, PANELMAIN_SYNC_DIVISOR, 100), 0);
    EXPECT_EQ(byteWrites(3), std::vector<int>{100});
    EXPECT_EQ(app.syncDivisor, 100);
    EXPECT_EQ(shade(), 0xFFFFFF);
    EXPECT_FLOAT_EQ(static_cast<float>(mainValue(PANELMAIN_NET_DIVISOR)), 100 * 10.666667f);
    EXPECT_NEAR(mainValue(PANELMAIN_TRIG_FREQ), 24.0 / (100 * 10.666667), 1e-6);  // FREQUENCY is 24
    EXPECT_EQ(app.setupModified & 1, 1);

    setFrequency(17.0f);
    EXPECT_EQ(syncByte(), 102);
    EXPECT_EQ(shown(), 102);
    EXPECT_EQ(shade(), 0xC0C0C0);

    ASSERT_EQ(uir::headless::enter(app.mainPanel, PANELMAIN_SYNC_DIVISOR, 256), 0);
    EXPECT_EQ(syncByte(), 0);
    EXPECT_EQ(app.syncDivisor, 256);
    EXPECT_FLOAT_EQ(static_cast<float>(mainValue(PANELMAIN_NET_DIVISOR)), 256 * 10.666667f);
}

TEST_F(SyncDivisor, InstrumentAbsentChangesNothingAndTheNextApplicationRestores) {
    setFrequency(24.0f);
    clearLogs();
    app.setupModified = 0;
    const double net = mainValue(PANELMAIN_NET_DIVISOR);
    sim::instrument().unplug();
    ASSERT_EQ(uir::headless::enter(app.mainPanel, PANELMAIN_SYNC_DIVISOR, 50), 0);
    EXPECT_EQ(shown(), 50);  // what the operator typed stays in the control
    EXPECT_EQ(app.syncDivisor, 127);
    EXPECT_EQ(mainValue(PANELMAIN_NET_DIVISOR), net);
    EXPECT_EQ(app.setupModified, 0);
    EXPECT_TRUE(iox(3).log().transactions().empty());

    setFrequency(24.0f);
    EXPECT_EQ(shown(), 127);
}

TEST_F(SyncDivisor, DebugSubdivisorEntryLoadsExpander2OnlyWithTheInstrument) {
    CB_SDVX_DIVISOR(app.debugPanel, PANELDEBUG_SUBDIVISOR_SDVX, uir::EVENT_COMMIT, nullptr, 0, 0);
    uir::setCtrlVal(app.debugPanel, PANELDEBUG_SUBDIVISOR_SDVX, 256);
    CB_SDVX_DIVISOR(app.debugPanel, PANELDEBUG_SUBDIVISOR_SDVX, uir::EVENT_VAL_CHANGED, nullptr, 0, 0);
    EXPECT_EQ(byteWrites(2), (std::vector<int>{3, 0}));
    EXPECT_EQ(app.syncDivisor, 127);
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
    for (int ev : {uir::EVENT_NONE, uir::EVENT_TIMER_TICK, uir::EVENT_DISCARD})
        CB_SDVX_DIVISOR(app.mainPanel, PANELMAIN_SYNC_DIVISOR, ev, nullptr, 0, 0);
    EXPECT_EQ(app.syncDivisor, 127);
    EXPECT_TRUE(iox(3).log().transactions().empty());
}

TEST_F(SyncDivisor, UpdateTrigFreqFromThePanel) {
    setFrequency(24.0f);
    uir::setCtrlVal(app.mainPanel, PANELMAIN_FREQUENCY, 24.0);
    uir::setCtrlVal(app.mainPanel, PANELMAIN_SYNC_DIVISOR, 127);
    UpdateTrigFreq();
    EXPECT_FLOAT_EQ(static_cast<float>(mainValue(PANELMAIN_NET_DIVISOR)), 2032.0f);
    EXPECT_NEAR(mainValue(PANELMAIN_TRIG_FREQ), 0.011811, 1e-6);
    uir::setCtrlVal(app.mainPanel, PANELMAIN_FREQUENCY, 32.0);
    UpdateTrigFreq();
    EXPECT_NEAR(mainValue(PANELMAIN_TRIG_FREQ), 32.0 / 2032, 1e-6);
}

}  // namespace
}  // namespace applytest
