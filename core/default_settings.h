// SPDX-License-Identifier: MIT
#pragma once
// The operator's settings an instrument is brought up with when nobody has chosen
// others: the main panel's controls start at these (ui/main.uir gives its controls
// the same defaults) and the exported library brings the instrument up with them.

constexpr float DEFAULT_FREQUENCY_GHZ = 24.0f;
constexpr float DEFAULT_AMPLITUDE_MV = 900.0f;  // amplitude setting, mV peak to peak
constexpr int DEFAULT_SYNC_DIVISOR = 127;
constexpr float DEFAULT_ALT_OUT_MHZ = 1000.0f;  // the alternate output's frequency
