#pragma once
// Putting a requested output frequency into effect: the PLL words, the band's control
// lines on expanders 0, 4 and 1 (with the FPLX restart where the band needs it), the
// doubler bias voltages, the subdivider and the sync divider, then the main panel's
// frequency-derived displays and, while they are shown, the Debug and More echoes.

// FPLX_EN is held low this long before the fast PLL is switched on again.
constexpr double FPLX_RESTART_WAIT_S = 0.05;

// Text background of SYNC_DIVISOR: the divider holds the operator's value, or a rounded-up one.
constexpr int SYNC_BG_AS_ENTERED = 0xFFFFFF;
constexpr int SYNC_BG_ROUNDED = 0xC0C0C0;
// Text background of the Debug panel's SUBDIVISOR_SDVX: the band uses the subdivider, or not.
constexpr int SDVX_BG_USED = 0x00FF00;
constexpr int SDVX_BG_UNUSED = 0xFFFFFF;

// Applies the plan of f (GHz); does nothing at all when f has no plan.
void setFrequency(float f);

// Programs the PLL alone for base frequency w (GHz): VCO output divider, VCO
// register 0, integer and fractional division words.
void setBaseFreq(float w);

// Sets the three bias voltages of doubler n (1 or 2) for frequency f; other n: nothing.
void setDoubler(int n, float f);
