#pragma once
// The sync (trigger) divider on expander 3 and the subdivider on expander 2; every
// byte either divider gets is made here.

// Loads the low 8 bits of n into the sync divider (256 goes out as 0).
void setSyncDivisor(int n);

// Loads the low 8 bits of n into the subdivider.
void setSubdivisorSDVX(int n);
