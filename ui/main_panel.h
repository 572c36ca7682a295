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

// A setting of a client other than the operator at the panel (SCPI, the web panel):
// limited to its control's range, given to the model, shown in the control and applied
// as the operator's entry is, in the one order; the operator's refusal during a remote
// sweep does not apply. Refused (false) where the control is dimmed.
bool clientFrequency(double ghz);
// The bring-up's replay of the operator's frequency and amplitude setting as the model
// holds them: applied as the entries apply them, every display after each.
void replayOperatorSettings();
// `v` as the main panel's control `ctrl` would hold it: of its type, within its range.
double limitedByControl(int ctrl, double v);
// Whether a client may set the main panel's control `ctrl`: not where the operator
// could not either (the control dimmed, as while the alternate output drives the PLL).
bool clientMayEnter(int ctrl);
bool clientAmplitude(float mv);

// Step of FREQUENCY for FREQ_STEP_INCR's value n: 1, 2.5 or 5 times a power of ten, GHz.
double frequencyStepForIndex(int n);
