// SPDX-License-Identifier: MIT
#pragma once
// Bringing the instrument's expanders into a known state: configuration and the
// start levels of the expanders that carry single control lines. The panel side
// then makes the instrument follow the main panel (InitializeConfig).

struct Instrument;

// Start levels of the expanders that carry single control lines (bit n = pin n).
constexpr unsigned IOX0_START = 0x19;  // DVRX_DIV, FPLXVC0, SPLX_OFF12G
constexpr unsigned IOX1_START = 0x0C;  // S3V3_5_EN, FPLX_EN
constexpr unsigned IOX4_START = 0xCA;  // SDVX_SY_EN, VCO_EN, KELX_EN, S3V3_1_EN

// Switches the expander write cache on, configures the five expanders and loads
// the start levels of expanders 0, 1 and 4. With rfOn false expander 1 starts with
// S3V3_5_EN low, so that a bring-up never switches the output on.
void ConfigureHardware(Instrument& inst, bool rfOn = true);
