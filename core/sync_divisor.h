// SPDX-License-Identifier: MIT
#pragma once
// The sync (trigger) divider on expander 3 and the subdivider on expander 2; every
// byte either divider gets is made here.

struct Instrument;

// Loads the low 8 bits of n into the sync divider (256 goes out as 0).
void setSyncDivisor(Instrument& inst, int n);

// The count the sync divider holds for the byte it was given (0 counts 256).
int syncDivisorOfByte(unsigned byte);

// Loads the low 8 bits of n into the subdivider.
void setSubdivisorSDVX(Instrument& inst, int n);

// What the sync divider takes for the operator's divisor s in a band whose granularity
// is g: s itself, or the next multiple of g above it (rounded). The divisor entry and
// every frequency application load through this, so re-applying the same settings
// loads the same divisor.
struct SyncDivisorLoad {
    int divisor;
    bool rounded;
};
SyncDivisorLoad syncDivisorFor(int s, int g);
