// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <initializer_list>
#include <utility>
#include <limits>

#include "core/band_table.h"
#include "core/frequency_plan.h"

namespace {

// Each helper returns the next float one step towards minus or plus infinity, so a case can sit
// one representable value across a stored edge; below(24.0f) is the largest float under 24.
float below(float x) { return std::nextafter(x, -std::numeric_limits<float>::infinity()); }
float above(float x) { return std::nextafter(x, std::numeric_limits<float>::infinity()); }

// The expected band is the plan's zero-based row plus one, with 0 meaning planFrequency returned
// no plan; factor is the expected lowRangeFactor and is checked only when a plan exists.
struct BandCase {
    float f;
    int band;  // 0: no plan
    int factor;
};

// Both sides of every stored edge: bands 1..6 touch, bands 6..13 leave sub-kHz gaps.
TEST(FrequencyPlan, BandSearchAtEveryEdgeAndGap) {
    // Below 1.5 GHz the requested frequency is multiplied by the low-range factor before the band
    // search, so 1.2 x 2 = 2.4 lands in band 11 and 0.05 x 64 = 3.2 in band 10; zero, negative and
    // tiny inputs find no band at any factor.
    const BandCase cases[] = {
        {32.0f, 1, 1},
        {above(32.0f), 0, 1},
        {32.5f, 0, 1},
        {24.0f, 1, 1},
        {below(24.0f), 2, 1},
        {23.999998f, 2, 1},
        {20.0f, 2, 1},
        {below(20.0f), 3, 1},
        {19.999998f, 3, 1},
        {16.000002f, 3, 1},
        {above(16.0f), 3, 1},
        {16.0f, 4, 1},
        {12.0f, 4, 1},
        {below(12.0f), 5, 1},
        {11.999999f, 5, 1},
        {10.0f, 5, 1},
        {below(10.0f), 6, 1},
        {9.999999f, 6, 1},
        {8.0f, 6, 1},
        {below(8.0f), 0, 1},
        {7.999999f, 7, 1},
        {above(7.999999f), 0, 1},
        {6.0f, 7, 1},
        {below(6.0f), 0, 1},
        {5.999999f, 8, 1},
        {4.8f, 8, 1},
        {below(4.8f), 0, 1},
        {4.799999f, 9, 1},
        {4.0f, 9, 1},
        {below(4.0f), 0, 1},
        {3.999999f, 10, 1},
        {3.0f, 10, 1},
        {below(3.0f), 0, 1},
        {2.999999f, 11, 1},
        {2.4f, 11, 1},
        {below(2.4f), 0, 1},
        {2.399999f, 12, 1},
        {2.0f, 12, 1},
        {below(2.0f), 0, 1},
        {1.999999f, 13, 1},
        {1.5f, 13, 1},
        // Low range: each factor at its lower limit and just below it.
        {below(1.5f), 0, 2},  // 2.9999998 falls in the 11/10 gap
        {1.2f, 11, 2},
        {1.0f, 12, 2},
        {below(1.0f), 0, 4},
        {0.75f, 10, 4},
        {0.5f, 12, 4},
        {below(0.5f), 0, 8},
        {0.4f, 10, 8},
        {0.25f, 12, 8},
        {0.2f, 10, 16},
        {0.125f, 12, 16},
        {0.1f, 10, 32},
        {0.0625f, 12, 32},
        {0.05f, 10, 64},
        {0.0234375f, 13, 64},
        {below(0.0234375f), 0, 64},
        {0.0f, 0, 64},
        {-1.0f, 0, 64},
    };
    for (const auto& c : cases) {
        // Nine significant digits are enough to tell any float from its neighbour, so a failing
        // edge case prints the exact value tried.
        SCOPED_TRACE(testing::Message() << std::setprecision(9) << "f = " << c.f);
        const auto p = planFrequency(c.f);
        // The conditional maps an empty plan to band 0, matching the table's convention; ASSERT
        // stops the loop at the first wrong band.
        ASSERT_EQ(p ? p->row + 1 : 0, c.band);
        if (p) {
            EXPECT_EQ(p->lowRangeFactor, c.factor);
            // Exact equality is safe because every factor is a power of two, which scales a float
            // without rounding.
            EXPECT_EQ(p->scaledFreq, c.f * c.factor);
        }
    }
    // Neither NaN nor infinity may be planned, as well as the zero and negative inputs above.
    EXPECT_FALSE(planFrequency(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE(planFrequency(std::numeric_limits<float>::infinity()));
}

// baseFreq is the value the PLL words must produce: 0.04 x (pllInteger + pllFraction / 2^24) /
// vcoDivider.
struct PllCase {
    float f;
    int band;
    double baseFreq;
    int vcoDivider, pllInteger, pllFraction;
};

// Worked example for 25 GHz: 0.04 x (39 + 1048576 / 16777216) = 0.04 x 39.0625 = 1.5625, which
// divider 1 leaves as the base.
TEST(FrequencyPlan, PllWordsOfNamedFrequencies) {
    const PllCase cases[] = {
        {24.0f, 1, 1.5, 2, 75, 0},  // exactly 1.5 takes divider 2
        {25.0f, 1, 1.5625, 1, 39, 1048576},
        {32.0f, 1, 2.0, 1, 50, 0},
        {10.0f, 5, 0.625, 4, 62, 8388608},
        {17.0f, 3, 1.59374995250255, 1, 39, 14155756},  // 17 / stored 10.666667
        // The stored band-12 ratio lies below 4/3, so 2 GHz lands just above 1.5 GHz base.
        {2.0f, 12, 1.5000000894069725, 1, 37, 8388645},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "f = " << c.f);
        const auto p = planFrequency(c.f);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->row + 1, c.band);
        // The base is a double quotient of the float frequency by the float prescalar, so it is
        // compared to 1e-7 rather than exactly.
        EXPECT_NEAR(p->baseFreq, c.baseFreq, 1e-7);
        EXPECT_EQ(p->pll.vcoDivider, c.vcoDivider);
        EXPECT_EQ(p->pll.pllInteger, c.pllInteger);
        EXPECT_EQ(p->pll.pllFraction, c.pllFraction);
    }
}

// The single-precision ratio 2.6666667 is a little above 8/3, so 4 GHz lands just
// below 1.5 GHz base; the quotient must stay double, not be rounded to 1.5.
TEST(FrequencyPlan, FourGigahertzKeepsTheDoubleQuotient) {
    const auto p = planFrequency(4.0f);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->row + 1, 9);
    EXPECT_EQ(p->prescalar, 2.6666667f);
    EXPECT_LT(p->baseFreq, 1.5);
    EXPECT_NEAR(p->baseFreq, 1.5, 1e-7);
    // Since the base is just under 1.5, divider 2 applies: 0.04 x (74 + 16777178 / 2^24) / 2 comes
    // to about 1.49999995.
    EXPECT_EQ(p->pll.vcoDivider, 2);
    EXPECT_EQ(p->pll.pllInteger, 74);
    EXPECT_EQ(p->pll.pllFraction, 16777178);
}

