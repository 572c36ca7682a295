// SPDX-License-Identifier: MIT
#pragma once
// Binds every callback name the resource uses to its function.
void registerAllCallbacks();
