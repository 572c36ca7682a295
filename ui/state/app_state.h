// SPDX-License-Identifier: MIT
#pragma once
// Application state shared across the layers: panel handles, which optional panels
// are shown, connection flags and a few values one module computes and another shows.
#include <cstdint>

constexpr int PANEL_NONE = 0;  // the run-time never returns 0 for a loaded panel

// setupModified values: a setting changed since the last restore, and SETUP_LOADED
// greyed for it.
constexpr int SETUP_CHANGED = 1;
constexpr int SETUP_CHANGED_SHOWN = 2;

struct AppState {
    int mainPanel = PANEL_NONE;
    int debugPanel = PANEL_NONE;
    int helpPanel = PANEL_NONE;
    int morePanel = PANEL_NONE;
    int helpActive = 0;         // Help panel displayed
    int debugActive = 0;        // Debug panel displayed; gates every echo to it
    int moreActive = 0;         // More Features panel displayed
    int usbConnected = 0;       // last known presence of the instrument
    int usbInitPending = 0;     // first connection not yet made: "Init USB..." blinks
    int startupDone = 0;        // the start-up's connection stage (and restore) has ended
    int pllIdHmcMode = 0;       // PLL register 0 read in HMC mode at the last reconnection
    float prescalar = 0.0f;     // output / base frequency of the band last applied
    uint8_t setupModified = 0;  // bit 0: a setting changed; bit 1: SETUP_LOADED dimmed for it
    int snapToStep = 0;         // copy of the More Features switch SNAP_TO_DETENT
    // The panels show the alternate output: from the operator's choice until the
    // frequency that replaces it is on the instrument (the setting is the model's altOut).
    int altOutActive = 0;
    int rfLineInBand = 1;     // the band last applied raises S3V3_5_EN; RF On works there
    int syncGranularity = 1;  // the sync divisor must be a multiple of this in that band
};

extern AppState app;

// Back to the start values (tests).
void resetAppState();
