// SPDX-License-Identifier: MIT
#pragma once
// The instrument's band table and doubler bias table, as stored: single-precision
// numbers, integer and flag entries truncated toward zero where they are used.

constexpr int BAND_ROWS = 13;
constexpr int BAND_COLS = 25;
constexpr float BAND_NOT_USED = 999.0f;  // a setting that does not apply to the band

// Columns of the band table.
namespace BandCol {
constexpr int bandNumber = 0;
constexpr int freqLow = 1;   // inclusive lower edge of scaledFreq
constexpr int freqHigh = 2;  // inclusive upper edge of scaledFreq
constexpr int spare3 = 3;
constexpr int fplxEnable = 4;  // FPLX_EN, subject to the restart rule
constexpr int splxEnable = 5;  // S3V3_4_EN and SPLX_EN
constexpr int s3v3En5 = 6;
constexpr int dvrxRatio = 7;  // 2: DVRX_DIV; 4: DVRX_DIV and DVRX_DIV4; else neither
constexpr int spare8 = 8;
constexpr int spare9 = 9;
constexpr int s3v3En3 = 10;
constexpr int muxSel1 = 11;
constexpr int doubler1Used = 12;
constexpr int s3v3En2 = 13;
constexpr int muxSel4 = 14;
constexpr int spare15 = 15;
constexpr int muxSel2 = 16;
constexpr int subdividerUsed = 17;
constexpr int subdivisor = 18;  // subdivider ratio before the low-range factor
constexpr int spare19 = 19;
constexpr int doubler2Used = 20;
constexpr int spare21 = 21;
constexpr int muxSel3 = 22;
constexpr int prescalar = 23;  // band frequency / base frequency, never truncated
constexpr int syncStep = 24;   // the sync divisor must be a multiple of this
}  // namespace BandCol

extern const float BandTable[BAND_ROWS][BAND_COLS];

// Integer or flag entry of a row, truncated toward zero.
int bandInt(int row, int col);

constexpr int DOUBLER_ROWS = 44;
constexpr int DOUBLER_COLS = 5;

// Columns of the doubler bias table (frequency non-decreasing).
namespace DoublerCol {
constexpr int freq = 0;
constexpr int ICNTP = 1;
constexpr int THRP = 2;
constexpr int THRN = 3;
constexpr int interp = 4;  // non-zero: ICNTP and THRP run linearly to the next row
}  // namespace DoublerCol

extern const float DoublerTable[DOUBLER_ROWS][DOUBLER_COLS];
