#pragma once
// Binds every callback name the resource uses to its function.
void registerAllCallbacks();
