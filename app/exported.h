// SPDX-License-Identifier: MIT
#pragma once
// The library side of the exported functions that the command line shares.
#include <string>

// What the exported setters take; values beyond are limited to these.
constexpr float FREQUENCY_MIN_GHZ = 4.0f;
constexpr float FREQUENCY_MAX_GHZ = 32.0f;
constexpr float AMPLITUDE_MIN_V = 0.315f;
constexpr float AMPLITUDE_MAX_V = 0.908f;

// usb_init's result when the library cannot set itself up (no memory for its records).
constexpr int USB_INIT_NOT_SET_UP = -1;

// Clears what the exported functions keep between calls (tests).
void resetExported();

// Path of the panel resource, where the run-time finds it: next to the module holding
// this code first. For the hosts that load the panels; the exported functions need none.
std::string exportedResourcePath();

// Puts the USB layer of the chosen instrument in place: the simulated one (on
// virtual time) after usb_simulate(1), else the USB one.
void useExportedBackend();
// Opens the instrument without the bring-up (init_usb), as usb_init does; 1 or 0.
int openExportedInstrument();
// usb_init or openExportedInstrument opened the instrument and usb_close has not run.
bool exportedDeviceOpen();
// The first half of usb_init: the drivers' diagnostics to the console and the
// instrument opened, without the bring-up. 1 opened, 0 not found.
int attachExportedInstrument();
// The second half of usb_init: the PLL into open mode and the hardware bring-up with
// the default settings (core/default_settings.h), which get_applied then reports.
void bringUpExportedInstrument();
// For an instrument found already up (not brought up again): the sync divisor and
// the RF choice read from it, which the following frequency applications keep.
void adoptExportedSettings(int syncDivisor, bool rfOn);
