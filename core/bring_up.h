#pragma once
// Bringing the instrument into a known state: expander configuration and start
// levels, the replay of the main panel's settings, and the PLL identity colour.

// Start levels of the expanders that carry single control lines (bit n = pin n).
constexpr unsigned IOX0_START = 0x19;  // DVRX_DIV, FPLXVC0, SPLX_OFF12G
constexpr unsigned IOX1_START = 0x0C;  // S3V3_5_EN, FPLX_EN
constexpr unsigned IOX4_START = 0xCA;  // SDVX_SY_EN, VCO_EN, KELX_EN, S3V3_1_EN

// Text background of SERIAL_NUMBER after the identity check.
constexpr int COLOUR_ID_ANSWERED = 0xFFFFFF;       // PLL answered
constexpr int COLOUR_ID_ANSWERED_HMC = 0xFFFF00;   // ... and in HMC mode at the last reconnection
constexpr int COLOUR_ID_SILENT = 0xC00000;         // PLL did not answer

// Initialises the expanders, replays FREQUENCY, AMPLITUDE_RAW and SYNC_DIVISOR
// through the main panel's callback and colours SERIAL_NUMBER. Returns 0.
int InitializeConfig();