TEST(FrequencyPlan, VcoDividerSteps) {
    const PllCase cases[] = {
        // f and band unused here: base frequency straight into pllSettings
        {0, 0, 2.0, 1, 50, 0},
        {0, 0, std::nextafter(1.5, 2.0), 1, 37, 8388608},
        {0, 0, 1.5, 2, 75, 0},
        {0, 0, 0.75, 2, 37, 8388608},
        {0, 0, std::nextafter(0.75, 0.0), 4, 74, 16777215},  // largest fraction
        {0, 0, 0.375, 4, 37, 8388608},
        {0, 0, 0.1875, 8, 37, 8388608},
        {0, 0, 0.09375, 16, 37, 8388608},
        {0, 0, 0.046875, 32, 37, 8388608},
        {0, 0, std::nextafter(0.046875, 0.0), 62, 72, 11010047},  // 62, not 64
        {0, 0, 0.045, 62, 69, 12582912},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::setprecision(17) << "base = " << c.baseFreq);
        const PllSettings s = pllSettings(c.baseFreq);
        EXPECT_EQ(s.vcoDivider, c.vcoDivider);
        EXPECT_EQ(s.pllInteger, c.pllInteger);
        EXPECT_EQ(s.pllFraction, c.pllFraction);
    }
}

// Independent of the table: the PLL words must give back the requested frequency.
TEST(FrequencyPlan, PllWordsReproduceTheRequestedFrequency) {
    // Only frequencies that got a plan are counted; those in gaps or out of range are skipped.
    int planned = 0;
    // A geometric step of 0.13 % covers 0.05 to 32 GHz in roughly 5000 samples, so every band and
    // low-range factor is visited.
    for (double g = 0.05; g <= 32.0; g *= 1.0013) {
        const float f = static_cast<float>(g);
        const auto p = planFrequency(f);
        if (!p) continue;
        ++planned;
        const PllSettings& s = p->pll;
        // The fraction must fit in 24 bits, since the formula below divides it by 2^24.
        ASSERT_GE(s.pllFraction, 0);
        ASSERT_LT(s.pllFraction, 1 << 24);
        const double vco = 0.04 * (s.pllInteger + s.pllFraction / 16777216.0);
        // Reverse the path: divide the VCO by its divider, multiply by the prescalar and divide by
        // the low-range factor to return to the requested frequency.
        const double out = vco / s.vcoDivider * p->prescalar / p->lowRangeFactor;
        // The relative tolerance of 1e-7 is below a float step at most frequencies, so the words
        // must give back f to about its own precision.
        ASSERT_NEAR(out, f, 1e-7 * f) << "f = " << f;
    }
    EXPECT_GT(planned, 3000);  // the sweep really ran through the bands
}

