// SPDX-License-Identifier: MIT
#pragma once
// The operator program on the simulated instrument, as the panel, Qt, application,
// USB-emulator, library, apply and bench fixtures start it. The clock and the
// front-end (headless or Qt) stay the fixture's own; what a fresh program on a fresh
// instrument is lives here, in resetProgram, and nowhere else.
#include "app/module_reset.h"
#include "app/startup.h"
#include "chips/mcp4728.h"
#include "core/default_instrument.h"
#include "link/lowlevel.h"
#include "pll/pll_modes.h"
#include "sim/instrument.h"
#include "ui/initialize_config.h"
#include "ui/rt/uir.h"

namespace testsupport {

// Every record of the program back to its start values, and the simulated
// instrument back to power-on.
inline void resetProgram() {
    resetProgramModules();
    sim::instrument().reset();
}

// The run-time up with its callbacks, the four panels loaded and the main panel on
// screen, as start-up leaves them before connecting. False when a step fails (the
// rest is then not done).
inline bool startShell() {
    if (initShell() != 0) return false;
    if (loadAllPanels(uir::findResource("main.uir")) != 0) return false;
    presentMainPanel();
    return true;
}

// A fresh program started on the simulated instrument, not yet connected.
inline bool startOnSimulator() {
    resetProgram();
    sim::useSimulatedInstrument();
    return startShell();
}

// Opens the instrument and brings it up as the connection stage does after a
// successful opening. False when it cannot be opened (nothing else is then done).
inline bool openAndBringUp() {
    if (init_usb(defaultInstrument().port) != 1) return false;
    init_open_mode(defaultInstrument());
    dac_init();
    InitializeConfig();
    return true;
}

}  // namespace testsupport
