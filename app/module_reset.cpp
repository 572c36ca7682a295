// SPDX-License-Identifier: MIT
#include "app/module_reset.h"

#include "core/default_instrument.h"
#include "model/snapshot.h"
#include "ui/main_panel.h"
#include "ui/remote_sweep.h"
#include "ui/state/app_state.h"

// Resets, in this order, the application state, the main panel's record, the default instrument,
// the applied record and the remote sweep view.
void resetProgramModules() {
    resetAppState();
    resetMainPanelState();
    useFreshDefaultInstrument();
    model::resetAppliedRecord();
    remoteSweep() = RemoteSweepView{};
}
