// SPDX-License-Identifier: MIT
#pragma once
// The run-time's delays, seconds timer and clocks are the program's one clock,
// which lives below every layer (base/clock.h); the panels and their tests name
// it through the run-time.
#include "base/clock.h"

namespace uir {

using base::Clock;
using base::RealClock;
using base::VirtualClock;
using base::clock;
using base::setClock;
using base::Delay;
using base::SecondsTimer;

}  // namespace uir
