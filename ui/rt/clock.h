// SPDX-License-Identifier: MIT
#pragma once
// The run-time's delays, seconds timer and clocks are the program's one clock,
// which lives below every layer (base/clock.h); the panels and their tests name
// it through the run-time.
#include "base/clock.h"

namespace uir {

using base::Clock;
using base::clock;
using base::Delay;
using base::RealClock;
using base::SecondsTimer;
using base::setClock;
using base::VirtualClock;

}  // namespace uir
