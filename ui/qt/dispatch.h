// SPDX-License-Identifier: MIT
#pragma once
// Operator actions from the Qt widgets into the run-time. Every entry from a Qt
// handler goes through here so that the timer service knows a callback is running
// (a modal pop-up opened by a callback runs a nested Qt loop that must not tick).
#include <string>

namespace klyxqt {

struct DispatchState {
    int depth = 0;   // > 0 while the run-time is running on behalf of Qt
    int popups = 0;  // pop-ups waiting for the operator
};
extern DispatchState dispatch;

// Marks the run-time busy for the life of the guard.
class BusyGuard {
public:
    BusyGuard() { ++dispatch.depth; }
    ~BusyGuard() { --dispatch.depth; }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;
};

bool runtimeBusy();

// Marks a pop-up open for the life of the guard; the run-time is busy meanwhile.
class PopupGuard {
public:
    PopupGuard() { ++dispatch.popups; }
    ~PopupGuard() { --dispatch.popups; }
    PopupGuard(const PopupGuard&) = delete;
    PopupGuard& operator=(const PopupGuard&) = delete;

private:
    BusyGuard busy_;
};

bool popupOpen();

// One event to a control's callback.
void deliver(int panel, int ctrl, int event);
// A menu or menu item chosen.
void deliverMenuChoice(int menuBar, int item);
// The operator changed a value: write it into the model, then value-changed and commit.
void operatorSetValue(int panel, int ctrl, double v);
void operatorSetText(int panel, int ctrl, const std::string& s);
// An arrow key (or wheel notch) on a numeric or slide: `steps` increments from the
// control's value, limited by the control; no event when that leaves it unchanged.
void operatorStep(int panel, int ctrl, double steps);
// Runs due timers unless a callback (or a pop-up) is in progress.
void serviceTimersWhenIdle();

}  // namespace klyxqt
