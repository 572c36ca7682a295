// SPDX-License-Identifier: MIT
#include "core/frequency_plan.h"

#include <cmath>

#include "core/band_table.h"

namespace {

// Frequencies below the lowest band are brought up into the table by a power of two.
struct LowRangeStep {
    float from;  // inclusive
    int factor;
};
constexpr LowRangeStep LOW_RANGE_STEPS[] = {
    {1.5f, 1}, {1.0f, 2}, {0.5f, 4}, {0.25f, 8}, {0.125f, 16}, {0.0625f, 32},
};
constexpr int LOW_RANGE_LAST_FACTOR = 64;

int lowRangeFactorOf(float f) {
    for (const auto& s : LOW_RANGE_STEPS)
        if (f >= s.from) return s.factor;
    return LOW_RANGE_LAST_FACTOR;
}

// VCO output divider: the divider chain the HMC1035 offers below its fundamental band.
struct VcoStep {
    double from;  // inclusive
    int divider;
};
constexpr VcoStep VCO_STEPS[] = {
    {0.75, 2}, {0.375, 4}, {0.1875, 8}, {0.09375, 16}, {0.046875, 32},
};
constexpr double VCO_FUNDAMENTAL_ABOVE = 1.5;  // exactly 1.5 already takes divider 2
constexpr int VCO_LAST_DIVIDER = 62;           // the chip has no divide-by-64

int vcoDividerOf(double x) {
    if (x > VCO_FUNDAMENTAL_ABOVE) return 1;
    for (const auto& s : VCO_STEPS)
        if (x >= s.from) return s.divider;
    return VCO_LAST_DIVIDER;
}

// FPLX VCO bands: the upper limit is compared in double precision, the rest in single.
constexpr double FPLX_VC0_FROM = 29.6;
constexpr float FPLX_VC1_FROM = 27.0f;
constexpr float FPLX_THRESHOLD_VC0 = 30.7f;
constexpr float FPLX_THRESHOLD_VC1 = 27.6f;
constexpr float FPLX_THRESHOLD_LOW = 26.3f;

// Band 10 below 0.5 GHz needs a coarser sync divisor of its own.
constexpr int COARSE_SYNC_ROW = 9;
constexpr float COARSE_SYNC_BELOW = 0.5f;

// Doubler 1 sees the output itself up to 16 GHz, half of it above.
constexpr float DOUBLER1_HALF_FROM = 16.0f;

constexpr int DVRX_RATIO_DIV2 = 2;
constexpr int DVRX_RATIO_DIV4 = 4;

unsigned bit(int pin, bool level) { return level ? (1u << pin) : 0u; }

}  // namespace

PllSettings pllSettings(double baseFreq) {
    PllSettings p{};
    p.vcoDivider = vcoDividerOf(baseFreq);
    const double g = baseFreq * p.vcoDivider / PLL_REF_GHZ;
    const double whole = std::floor(g);
    p.pllInteger = static_cast<int>(whole);
    p.pllFraction = static_cast<int>((g - whole) * PLL_FRACTION_SCALE);
    return p;
}

ExpanderWords plannedExpanderWords(int row, int FPLXVC0, int FPLXVC1, int fplxEnLevel) {
    using namespace BandCol;
    const int dvrx = bandInt(row, dvrxRatio);
    const int splx = bandInt(row, splxEnable);
    ExpanderWords w{};
    w.iox0 = bit(Iox0::DVRX_DIV, dvrx == DVRX_RATIO_DIV2 || dvrx == DVRX_RATIO_DIV4) |
             bit(Iox0::DVRX_DIV4, dvrx == DVRX_RATIO_DIV4) | bit(Iox0::FPLXVC1, FPLXVC1 != 0) |
             bit(Iox0::FPLXVC0, FPLXVC0 != 0) | bit(Iox0::SPLX_OFF12G, true) |
             bit(Iox0::SPLX_OFFCHO, false) | bit(Iox0::MUXSEL_1, bandInt(row, muxSel1) != 0) |
             bit(Iox0::MUXSEL_2, bandInt(row, muxSel2) != 0) |
             bit(Iox0::MUXSEL_3, bandInt(row, muxSel3) != 0);
    w.iox4 = bit(Iox4::MUXSEL_4, bandInt(row, muxSel4) != 0) | bit(Iox4::SDVX_SY_EN, true) |
             bit(Iox4::SDVX_EN, bandInt(row, subdividerUsed) != 0) | bit(Iox4::VCO_EN, true) |
             bit(Iox4::DBLX_1_EN, bandInt(row, doubler1Used) != 0) |
             bit(Iox4::DBLX_2_EN, bandInt(row, doubler2Used) != 0) | bit(Iox4::KELX_EN, true) |
             bit(Iox4::S3V3_1_EN, true) | bit(Iox4::S3V3_2_EN, bandInt(row, s3v3En2) != 0);
    w.iox1 = bit(Iox1::S3V3_3_EN, bandInt(row, s3v3En3) != 0) | bit(Iox1::S3V3_4_EN, splx != 0) |
             bit(Iox1::S3V3_5_EN, bandInt(row, s3v3En5) != 0) |
             bit(Iox1::FPLX_EN, fplxEnLevel != 0) | bit(Iox1::SPLX_EN, splx != 0);
    return w;
}

