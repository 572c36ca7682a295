// SPDX-License-Identifier: MIT
#pragma once
#include <functional>
// The connection watch: the first connection to the instrument at start-up, the main
// panel's 0.5 s timer that follows unplugging and plugging in, and closing the device
// when the program quits.

// Background of SERIAL_NUMBER while the instrument is unplugged.
constexpr int COLOUR_USB_GONE = 0xC0C0C0;

// Start-up: opens the instrument and, when that works, puts the PLL into open mode
// and brings the instrument up from the main panel. Otherwise the timer keeps
// blinking "Init USB..." and watching for it. The instrument worker does it; `then`
// runs on this thread once it is done (at once without a worker thread).
void connectionStage(std::function<void()> then = {});

// Callback of the main panel's TIMER; runs its whole body on every event. Returns 0.
int CBTimer(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

// Quit: closes the device; the outcome is not examined.
void closeStage();
