// SPDX-License-Identifier: MIT
// Applying a frequency through the instrument model on the simulated instrument: what
// the PLL, the expanders, the DACs, the subdivider and the sync divider received, the
// FPLX restart and the output the instrument then makes. No panel is loaded.
#include <cmath>

#include "tests/apply/model_fixture.h"
#include "core/apply_frequency.h"
#include "sim/output_model.h"
#include "core/default_instrument.h"

namespace applytest {
namespace {

using Kind = sim::Hmc1035::Event::Kind;

// Expected hardware state per requested frequency, worked out by hand from the band
// table; expander words have bit n = pin n; syncByte is for a sync divisor of 127.
struct Case {
    float f;
    int band;
    int vcoDivider, pllInteger, pllFraction;
    bool restart;
    unsigned iox0, iox4, iox1;
    int subdivider;  // byte on expander 2, -1 when the band leaves it alone
    int syncByte;
};

const Case kCases[] = {
    {24.0f, 1, 2, 75, 0, true, 0x010, 0x0CA, 0x0C, -1, 127},
    {28.3f, 1, 1, 44, 3669996, false, 0x014, 0x0CA, 0x0C, -1, 127},
    {32.0f, 1, 1, 50, 0, false, 0x018, 0x0CA, 0x0C, -1, 127},
    {22.0f, 2, 4, 68, 12582912, false, 0x190, 0x1EB, 0x12, -1, 127},
    {17.0f, 3, 1, 39, 14155756, true, 0x191, 0x1FE, 0x0D, 3, 129},
    {14.0f, 4, 1, 43, 12582912, false, 0x015, 0x0CA, 0x0C, -1, 127},
    {10.0f, 5, 4, 62, 8388608, false, 0x090, 0x1CB, 0x12, -1, 127},
    {9.0f, 6, 1, 42, 3145706, false, 0x091, 0x1DE, 0x0D, 3, 129},
    {7.0f, 7, 1, 43, 12582912, false, 0x017, 0x0CA, 0x0C, -1, 127},
    {5.5f, 8, 1, 42, 16252917, true, 0x095, 0x1DE, 0x0D, 5, 130},
    {4.4f, 9, 1, 41, 4194298, false, 0x091, 0x1DE, 0x0D, 6, 129},
    {4.0f, 9, 2, 74, 16777178, true, 0x091, 0x1DE, 0x0D, 6, 129},
    {3.5f, 10, 1, 43, 12582912, false, 0x097, 0x1DE, 0x0D, 4, 127},
    {2.7f, 11, 1, 42, 3145729, true, 0x097, 0x1DE, 0x0D, 5, 130},
    {2.2f, 12, 1, 41, 4194360, false, 0x093, 0x1DE, 0x0D, 6, 129},
    {1.7f, 13, 1, 42, 8388628, true, 0x097, 0x1DE, 0x0D, 8, 127},
    // Low range: brought up by a power of two, subdivider ratio multiplied to match.
    {1.2f, 11, 1, 37, 8388623, true, 0x093, 0x1DE, 0x0D, 10, 130},
    {1.0f, 12, 1, 37, 8388645, true, 0x093, 0x1DE, 0x0D, 12, 129},
    {0.7f, 11, 1, 43, 12582888, false, 0x097, 0x1DE, 0x0D, 20, 130},
    {0.4f, 10, 1, 40, 10, true, 0x093, 0x1DE, 0x0D, 32, 128},
    {0.3f, 11, 1, 37, 8388623, true, 0x093, 0x1DE, 0x0D, 40, 130},
    {0.05f, 10, 1, 40, 10, true, 0x093, 0x1DE, 0x0D, 0, 128},
};

constexpr unsigned FPLX_EN_BIT = 1u << 3;

class SetFrequency : public OnModel {};

TEST_F(SetFrequency, EveryBandEndsInThePlannedStateAndPutsOutTheRequestedFrequency) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.f << " GHz, band " << c.band);
        // A different band first, so that every line the case needs has to move.
        applyOnModel(c.band == 5 ? 24.0f : 10.0f);
        clearLogs();
        // Where each wait falls among expander 1's byte writes.
        std::vector<size_t> waitAfterWrites;
        probe.onWait = [&](double s) {
            waits.push_back(s);
            if (s == FPLX_RESTART_WAIT_S) waitAfterWrites.push_back(byteWrites(1).size());
        };

        applyOnModel(c.f);
        probe.onWait = nullptr;

        // PLL: output divider, VCO register 0, then the integer and fraction words.
        std::vector<std::pair<int, uint32_t>> pllWrites;
        for (const auto& e : pll().events()) {
            if (e.kind == Kind::VcoWrite) pllWrites.push_back({-e.reg - 1, e.data});
            if (e.kind == Kind::Write && e.reg != sim::Hmc1035::kRegVcoGateway)
                pllWrites.push_back({e.reg, e.data});
        }
        const std::vector<std::pair<int, uint32_t>> wantPll = {
            {-3, static_cast<uint32_t>(c.vcoDivider)},
            {-1, 0u},
            {3, static_cast<uint32_t>(c.pllInteger)},
            {4, static_cast<uint32_t>(c.pllFraction)}};
        EXPECT_EQ(pllWrites, wantPll);

