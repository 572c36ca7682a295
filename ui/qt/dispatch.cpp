// SPDX-License-Identifier: MIT
#include "ui/qt/dispatch.h"

#include "ui/rt/uir.h"

namespace klyxqt {

// The one counter pair every guard in the process updates; serviceTimersWhenIdle reads it to stay
// out of a nested Qt loop that a callback started.
DispatchState dispatch;

bool runtimeBusy() { return dispatch.depth > 0; }

bool popupOpen() { return dispatch.popups > 0; }

void deliver(int panel, int ctrl, int event) {
    BusyGuard g;
    uir::deliverEvent(panel, ctrl, event);
}

void deliverMenuChoice(int menuBar, int item) {
    BusyGuard g;
    uir::deliverMenu(menuBar, item);
}

// The value goes into the model before either event, so both callbacks read the new value; one
// guard spans all three calls, so no timer runs between value-changed and commit.
void operatorSetValue(int panel, int ctrl, double v) {
    BusyGuard g;
    uir::setCtrlVal(panel, ctrl, v);
    uir::deliverEvent(panel, ctrl, uir::EVENT_VAL_CHANGED);
    uir::deliverEvent(panel, ctrl, uir::EVENT_COMMIT);
}

void operatorSetText(int panel, int ctrl, const std::string& s) {
    BusyGuard g;
    uir::setCtrlVal(panel, ctrl, s);
    uir::deliverEvent(panel, ctrl, uir::EVENT_VAL_CHANGED);
    uir::deliverEvent(panel, ctrl, uir::EVENT_COMMIT);
}

void operatorStep(int panel, int ctrl, double steps) {
    uir::ControlInfo c;
    if (!uir::controlInfo(panel, ctrl, c)) return;
    // The stepped value is limited by the control, so stepping up at its maximum returns the same
    // value and no event is sent; operatorSetValue takes the busy guard.
    const double v = uir::steppedValue(c, c.value, steps);
    if (v != c.value) operatorSetValue(panel, ctrl, v);
}

void serviceTimersWhenIdle() {
    // The run-time's own in-callback state is checked besides the local depth.
    if (runtimeBusy() || !uir::isInitialised() || uir::inCallback()) return;
    BusyGuard g;
    uir::serviceTimers();
}

}  // namespace klyxqt
