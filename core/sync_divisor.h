#pragma once
// The sync (trigger) divider on expander 3 and the subdivider on expander 2: the
// callback shared by the main panel's SYNC_DIVISOR and the Debug panel's
// SUBDIVISOR_SDVX, and the refresh of PRESCALAR, NET_DIVISOR and TRIG_FREQ.

// Acts on EVENT_COMMIT and EVENT_VAL_CHANGED; returns 0.
int CB_SDVX_DIVISOR(int panel, int control, int event, void* callbackData, int eventData1,
                    int eventData2);

// Loads the low 8 bits of n into the sync divider (256 goes out as 0).
void setSyncDivisor(int n);

// Loads the low 8 bits of n into the subdivider.
void setSubdivisorSDVX(int n);

// PRESCALAR, NET_DIVISOR and TRIG_FREQ from the main panel's SYNC_DIVISOR and FREQUENCY.
void UpdateTrigFreq();
