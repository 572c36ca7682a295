// SPDX-License-Identifier: MIT
#pragma once
// The operator program's status line under the main panel: the instrument's state
// as the panel side keeps it, and who drives the instrument from remote control.
#include <memory>

#include "gui/remote_control.h"
#include "ui/qt/qt_frontend.h"

namespace klyxqt {

// Shows the line on the main panel's window while both arguments live.
void showInstrumentStatus(QtFrontend& frontend, const RemoteControl& remote);

}  // namespace klyxqt
