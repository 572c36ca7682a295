// SPDX-License-Identifier: MIT
#pragma once
// The Debug panel's pin displays: binary rows, switches, DVRX ratio and FPLX
// sub-band, brought in line with the expander driver's wanted-output words.
//
// The words are taken on the instrument's side when a job ends and shown from that
// copy: the user-interface thread does not read the driver's records while later
// jobs may be writing them.
#include <array>
#include <cstdint>
#include <functional>

#include "chips/ds4520.h"

struct Instrument;

// The expanders' wanted-output words (pins 0..8) as the driver holds them.
using ExpanderOutputs = std::array<std::uint32_t, DS4520_COUNT>;
ExpanderOutputs expanderOutputs(const Instrument& inst);

// Does nothing unless the Debug panel is displayed.
void updateDebug(const ExpanderOutputs& words);

// Runs job on the instrument worker; once it is done, done runs with the expanders'
// words as the job left them, and the Debug panel shows them.
void runThenShowExpanders(std::function<void()> job,
                          std::function<void(const ExpanderOutputs&)> done = {});

// The expander line a Debug switch drives: true with its expander and pin, false
// for a control that is no pin switch.
bool debugPinOfSwitch(int control, int& iox, int& pin);

// Decoded from expander 0's word: DVRX divide ratio (1, 2 or 4) and FPLX sub-band (1..4).
int dvrxRatioOf(unsigned iox0Word);
int fplxSubBandOf(unsigned iox0Word);
