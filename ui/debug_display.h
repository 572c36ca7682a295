#pragma once
// The Debug panel's pin displays: binary rows, switches, DVRX ratio and FPLX
// sub-band, brought in line with the expander driver's wanted-output words.

// Does nothing unless the Debug panel is displayed.
void updateDebug();

// Decoded from expander 0's word: DVRX divide ratio (1, 2 or 4) and FPLX sub-band (1..4).
int dvrxRatioOf(unsigned iox0Word);
int fplxSubBandOf(unsigned iox0Word);
