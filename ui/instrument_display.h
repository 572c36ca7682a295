// SPDX-License-Identifier: MIT
#pragma once
// The panels' side of the instrument events: the serial number of the instrument
// found goes to the main panel, the DAC and potentiometer codes to the Debug panel,
// the diagnostics to the console.
#include "base/instrument_events.h"

// The listener to install with base::setInstrumentEvents; it writes to the panels
// whose handles the application state holds.
base::InstrumentEvents& panelInstrumentEvents();
