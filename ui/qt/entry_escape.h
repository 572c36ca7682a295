// SPDX-License-Identifier: MIT
#pragma once
// Escape in an entry the operator is typing into gives the typing up: the entry
// shows again what its control holds and nothing is applied. An entry not typed
// into leaves Escape to its window (which closes a secondary panel, or stops a
// remote sweep from the main panel).
#include <functional>

class QLineEdit;
class QWidget;

namespace klyxqt {

// `entry` is the widget that holds the keyboard (a spin box, or the line edit
// itself); `edit` the line edit whose typing counts; `restore` puts the control's
// value back into it without an event.
void cancelEntryOnEscape(QWidget* entry, QLineEdit* edit, std::function<void()> restore);

}  // namespace klyxqt
