// SPDX-License-Identifier: MIT
#pragma once
// Bringing the instrument into a known state and making it follow the main panel:
// the core's hardware configuration, the replay of the main panel's settings, and
// the PLL identity colour.

// Text background of SERIAL_NUMBER after the identity check.
constexpr int COLOUR_ID_ANSWERED = 0xFFFFFF;      // PLL answered
constexpr int COLOUR_ID_ANSWERED_HMC = 0xFFFF00;  // ... and in HMC mode at the last reconnection
constexpr int COLOUR_ID_SILENT = 0xC00000;        // PLL did not answer

// Configures the expanders, replays FREQUENCY, AMPLITUDE_RAW and SYNC_DIVISOR
// through the main panel's callback and colours SERIAL_NUMBER. Returns 0.
int InitializeConfig();