// fplxEnLevel is the planned level of expander 1 pin 3, listed separately from the restart flag.
struct FplxCase {
    float f;
    int FPLXVC0, FPLXVC1;
    float threshold;
    bool restart;
    int fplxEnLevel;  // expander 1 pin 3 as planned
};

// In these rows a restart goes with enable held low, and no restart with enable high, except in
// bands 2 and 5 where enable stays low without a restart.
TEST(FrequencyPlan, FplxBandLinesAndRestart) {
    const FplxCase cases[] = {
        {24.0f, 0, 0, 26.3f, true, 0},
        {below(26.3f), 0, 0, 26.3f, true, 0},
        {26.3f, 0, 0, 26.3f, false, 1},  // single-precision threshold: equal is not below
        {below(27.0f), 0, 0, 26.3f, false, 1},
        {27.0f, 0, 1, 27.6f, true, 0},
        {below(27.6f), 0, 1, 27.6f, true, 0},
        {27.6f, 0, 1, 27.6f, false, 1},
        {below(29.6f), 0, 1, 27.6f, false, 1},
        {29.6f, 1, 0, 30.7f, true, 0},
        {below(30.7f), 1, 0, 30.7f, true, 0},
        {30.7f, 1, 0, 30.7f, false, 1},
        {32.0f, 1, 0, 30.7f, false, 1},
        {16.0f, 1, 0, 30.7f, false, 1},  // band 4, FPLX at 32
        {13.0f, 0, 0, 26.3f, true, 0},   // band 4, FPLX at 26
        {7.5f, 1, 0, 30.7f, true, 0},    // band 7, FPLX at 30
        {5.5f, 0, 1, 27.6f, true, 0},    // band 8, FPLX at 27.5
        {19.5f, 0, 1, 27.6f, false, 1},  // band 3, FPLX at 29.25
        {10.0f, 0, 0, 26.3f, false, 0},  // band 5: FPLX off, never restarted
        {22.0f, 0, 0, 26.3f, false, 0},  // band 2: likewise
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::setprecision(9) << "f = " << c.f);
        const auto p = planFrequency(c.f);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->FPLXVC0, c.FPLXVC0);
        EXPECT_EQ(p->FPLXVC1, c.FPLXVC1);
        EXPECT_EQ(p->fplxThreshold, c.threshold);
        EXPECT_EQ(p->fplxRestart, c.restart);
        // FPLXVC0 appears on expander 0 pin 3 and FPLXVC1 on pin 2, so the plan's fields and its
        // expander words must agree.
        EXPECT_EQ(pinLevel(p->expanders.iox1, 3), c.fplxEnLevel);
        EXPECT_EQ(pinLevel(p->expanders.iox0, 3), c.FPLXVC0);
        EXPECT_EQ(pinLevel(p->expanders.iox0, 2), c.FPLXVC1);
    }
}

// Line levels per band, transcribed from the instrument's wiring table.
struct LinesCase {
    float f;
    int dvrx;  // 1: none, 2: DVRX_DIV, 4: DVRX_DIV and DVRX_DIV4
    int mux1, mux2, mux3, mux4;
    int sdvx, dbl1, dbl2;
    int s3v3_2, s3v3_3, s3v3_5, splx;
    int vc0, vc1, fplxEn;
};

