// SPDX-License-Identifier: MIT
#include "ui/state/app_state.h"

AppState app;

void resetAppState() { app = AppState{}; }