std::optional<BandPlan> planFrequency(float f) {
    using namespace BandCol;
    BandPlan p{};
    p.lowRangeFactor = lowRangeFactorOf(f);
    p.scaledFreq = f * static_cast<float>(p.lowRangeFactor);

    p.row = -1;
    for (int r = 0; r < BAND_ROWS; ++r) {
        if (BandTable[r][freqLow] <= p.scaledFreq && p.scaledFreq <= BandTable[r][freqHigh]) {
            p.row = r;
            break;
        }
    }
    if (p.row < 0) return std::nullopt;
    const int r = p.row;

    p.prescalar = BandTable[r][prescalar];
    p.baseFreq = static_cast<double>(p.scaledFreq) / static_cast<double>(p.prescalar);
    p.pll = pllSettings(p.baseFreq);

    p.fplxFreq = FPLX_MULTIPLIER * p.baseFreq;
    if (p.fplxFreq >= FPLX_VC0_FROM) {
        p.FPLXVC0 = 1;
        p.FPLXVC1 = 0;
        p.fplxThreshold = FPLX_THRESHOLD_VC0;
    } else if (p.fplxFreq >= FPLX_VC1_FROM) {
        p.FPLXVC0 = 0;
        p.FPLXVC1 = 1;
        p.fplxThreshold = FPLX_THRESHOLD_VC1;
    } else {
        p.FPLXVC0 = 0;
        p.FPLXVC1 = 0;
        p.fplxThreshold = FPLX_THRESHOLD_LOW;
    }
    // In the lowest part of each FPLX VCO band the FPLX must be switched off and on
    // again to settle on the right band.
    const bool belowThreshold = p.fplxFreq < static_cast<double>(p.fplxThreshold);
    const int fplxOn = bandInt(r, fplxEnable);
    p.fplxRestart = fplxOn != 0 && belowThreshold;
    const int fplxEnLevel = belowThreshold ? 0 : fplxOn;

    p.expanders = plannedExpanderWords(r, p.FPLXVC0, p.FPLXVC1, fplxEnLevel);

    if (bandInt(r, subdividerUsed) != 0)
        p.subdividerByte = (p.lowRangeFactor * bandInt(r, subdivisor)) % SUBDIVIDER_MODULUS;

    p.syncGranularity = bandInt(r, syncStep);
    if (r == COARSE_SYNC_ROW && f < COARSE_SYNC_BELOW)
        p.syncGranularity = bandInt(r, syncStep) * (p.lowRangeFactor / 2);

    if (bandInt(r, doubler1Used) != 0) p.doubler1Freq = f < DOUBLER1_HALF_FROM ? f : f / 2.0f;
    if (bandInt(r, doubler2Used) != 0) p.doubler2Freq = p.scaledFreq;
    return p;
}

DoublerBias doublerBias(float x) {
    using namespace DoublerCol;
    for (int i = 0; i + 1 < DOUBLER_ROWS; ++i) {
        const float* lo = DoublerTable[i];
        const float* hi = DoublerTable[i + 1];
        if (!(lo[freq] <= x && x < hi[freq])) continue;
        if (lo[interp] == 0.0f) return {lo[ICNTP], lo[THRP], lo[THRN]};
        const float t = (x - lo[freq]) / (hi[freq] - lo[freq]);
        return {lo[ICNTP] + t * (hi[ICNTP] - lo[ICNTP]), lo[THRP] + t * (hi[THRP] - lo[THRP]),
                lo[THRN]};
    }
    return {0.0f, 0.0f, 0.0f};
}

int roundSyncDivisor(int s, int g) {
    if (g < 1 || s % g == 0) return s;
    const int up = s + g - ((s + g) % g);
    // The divider holds at most 256; rounding past it would load only the low byte.
    if (up > SYNC_DIVISOR_MAX && s <= SYNC_DIVISOR_MAX)
        return SYNC_DIVISOR_MAX - SYNC_DIVISOR_MAX % g;
    return up;
}