// Set bit pin for each listed pin at a nonzero level; {{0,1},{3,1},{5,0}} gives 0x9. Pins listed
// as 0, or not listed, stay clear.
unsigned word(std::initializer_list<std::pair<int, int>> pins) {
    unsigned w = 0;
    for (const auto& [pin, level] : pins) w |= level ? 1u << pin : 0u;
    return w;
}

TEST(FrequencyPlan, ExpanderWordsForEveryBand) {
    const LinesCase cases[] = {
        //  f      dvrx m1 m2 m3 m4 sdvx d1 d2 s2 s3 s5 splx vc0 vc1 fplx
        {28.0f, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1},
        {22.0f, 1, 0, 1, 1, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0},
        {19.5f, 2, 0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1},
        {15.0f, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0},
        {11.0f, 1, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0},
        {9.5f, 2, 0, 1, 0, 0, 1, 1, 0, 1, 1, 1, 0, 0, 1, 1},
        {7.5f, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0},
        {5.5f, 2, 0, 1, 0, 0, 1, 1, 0, 1, 1, 1, 0, 0, 1, 0},
        {4.7f, 2, 0, 1, 0, 0, 1, 1, 0, 1, 1, 1, 0, 0, 1, 1},
        {3.9f, 4, 0, 1, 0, 0, 1, 1, 0, 1, 1, 1, 0, 1, 0, 1},
        {2.9f, 4, 0, 1, 0, 0, 1, 1, 0, 1, 1, 1, 0, 0, 1, 1},
        {2.2f, 4, 0, 1, 0, 0, 1, 1, 0, 1, 1, 1, 0, 0, 0, 1},
        {1.8f, 4, 0, 1, 0, 0, 1, 1, 0, 1, 1, 1, 0, 0, 1, 1},
    };
    // The cases are listed one per band in band order, so the running count doubles as the
    // expected band.
    int band = 0;
    for (const auto& c : cases) {
        ++band;
        SCOPED_TRACE(testing::Message() << "band " << band << " f = " << c.f);
        const auto p = planFrequency(c.f);
        ASSERT_TRUE(p);
        ASSERT_EQ(p->row + 1, band);
        const ExpanderWords& w = p->expanders;
        // DVRX is encoded in pins 0 and 1 (1: neither set, 2: pin 0, 4: both). Pin 4 is always
        // high and pin 5 always low, and any bit outside those listed fails the equality.
        EXPECT_EQ(w.iox0, word({{0, c.dvrx != 1},
                                {1, c.dvrx == 4},
                                {2, c.vc1},
                                {3, c.vc0},
                                {4, 1},
                                {5, 0},
                                {6, c.mux1},
                                {7, c.mux2},
                                {8, c.mux3}}));
        // Pins 1, 3, 6 and 7 of expander 4 are expected high in every band.
        EXPECT_EQ(w.iox4, word({{0, c.mux4},
                                {1, 1},
                                {2, c.sdvx},
                                {3, 1},
                                {4, c.dbl1},
                                {5, c.dbl2},
                                {6, 1},
                                {7, 1},
                                {8, c.s3v3_2}}));
        // The splx column drives two pins, 1 and 4, on expander 1.
        EXPECT_EQ(w.iox1,
                  word({{0, c.s3v3_3}, {1, c.splx}, {2, c.s3v3_5}, {3, c.fplxEn}, {4, c.splx}}));
    }
}

struct DividerCase {
    float f;
    int band;
    int subdividerByte;  // -1: subdivider not used
    int syncGranularity;
};

