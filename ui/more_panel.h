#pragma once
// The More Features panel: derived quantities and the extra range, alternate output,
// RF on/off and snap-to-step options.

constexpr double MHZ_PER_GHZ = 1000.0;  // TRIG_ALT_OUT is in MHz

// Callback of the More Features controls; acts on commits and value changes, returns 0.
int CB_UpdateMore(int panel, int control, int event, void* callbackData, int eventData1,
                  int eventData2);

// Recomputes the derived displays; does nothing while the panel is not displayed.
void UpdateMore();
