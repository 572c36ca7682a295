// SPDX-License-Identifier: MIT
#pragma once
// Frequency plan: for a requested output frequency, the band row, the PLL words,
// the FPLX VCO band, the expander line levels, the subdivider and sync settings and
// the doubler frequencies. Pure computation; frequencies in GHz.
#include <cstdint>
#include <optional>

// Expanders carrying the band's control lines, and their pins.
constexpr int IOX_BAND_LINES = 0;    // DVRX, FPLX VCO band, SPLX, output muxes
constexpr int IOX_SUPPLIES = 1;      // 3.3 V rails, FPLX and SPLX enables
constexpr int IOX_SUBDIVIDER = 2;    // subdivider ratio byte
constexpr int IOX_SYNC_DIVIDER = 3;  // sync divisor byte
constexpr int IOX_PATH_ENABLES = 4;  // mux 4, SDVX, VCO, doublers, KELX, rails

namespace Iox0 {
constexpr int DVRX_DIV = 0;
constexpr int DVRX_DIV4 = 1;
constexpr int FPLXVC1 = 2;
constexpr int FPLXVC0 = 3;
constexpr int SPLX_OFF12G = 4;
constexpr int SPLX_OFFCHO = 5;
constexpr int MUXSEL_1 = 6;
constexpr int MUXSEL_2 = 7;
constexpr int MUXSEL_3 = 8;
}  // namespace Iox0

namespace Iox4 {
constexpr int MUXSEL_4 = 0;
constexpr int SDVX_SY_EN = 1;
constexpr int SDVX_EN = 2;
constexpr int VCO_EN = 3;
constexpr int DBLX_1_EN = 4;
constexpr int DBLX_2_EN = 5;
constexpr int KELX_EN = 6;
constexpr int S3V3_1_EN = 7;
constexpr int S3V3_2_EN = 8;
}  // namespace Iox4

namespace Iox1 {
constexpr int S3V3_3_EN = 0;
constexpr int S3V3_4_EN = 1;
constexpr int S3V3_5_EN = 2;
constexpr int FPLX_EN = 3;
constexpr int SPLX_EN = 4;
}  // namespace Iox1

constexpr int IOX_PINS = 9;  // pins 0..8 of a DS4520

constexpr double PLL_REF_GHZ = 0.04;               // PLL comparison frequency
constexpr double PLL_FRACTION_SCALE = 16777216.0;  // 2^24
constexpr int FPLX_MULTIPLIER = 16;                // FPLX output / base frequency
constexpr int SUBDIVIDER_MODULUS = 256;            // the subdivider takes one byte
constexpr int SYNC_DIVISOR_MAX = 256;              // largest sync divisor (loaded as 0)

struct PllSettings {
    int vcoDivider;
    int pllInteger;
    int pllFraction;  // 0..16777215
};

struct DoublerBias {
    float ICNTP;
    float THRP;
    float THRN;
};

// Planned line levels of the band expanders, bit n = pin n.
struct ExpanderWords {
    unsigned iox0;
    unsigned iox4;
    unsigned iox1;
};

struct BandPlan {
    int row;             // 0..12; band number = row + 1
    int lowRangeFactor;  // 1, 2, 4, ... 64
    float scaledFreq;
    float prescalar;
    double baseFreq;
    PllSettings pll;  // of baseFreq in double precision
    double fplxFreq;
    int FPLXVC0;
    int FPLXVC1;
    float fplxThreshold;
    bool fplxRestart;                   // FPLX_EN planned low, raised 50 ms later
    ExpanderWords expanders;            // planned levels (FPLX_EN before any restart)
    std::optional<int> subdividerByte;  // only when the band uses the subdivider
    int syncGranularity;
    std::optional<float> doubler1Freq;  // only when the band uses doubler 1
    std::optional<float> doubler2Freq;  // only when the band uses doubler 2
};

// The plan of the band row that holds f, or none.
std::optional<BandPlan> planFrequency(float f);

// VCO output divider and division words for a base frequency.
PllSettings pllSettings(double baseFreq);

// Doubler bias voltages at a frequency; all 0 outside the table.
DoublerBias doublerBias(float x);

// The divisor to load into the sync divider: s rounded up to a multiple of g.
int roundSyncDivisor(int s, int g);

// Line levels of expanders 0, 4 and 1 for a band row, given the FPLX VCO band lines
// and the level planned for FPLX_EN.
ExpanderWords plannedExpanderWords(int row, int FPLXVC0, int FPLXVC1, int fplxEnLevel);

// Level of one pin in a planned word.
inline int pinLevel(unsigned word, int pin) { return static_cast<int>((word >> pin) & 1u); }
