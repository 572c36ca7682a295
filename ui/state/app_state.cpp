// SPDX-License-Identifier: MIT
#include "ui/state/app_state.h"

#include "model/settings.h"

AppState app;

// The operator's settings, which the instrument model keeps, start again with the panels.
void resetAppState() {
    app = AppState{};
    model::resetSettings();
}
