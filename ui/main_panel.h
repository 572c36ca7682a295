// SPDX-License-Identifier: MIT
#pragma once
// The main panel's frequency, step and amplitude entries.

// Time taken just before a frequency change, for the Debug panel's TOOK read-out.
struct MainPanelState {
    double freqChangeStart = 0.0;
};

extern MainPanelState mainPanelState;

// Back to the start values (tests).
void resetMainPanelState();

// Callback of FREQUENCY, AMPLITUDE_RAW, AMPLITUDE_COMPENSATED, FREQUENCY_STEP,
// FREQ_STEP_INCR and TXTMSG_GHZ; acts on value changes only and returns 0.
int CB_FREQ(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

// Step of FREQUENCY for FREQ_STEP_INCR's value n: 1, 2.5 or 5 times a power of ten, GHz.
double frequencyStepForIndex(int n);
