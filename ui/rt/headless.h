// SPDX-License-Identifier: MIT
#pragma once
// The headless front-end and an operator driver for it: tests and the exported
// library work the panels through these calls instead of a screen. Every call acts
// as the operator would and so goes through the run-time's event rules.
#include <functional>
#include <string>
#include <vector>

#include "ui/rt/uir.h"

namespace uir {
namespace headless {

// The front-end the run-time uses when none is set.
Frontend& frontend();

// Forgets recorded pop-ups, queued answers and scheduled actions.
void clearRecords();
// The whole run-time back to its start: panels, callbacks, events, quit, records.
// The clock in use is left alone (tests own it).
void reset();

// ---- operator actions -----------------------------------------------------
// Each returns 0, or ERR_PANEL / ERR_CONTROL, ERR_TYPE (the control does not take
// this action), ERR_INACTIVE (panel not displayed, control hidden, dimmed or display only).

// Click: a command or picture button delivers commit only; a toggle flips, then
// value-changed and commit.
int click(int panel, int ctrl);
// Enter a value into a numeric, slide, ring or toggle: the value (converted and
// clamped) is set, then value-changed and commit.
int enter(int panel, int ctrl, double value);
// Type a text into a string control and press Enter: value-changed and commit.
int type(int panel, int ctrl, const std::string& text);
// Move a slide's knob: value-changed at each position, commit on release.
int drag(int panel, int ctrl, double value);
int release(int panel, int ctrl);
// A key on the active panel: operates the control whose shortcut it is, exactly
// as a click. Returns 1 when a control took it, 0 when none did.
int pressKey(Key key);
// Choose a menu (menus without items run their own callback) or a menu item.
int chooseMenu(int menuBar, int menuOrItem);
// The title-bar close box of a window: operates the panel's close control.
int closeWindow(int panel);

// ---- time -------------------------------------------------------------------
// Timers are scheduled on the clock in use when their panel loads: install the
// VirtualClock (base::setClock) before loading panels.
// Moves the virtual clock forward, stopping at each timer's due time in order and
// ticking it. Returns ERR_TYPE when the clock in use is not a VirtualClock.
int advance(double seconds);
// Ticks whatever is due now.
void tick();

// ---- pop-ups ----------------------------------------------------------------
struct MessageRecord {
    std::string title, message;
};
struct FileRequest {
    std::string defaultDir, pattern, title;
    FileButton button = FileButton::Load;
};
const std::vector<MessageRecord>& messages();
const std::vector<FileRequest>& fileRequests();
// The answer to the next file-selection pop-up: 0 cancelled, 1 existing file,
// 2 new file. Unanswered pop-ups are cancelled.
void answerFileSelect(int result, const std::string& path);

// ---- event loop -----------------------------------------------------------------
constexpr int LOOP_IDLE = -100;  // runUserInterface ran out of actions without a quit
// Actions the headless loop runs in order, each as the operator's next step,
// until one of them (or a callback) asks to quit.
void schedule(std::function<void()> action);

}  // namespace headless
}  // namespace uir