// In these cases the byte is the band's own byte times lowRangeFactor, kept to its low eight bits:
// band 12 at 0.035 GHz takes 6 x 64 = 384, loaded as 128. Below 0.5 GHz, band 10's granularity
// grows with the factor while other bands keep theirs.
TEST(FrequencyPlan, SubdividerByteAndSyncGranularity) {
    const DividerCase cases[] = {
        {24.0f, 1, -1, 1},    {22.0f, 2, -1, 1},   {17.0f, 3, 3, 3},
        {14.0f, 4, -1, 1},    {11.0f, 5, -1, 1},   {9.0f, 6, 3, 3},
        {7.0f, 7, -1, 1},     {5.0f, 8, 5, 5},     {4.5f, 9, 6, 3},
        {3.5f, 10, 4, 1},     {2.5f, 11, 5, 5},    {2.2f, 12, 6, 3},
        {1.8f, 13, 8, 1},     {1.2f, 11, 10, 5},   {1.0f, 12, 12, 3},
        {0.75f, 10, 16, 1},  // band 10 at or above 0.5 GHz keeps its own step
        {0.49f, 10, 32, 4},   {0.4f, 10, 32, 4},   {0.2f, 10, 64, 8},
        {0.1f, 10, 128, 16},  {0.05f, 10, 0, 32},  // 64 x 4 = 256 loads as 0
        {0.3f, 11, 40, 5},                         // other bands below 0.5 GHz keep their step
        {0.25f, 12, 48, 3},   {0.07f, 12, 192, 3}, {0.04f, 11, 64, 5},  // 320 wraps
        {0.035f, 12, 128, 3},                                           // 384 wraps
        {0.03f, 13, 0, 1},                                              // 512 wraps
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "f = " << c.f);
        const auto p = planFrequency(c.f);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->row + 1, c.band);
        // value_or(-1) turns an unused subdivider into the case's -1 marker.
        EXPECT_EQ(p->subdividerByte.value_or(-1), c.subdividerByte);
        EXPECT_EQ(p->syncGranularity, c.syncGranularity);
    }
}

struct DoublerFreqCase {
    float f;
    float doubler1;  // < 0: doubler not used
    float doubler2;
};

// In these cases, band 1 uses neither doubler, band 2 only doubler 2, above 16 GHz doubler 1 runs
// at half the frequency, and low bands use only doubler 1 at the requested frequency.
TEST(FrequencyPlan, DoublerFrequencies) {
    const DoublerFreqCase cases[] = {
        {24.0f, -1, -1},
        {22.0f, -1, 22.0f},
        {17.0f, 8.5f, 17.0f},  // above 16 doubler 1 sees half
        {16.000002f, 8.000001f, 16.000002f},
        {9.0f, 9.0f, -1},
        {1.2f, 1.2f, -1},  // the requested frequency, not the scaled one
        {0.05f, 0.05f, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "f = " << c.f);
        const auto p = planFrequency(c.f);
        ASSERT_TRUE(p);
        // Exact comparison works since halving a float, as in 17 / 2 = 8.5, is exact.
        EXPECT_EQ(p->doubler1Freq.value_or(-1), c.doubler1);
        EXPECT_EQ(p->doubler2Freq.value_or(-1), c.doubler2);
    }
}

struct BiasCase {
    float x;
    float ICNTP, THRP, THRN;
};

// ICNTP and THRP are interpolated between table rows and compared to 2e-6, THRN is taken from a
// row unchanged and compared exactly, and at 32 GHz, beyond it or at negative input all three are
// zero.
TEST(FrequencyPlan, DoublerBiasInterpolationAndFlatRows) {
    const BiasCase cases[] = {
        {4.25f, 2.175f, 1.95f, 1.95f},  // halfway 4 .. 4.5
        {5.5f, 3.3f, 3.3f, 1.95f},      // flat row
        {5.75f, 3.3f, 3.3f, 1.95f},     // flat, not towards 5.999999
        {7.0f, 3.3f, 3.3f, 1.3f},       // flat row 5.999999 holds up to 8
        {2.0f, 0.0f, 2.0f, 2.0f},
        {2.3f, 0.333335f, 1.766665f, 2.0f},  // THRN not interpolated towards 3.3
        {9.75f, 1.51f, 2.87f, 1.95f},
        {13.0f, 1.475f, 2.44f, 1.95f},  // across the unused 10..16 range
        {16.000002f, 1.4f, 1.95f, 2.3f},
        {28.0f, 0.785f, 1.01f, 2.3f},  // towards the closing row
        {32.0f, 0.0f, 0.0f, 0.0f},
        {40.0f, 0.0f, 0.0f, 0.0f},
        {-0.5f, 0.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "x = " << c.x);
        const DoublerBias b = doublerBias(c.x);
        EXPECT_NEAR(b.ICNTP, c.ICNTP, 2e-6f);
        EXPECT_NEAR(b.THRP, c.THRP, 2e-6f);
        EXPECT_EQ(b.THRN, c.THRN);
    }
}

