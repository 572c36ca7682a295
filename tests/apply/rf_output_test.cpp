// SPDX-License-Identifier: MIT
// RF off held through frequency changes: the band's own expander 1 write carries the
// RF line (S3V3_5_EN, pin 2) low, in the same transaction, so the line never rises;
// with RF on every chip receives what it received before.
#include <array>
#include <vector>

#include "tests/apply/model_fixture.h"
#include "core/apply_frequency.h"
#include "core/bring_up.h"
#include "tests/support/pin_history.h"

namespace applytest {
namespace {

constexpr int RF_PIN = 2;

// Every band, restart bands and the low range among them.
const float kFrequencies[] = {24.0f, 32.0f, 22.0f, 17.0f, 14.0f, 10.0f, 9.0f, 7.0f,
                              5.5f,  4.0f,  3.5f,  2.7f,  2.2f,  1.7f,  1.2f, 0.05f};

// What every chip took during one application, as decoded by the simulated chips.
struct Wire {
    std::array<std::vector<std::vector<uint8_t>>, DS4520_COUNT> iox;
    std::vector<std::vector<uint8_t>> dac0, dac1;
    std::vector<std::pair<int, uint32_t>> pll;
};

class RfOutput : public OnModel {
protected:
    Wire apply(float f, bool rfOn) {
        clearLogs();
        applyFrequency(defaultInstrument(), f, 127, rfOn);
        return wire();
    }
    Wire wire() {
        Wire w;
        for (int i = 0; i < DS4520_COUNT; ++i) w.iox[i] = writes(iox(i));
        w.dac0 = writes(dac(0));
        w.dac1 = writes(dac(1));
        for (const auto& e : pll().events())
            w.pll.push_back({static_cast<int>(e.kind) * 100 + e.reg, e.data});
        return w;
    }
    void startLevels(bool rfOn) {
        ConfigureHardware(defaultInstrument(), rfOn);
        clearLogs();
    }
};

TEST_F(RfOutput, OffNeverRisesAndDiffersFromOnOnlyInTheRfBitOfTheSameWrite) {
    for (const float f : kFrequencies) {
        for (const float from : {24.0f, 10.0f}) {  // the line high before, and low before
            SCOPED_TRACE(testing::Message() << from << " -> " << f << " GHz");
            startLevels(true);
            applyFrequency(defaultInstrument(), from, 127, true);
            const Wire on = apply(f, true);

            startLevels(false);
            applyFrequency(defaultInstrument(), from, 127, false);
            clearLogs();
            const testsupport::PinHistory rf(iox(1), RF_PIN);
            applyFrequency(defaultInstrument(), f, 127, false);
            EXPECT_EQ(rf.levels(), std::vector<int>(rf.levels().size(), 0));
            const Wire off = wire();

            // Same chips, same transactions, same bytes; expander 1's byte differs in
            // the RF bit alone, and only where the band raises the line.
            const bool bandRaises = planFrequency(f)->expanders.iox1 & (1u << RF_PIN);
            EXPECT_EQ(on.pll, off.pll);
            EXPECT_EQ(on.dac0, off.dac0);
            EXPECT_EQ(on.dac1, off.dac1);
            for (int i = 0; i < DS4520_COUNT; ++i) {
                if (i == 1) continue;
                EXPECT_EQ(on.iox[i], off.iox[i]) << "expander " << i;
            }
            ASSERT_EQ(on.iox[1].size(), off.iox[1].size());
            for (size_t t = 0; t < on.iox[1].size(); ++t) {
                ASSERT_EQ(on.iox[1][t].size(), off.iox[1][t].size());
                for (size_t k = 0; k < on.iox[1][t].size(); ++k) {
                    const int diff = on.iox[1][t][k] ^ off.iox[1][t][k];
                    const bool rfByte = k == 1 && on.iox[1][t][0] == sim::ds4520reg::IOCTL_LO;
                    EXPECT_EQ(diff, rfByte && bandRaises ? (1 << RF_PIN) : 0) << t << "/" << k;
                }
            }
        }
    }
}

TEST_F(RfOutput, AppliedReportsTheLineAndWhetherTheBandRaisesIt) {
    startLevels(true);
    struct Row {
        float f;
        bool rfOn;
        bool inBand;
        bool line;
    };
    const Row rows[] = {
        {24.0f, true, true, true},    {24.0f, false, true, false},
        {22.0f, true, false, false},  {10.0f, true, false, false},  // bands 2 and 5
        {10.0f, false, false, false}, {5.5f, true, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.f << " GHz, RF " << r.rfOn);
        const auto a = applyFrequency(defaultInstrument(), r.f, 127, r.rfOn);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->rfLineInBand, r.inBand);
        EXPECT_EQ(a->rfLine, r.line);
        EXPECT_EQ(iox(1).pin(RF_PIN), r.line ? 1 : 0);
    }
}

TEST_F(RfOutput, BringUpWithRfOffStartsTheLineLow) {
    startLevels(false);
    EXPECT_EQ(iox(1).pin(RF_PIN), 0);
    EXPECT_EQ(iox(1).pinLevels() & 0xFFu & ~(1u << RF_PIN), IOX1_START & ~(1u << RF_PIN));
    const testsupport::PinHistory rf(iox(1), RF_PIN);
    ConfigureHardware(defaultInstrument(), false);  // a bring-up again, as at a reconnection
    ASSERT_GT(rf.levels().size(), 1u);
    EXPECT_EQ(rf.levels(), std::vector<int>(rf.levels().size(), 0));
    ConfigureHardware(defaultInstrument(), true);
    EXPECT_EQ(iox(1).pinLevels() & 0xFFu, IOX1_START);
}

}  // namespace
}  // namespace applytest
