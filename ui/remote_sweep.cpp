// SPDX-License-Identifier: MIT
#include "ui/remote_sweep.h"

#include "ui/rt/uir.h"
#include "ui/state/app_state.h"

namespace {
constexpr const char* kEntryRefused =
    "Entry refused: a remote sweep sets the frequency (Escape stops it)";
constexpr const char* kStopped = "Remote sweep stopped by the operator";
}  // namespace

// A function-local static built on first use, so every caller shares the one view.
RemoteSweepView& remoteSweep() {
    static RemoteSweepView view;
    return view;
}

bool refuseOperatorEntryDuringRemoteSweep() {
    RemoteSweepView& v = remoteSweep();
    if (!v.running) return false;
    v.notice = kEntryRefused;
    return true;
}

bool stopRemoteSweepByOperator() {
    RemoteSweepView& v = remoteSweep();
    // With no stop callback, nothing changes and the key is not taken.
    if (!v.running || !v.stop) return false;
    v.stop();
    v.running = false;
    v.notice = kStopped;
    return true;
}

void installMainPanelKeys() {
    uir::installPanelKeyCallback(app.mainPanel, [](uir::Key key) {
        // Any other key, or Escape when no sweep can be stopped, gives false.
        return key == uir::Key::Escape && stopRemoteSweepByOperator();
    });
}