// Each case rounds up to a multiple of the step, but never past 256: 127 to a multiple of 3 gives
// 43 x 3 = 129, while 256 to 3 would be 258, so the result falls back to 85 x 3 = 255.
TEST(FrequencyPlan, RoundSyncDivisor) {
    const int cases[][3] = {
        {127, 3, 129},
        {127, 5, 130},
        {126, 3, 126},
        {100, 3, 102},
        {127, 1, 127},
        {1, 32, 32},
        {255, 4, 256},
        {256, 32, 256},
        {254, 3, 255},
        // Rounding up past 256 cannot be loaded: the largest multiple that fits.
        {256, 3, 255},
        {256, 5, 255},
    };
    for (const auto& c : cases)
        EXPECT_EQ(roundSyncDivisor(c[0], c[1]), c[2]) << c[0] << " to a multiple of " << c[1];
}

// The stored table itself: ordered edges that never overlap, the fractional ratios
// nearest to their fractions, and the unread columns as stored.
TEST(BandTableData, EdgesRatiosAndSpares) {
    for (int r = 0; r < BAND_ROWS; ++r) {
        SCOPED_TRACE(testing::Message() << "row " << r);
        const float* row = BandTable[r];
        EXPECT_EQ(row[BandCol::bandNumber], r + 1);
        EXPECT_LT(row[BandCol::freqLow], row[BandCol::freqHigh]);
        // The last row has no successor to compare against.
        if (r + 1 < BAND_ROWS) {
            // Rows run downward in frequency and never share a value, so bands that touch are one
            // float step apart rather than equal.
            EXPECT_LT(BandTable[r + 1][BandCol::freqHigh], row[BandCol::freqLow]);
        }
        EXPECT_EQ(row[BandCol::spare3], 1);
        EXPECT_EQ(row[BandCol::spare15], 1);
        EXPECT_EQ(row[BandCol::spare19], 1);
        EXPECT_EQ(row[BandCol::spare21], 1);
        // Only rows 1 and 4, bands 2 and 5, swap the two spare columns to 0 and 1.
        const bool splxBand = r == 1 || r == 4;
        EXPECT_EQ(row[BandCol::spare8], splxBand ? 0 : 1);
        EXPECT_EQ(row[BandCol::spare9], splxBand ? 1 : 0);
        // Prescalar times sync step must be an integer to within 1e-5, so a fractional prescalar
        // such as 32/3 only pairs with a step that cancels its denominator.
        const double ratio = row[BandCol::prescalar] * row[BandCol::syncStep];
        EXPECT_NEAR(ratio, std::round(ratio), 1e-5);
    }
    // Each fractional prescalar must be the float nearest its fraction, computed in double and
    // then rounded once.
    EXPECT_EQ(BandTable[2][BandCol::prescalar], static_cast<float>(32.0 / 3));
    EXPECT_EQ(BandTable[5][BandCol::prescalar], static_cast<float>(16.0 / 3));
    EXPECT_EQ(BandTable[7][BandCol::prescalar], static_cast<float>(16.0 / 5));
    EXPECT_EQ(BandTable[8][BandCol::prescalar], static_cast<float>(8.0 / 3));
    EXPECT_EQ(BandTable[10][BandCol::prescalar], static_cast<float>(8.0 / 5));
    // Band 12 keeps its stored 1.3333333, one step below the float nearest to 4/3.
    EXPECT_EQ(BandTable[11][BandCol::prescalar], std::nextafter(static_cast<float>(4.0 / 3), 0.0f));
    // The touching edges sit one step from their neighbours.
    EXPECT_EQ(BandTable[1][BandCol::freqHigh], below(24.0f));
    EXPECT_EQ(BandTable[2][BandCol::freqHigh], below(20.0f));
    EXPECT_EQ(BandTable[2][BandCol::freqLow], above(16.0f));

    // The doubler table's frequencies may repeat but must never decrease, which lets the bias
    // lookup walk it in order.
    for (int i = 0; i + 1 < DOUBLER_ROWS; ++i)
        EXPECT_LE(DoublerTable[i][DoublerCol::freq], DoublerTable[i + 1][DoublerCol::freq]) << i;
}

}  // namespace
