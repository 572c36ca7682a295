// SPDX-License-Identifier: MIT
#pragma once
// The Debug panel's pin displays: binary rows, switches, DVRX ratio and FPLX
// sub-band, brought in line with the expander driver's wanted-output words as the
// last finished job left them (the worker's published state).
#include <functional>

// Does nothing unless the Debug panel is displayed.
void updateDebug();

// Runs job on the instrument worker; once it is done, done runs with the expanders'
// record as the job left them published, and the Debug panel's rows show it.
void runThenShowExpanders(std::function<void()> job, std::function<void()> done = {});

// The expander line a Debug switch drives: true with its expander and pin, false
// for a control that is no pin switch.
bool debugPinOfSwitch(int control, int& iox, int& pin);

// Decoded from expander 0's word: DVRX divide ratio (1, 2 or 4) and FPLX sub-band (1..4).
int dvrxRatioOf(unsigned iox0Word);
int fplxSubBandOf(unsigned iox0Word);
