// SPDX-License-Identifier: MIT
// Reading the instrument back over its buses and decoding it: on the simulated
// instrument the decoded output equals the output model's in every band and in the
// Extra Range, and an instrument found up is carried on from what it holds.
#include "model/settings.h"
#include "tests/apply/apply_fixture.h"

#include <optional>

#include "chips/mcp4561.h"
#include "core/amplitude.h"
#include "core/apply_frequency.h"
#include "core/band_table.h"
#include "ui/initialize_config.h"
#include "core/frequency_plan.h"
#include "core/readback.h"
#include "sim/output_model.h"
#include "core/default_instrument.h"

namespace {

constexpr int kSyncDivisor = 127;  // the main panel's default, which the bring-up takes

class Readback : public applytest::OnInstrument {
protected:
    void SetUp() override {
        OnInstrument::SetUp();
        if (HasFatalFailure()) return;
        InitializeConfig();
        clearLogs();
    }

    static ReadbackStatus status() {
        return decodeReadback(readInstrument(defaultInstrument(), ReadbackScope::Everything));
    }
};

TEST_F(Readback, DecodedOutputEqualsTheOutputModelInEveryBandAndTheExtraRange) {
    std::vector<float> frequencies;
    for (int row = 0; row < BAND_ROWS; ++row) {
        const float low = BandTable[row][BandCol::freqLow];
        const float high = BandTable[row][BandCol::freqHigh];
        frequencies.insert(frequencies.end(), {low, (low + high) / 2, high});
    }
    // Below 1.5 GHz every low-range factor, down to the Extra Range's 0.05 GHz.
    frequencies.insert(frequencies.end(), {1.2f, 1.0f, 0.7f, 0.4f, 0.2f, 0.1f, 0.07f, 0.05f});

    for (float f : frequencies) {
        SCOPED_TRACE(testing::Message() << f << " GHz");
        setFrequency(f);
        const ReadbackStatus st = status();
        const sim::OutputModel model = sim::outputModel();
        const std::optional<BandPlan> plan = planFrequency(f);
        ASSERT_TRUE(plan);

        EXPECT_TRUE(st.up);
        EXPECT_TRUE(st.locked);
        EXPECT_EQ(st.vcoDivider, std::optional<int>(model.vcoOutputDivider));
        EXPECT_EQ(st.dividerRatio, model.dividerRatio);
        EXPECT_EQ(st.subdividerRatio, model.subdividerRatio);
        EXPECT_EQ(st.doublers, (model.doubler1 ? 1 : 0) + (model.doubler2 ? 1 : 0));
        ASSERT_TRUE(st.outputGHz);
        EXPECT_DOUBLE_EQ(*st.outputGHz, model.outputGHz);
        EXPECT_NEAR(*st.outputGHz, f, f * 2.5e-7);
        EXPECT_EQ(st.syncDivisor, roundSyncDivisor(kSyncDivisor, plan->syncGranularity));
        EXPECT_EQ(st.rfOn, iox(IOX_SUPPLIES).pin(Iox1::S3V3_5_EN) == 1);
        // Told from the lines alone: a band that keeps the RF line low.
        EXPECT_EQ(st.rfLineInBand, bandInt(plan->row, BandCol::s3v3En5) != 0);
    }
}

TEST_F(Readback, SyncDivisorAmplitudeAndDacsAreWhatTheChipsHold) {
    model::settings().syncDivisor = SYNC_DIVISOR_MAX;
    setFrequency(24.0f);  // a byte of 0 in the divider is 256
    const float volts = ControlVoltageToOutputAmplitude(600.0f, AMPLITUDE_TO_VOLTAGE);
    pot_write(defaultInstrument(), POT_AMPLITUDE, volts);
    clearLogs();

    const InstrumentReadback rb = readInstrument(defaultInstrument(), ReadbackScope::Everything);
    const ReadbackStatus st = decodeReadback(rb);
    EXPECT_EQ(iox(IOX_SYNC_DIVIDER).pinLevels() & 0xFFu, 0u);
    EXPECT_EQ(st.syncDivisor, SYNC_DIVISOR_MAX);
    EXPECT_EQ(st.amplitudeWiper, mcp4561_code_for(volts));
    EXPECT_NEAR(st.amplitudeV, 0.600, 0.003);  // one wiper step is about 4 mV
    for (int p : {0, 1, POT_AMPLITUDE}) EXPECT_EQ(rb.potWipers[p], pot(p).wiper()) << p;
    for (int pos = 0; pos < DAC_POSITIONS; ++pos)
        EXPECT_EQ(rb.dacCodes[pos], dac(pos / 4).output(pos % 4).code) << pos;
    for (int i = 0; i < DS4520_COUNT; ++i) {
        EXPECT_EQ(rb.iox[i].levels, iox(i).pinLevels()) << i;
        EXPECT_EQ(rb.iox[i].ioControl, iox(i).reg(sim::ds4520reg::IOCTL_LO) |
                                           (iox(i).reg(sim::ds4520reg::IOCTL_HI) & 1) << 8)
            << i;
    }
    // Reads only: no chip took a write.
    for (int i = 0; i < DS4520_COUNT; ++i)
        for (const auto& t : iox(i).log().transactions()) EXPECT_LE(t.written().size(), 1u);
}

TEST_F(Readback, UpOnlyWhileThePllAnswersAndEveryExpanderIsConfigured) {
    EXPECT_TRUE(instrumentUp(readInstrument(defaultInstrument(), ReadbackScope::BringUpCheck)));

    // Unplugged and plugged in again: the PLL has lost its mode and registers.
    sim::instrument().unplug();
    sim::instrument().plug();
    ASSERT_EQ(init_usb(defaultInstrument().port), 1);
    const ReadbackStatus replugged = status();
    EXPECT_FALSE(replugged.pllAnswers);
    EXPECT_FALSE(replugged.up);
    EXPECT_FALSE(replugged.outputGHz);

    // A new instrument in open mode whose expanders were never configured.
    sim::instrument().reset();
    useFreshDefaultInstrument();
    ASSERT_EQ(init_usb(defaultInstrument().port), 1);
    init_open_mode(defaultInstrument());
    const ReadbackStatus fresh = status();
    EXPECT_TRUE(fresh.pllAnswers);
    EXPECT_FALSE(fresh.expandersConfigured);
    EXPECT_FALSE(fresh.up);
}

TEST_F(Readback, AnInstrumentFoundUpIsCarriedOnFromWhatItHolds) {
    setFrequency(17.0f);  // band 3 rounds 127 up to 129
    pot_write(defaultInstrument(), POT_AMPLITUDE, 3.0f);
    // A new run: the drivers' records start empty, the port opened again.
    useFreshDefaultInstrument();
    ASSERT_EQ(init_usb(defaultInstrument().port), 1);
    model::settings().syncDivisor = 0;

    model::settings().syncDivisor = adoptInstrumentState(
        defaultInstrument(), readInstrument(defaultInstrument(), ReadbackScope::BringUpCheck));
    EXPECT_EQ(defaultInstrument().ds4520.ioxCacheEnable, 1);
    EXPECT_EQ(model::settings().syncDivisor, 129);

    // The same frequency again changes no expander line but the fast PLL's restart;
    // another keeps the divisor where the band allows it and leaves the amplitude alone.
    clearLogs();
    setFrequency(17.0f);
    for (int i : {IOX_BAND_LINES, IOX_SUBDIVIDER, IOX_SYNC_DIVIDER, IOX_PATH_ENABLES}) {
        EXPECT_TRUE(byteWrites(i).empty()) << i;
        EXPECT_TRUE(regWrites(i, sim::ds4520reg::IOCTL_HI).empty()) << i;
    }
    const unsigned supplies = iox(IOX_SUPPLIES).pinLevels() & 0xFFu;
    EXPECT_EQ(byteWrites(IOX_SUPPLIES),
              (std::vector<int>{static_cast<int>(supplies & ~(1u << Iox1::FPLX_EN)),
                                static_cast<int>(supplies)}));
    setFrequency(24.0f);
    EXPECT_EQ(iox(IOX_SYNC_DIVIDER).pinLevels() & 0xFFu, 129u);
    EXPECT_EQ(pot(POT_AMPLITUDE).wiper(), mcp4561_code_for(3.0f));
    EXPECT_TRUE(pot(POT_AMPLITUDE).log().transactions().empty());
}

TEST(ReadbackDecode, VcoDividerIsTheOneThatPutsThePllIntoTheBandsPath) {
    struct Case {
        double ratio;
        bool splx;
        std::optional<int> divider;
    };
    for (const Case& c : {
             Case{75.0, false, 2},             // 24 GHz: base 1.5 takes divider 2
             Case{50.0, false, 1},             // 32 GHz: base 2.0
             Case{37.5, false, 1},             // base 1.5 from the fundamental
             Case{74.999999, false, 2},        // 4 GHz: just below 1.5, inside band 9
             Case{62.5, true, 4},              // 10 GHz: the SPLX takes 0.625
             Case{60.0, false, std::nullopt},  // 2.4 or 1.2: no band's path
             Case{0.0, false, std::nullopt},   // never programmed
         }) {
        EXPECT_EQ(decodeVcoDivider(c.ratio, c.splx), c.divider)
            << c.ratio << (c.splx ? " SPLX" : " FPLX");
    }
}

TEST(ReadbackDecode, AmplitudeOfAWiperGivesThatWiperBack) {
    for (int code = 0; code <= mcp4561_code_for(3.5f); ++code) {
        const float mv = static_cast<float>(amplitudeForWiper(code) * 1000.0);
        EXPECT_EQ(mcp4561_code_for(ControlVoltageToOutputAmplitude(mv, AMPLITUDE_TO_VOLTAGE)), code)
            << code;
    }
}

TEST(ReadbackDecode, NothingAnsweringIsNotUpAndHasNoOutput) {
    InstrumentReadback rb;
    for (int& r : rb.pll) r = 0xFFFFFF;
    for (ExpanderReadback& x : rb.iox) x = {0x1FF, 0x1FF, 0xFF, 0x1FF};
    const ReadbackStatus st = decodeReadback(rb);
    EXPECT_FALSE(st.pllAnswers);
    EXPECT_TRUE(st.expandersConfigured);  // all ones looks configured; the PLL decides
    EXPECT_FALSE(st.up);
    EXPECT_FALSE(st.locked);
    EXPECT_FALSE(st.outputGHz);
}

}  // namespace
