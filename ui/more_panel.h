// SPDX-License-Identifier: MIT
#pragma once
// The More Features panel: derived quantities and the extra range, alternate output,
// RF on/off and snap-to-step options.

constexpr double MHZ_PER_GHZ = 1000.0;  // TRIG_ALT_OUT is in MHz

// Callback of the More Features controls; acts on commits and value changes, returns 0.
int CB_UpdateMore(int panel, int control, int event, void* callbackData, int eventData1,
                  int eventData2);

// Recomputes the derived displays; does nothing while the panel is not displayed.
void UpdateMore();

// RF output. The operator's choice (model::settings().rfOn) is made with the RF On switch, OUTP or
// the Debug panel's S3V3_5_EN; every frequency application keeps S3V3_5_EN low while
// it is off. A band whose row keeps the line low (bands 2 and 5) leaves RF On nothing
// to switch: there the line stays low and the switch is dimmed.
// Makes the choice and drives the line; false, and nothing changed, when RF on is asked
// in a band that keeps the line low. Opens no panel.
bool setRfOutput(bool on);
// S3V3_5_EN as last written: what the output has.
bool rfLineHigh();
// The RF On switch, its dimming and FREQ_BIG's digit colour from the line as written.
void showRfState();
