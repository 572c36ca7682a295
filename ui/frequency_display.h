// SPDX-License-Identifier: MIT
#pragma once
// Applying a frequency as the panels do it: the core applies, then this shows what it
// applied on the main panel (SYNC_DIVISOR, PRESCALAR, NET_DIVISOR, TRIG_FREQ) and,
// while they are displayed, on the Debug and More Features panels. Also the callback
// shared by the main panel's SYNC_DIVISOR and the Debug panel's SUBDIVISOR_SDVX.
#include <functional>

#include "core/apply_frequency.h"
#include "model/settings.h"

// Text background of SYNC_DIVISOR: the divider holds the operator's value, or a rounded-up one.
constexpr int SYNC_BG_AS_ENTERED = 0xFFFFFF;
constexpr int SYNC_BG_ROUNDED = 0xC0C0C0;
// Text background of the Debug panel's SUBDIVISOR_SDVX: the band uses the subdivider, or not.
constexpr int SDVX_BG_USED = 0x00FF00;
constexpr int SDVX_BG_UNUSED = 0xFFFFFF;

// Gives the model f (GHz) as the operator's frequency, which applies its plan with the
// operator's sync divisor, and shows what was applied; shows nothing when f has no plan.
void setFrequency(double f);
// The same, then `then`. Applied by the instrument worker, shown when done; a change
// not yet begun is replaced by a later one.
void setFrequencyThen(double f, std::function<void()> then);
// What shows an application once it is done, then runs `then`: for the model's intents
// that apply a frequency.
model::FrequencyDone showingApplied(std::function<void()> then);
// The displays of an application (the half of setFrequency after the instrument's part).
void showAppliedFrequency(const AppliedFrequency& a);

// PRESCALAR, NET_DIVISOR and TRIG_FREQ from the main panel's SYNC_DIVISOR and the
// operator's frequency.
void UpdateTrigFreq();

// The main panel's divisor entry acts on EVENT_VAL_CHANGED (the commit after it would
// find the rounded divisor shown) and loads the divisor rounded for the band as every
// frequency application rounds it; the Debug subdivisor entry acts on EVENT_COMMIT and
// EVENT_VAL_CHANGED. Returns 0.
int CB_SDVX_DIVISOR(int panel, int control, int event, void* callbackData, int eventData1,
                    int eventData2);

// A client's sync divisor (SCPI, the web panel), shown in SYNC_DIVISOR and loaded as
// the operator's entry is; refused (false) where the control is dimmed.
bool clientSyncDivisor(int n);

// The operator's frequency (the model's) in single precision, as frequencies are applied.
float readFrequency();