        EXPECT_EQ(iox(0).pinLevels(), c.iox0);
        EXPECT_EQ(iox(4).pinLevels(), c.iox4);
        EXPECT_EQ(iox(1).pinLevels() & 0x1Fu, c.iox1);

        // The fast PLL restart: FPLX_EN low, 50 ms, FPLX_EN high; otherwise no pause.
        const std::vector<int> ex1 = byteWrites(1);
        if (c.restart) {
            ASSERT_EQ(waitAfterWrites.size(), 1u);
            ASSERT_GE(ex1.size(), 2u);
            EXPECT_EQ(waitAfterWrites[0], ex1.size() - 1);
            EXPECT_EQ(static_cast<unsigned>(ex1[ex1.size() - 2]), c.iox1 & ~FPLX_EN_BIT);
            EXPECT_EQ(static_cast<unsigned>(ex1.back()), c.iox1);
        } else {
            EXPECT_TRUE(waitAfterWrites.empty());
        }

        if (c.subdivider < 0) {
            EXPECT_TRUE(byteWrites(2).empty());
        } else {
            EXPECT_EQ(iox(2).pinLevels() & 0xFFu, static_cast<unsigned>(c.subdivider));
        }
        EXPECT_EQ(iox(3).pinLevels() & 0xFFu, static_cast<unsigned>(c.syncByte));

        const sim::OutputModel out = sim::outputModel();
        EXPECT_TRUE(out.pllLocked);
        // One step of the PLL's fraction is about 1e-9 of the output; the band's
        // prescalar is a single-precision number, which adds about 1e-7.
        EXPECT_NEAR(out.outputGHz, c.f, c.f * 2.5e-7);
    }
}

TEST_F(SetFrequency, NoOutputWhileThePllIsUnpowered) {
    applyOnModel(24.0f);
    ASSERT_GT(sim::outputModel().outputGHz, 0.0);
    DS4520_IO_write(defaultInstrument(), 4, 3, 0);  // VCO_EN low
    pll().refresh();
    const sim::OutputModel out = sim::outputModel();
    EXPECT_FALSE(out.pllPowered);
    EXPECT_EQ(out.outputGHz, 0.0);
}

TEST_F(SetFrequency, DoublerBiasGoesToTheDacsOfTheDoublersInUse) {
    // 17 GHz (band 3): doubler 1 at 8.5 GHz, doubler 2 at 17 GHz.
    applyOnModel(17.0f);
    // Codes are volts / 3.3 V x 4096, truncated.
    // Doubler 1: ICNTP on position 4 (chip 1, channel 0), THRP 0, THRN 1.
    EXPECT_EQ(dac(1).output(0).code, 1563);
    EXPECT_EQ(dac(0).output(0).code, 2420);
    EXPECT_EQ(dac(0).output(1).code, 2420);
    // Doubler 2: ICNTP on position 5 (chip 1, channel 1), THRP 2, THRN 3.
    EXPECT_EQ(dac(1).output(1).code, 1849);
    EXPECT_EQ(dac(0).output(2).code, 2296);
    EXPECT_EQ(dac(0).output(3).code, 2854);

    // Band 1 uses no doubler: the DACs are left alone.
    clearLogs();
    applyOnModel(24.0f);
    EXPECT_TRUE(dac(0).log().transactions().empty());
    EXPECT_TRUE(dac(1).log().transactions().empty());
}

TEST_F(SetFrequency, SetDoublerInterpolatesAndIgnoresOtherDoublers) {
    const std::optional<DoublerBias> b =
        setDoubler(defaultInstrument(), 1, 4.25f);  // between 4 and 4.5 GHz
    ASSERT_TRUE(b);
    EXPECT_NEAR(b->ICNTP, 2.175, 1e-4);
    EXPECT_NEAR(b->THRP, 1.95, 1e-4);
    EXPECT_NEAR(b->THRN, 1.95, 1e-4);
    EXPECT_EQ(dac(1).output(0).code, 2699);
    clearLogs();
    EXPECT_FALSE(setDoubler(defaultInstrument(), 3, 4.25f));
    EXPECT_FALSE(setDoubler(defaultInstrument(), 0, 4.25f));
    EXPECT_TRUE(dac(0).log().transactions().empty());
    EXPECT_TRUE(dac(1).log().transactions().empty());
}

TEST_F(SetFrequency, AFrequencyChangeNeverTouchesThePotentiometers) {
    for (float f : {4.0f, 32.0f, 17.0f, 0.05f}) applyOnModel(f);
    for (int p : {0, 1, 3}) EXPECT_TRUE(pot(p).log().transactions().empty()) << "pot " << p;
}

TEST_F(SetFrequency, SetBaseFreqProgramsThePllAlone) {
    setBaseFreq(defaultInstrument(), 1.5625f);
    EXPECT_EQ(pll().vcoOutputDivider(), 1);
    EXPECT_EQ(pll().reg(3), 39u);
    EXPECT_EQ(pll().reg(4), 1048576u);
    for (int i = 0; i < DS4520_COUNT; ++i) EXPECT_TRUE(iox(i).log().transactions().empty());
}

}  // namespace
}  // namespace applytest
