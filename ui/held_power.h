// SPDX-License-Identifier: MIT
#pragma once
// A power in dBm that remote control asked for is held across frequency changes (the
// instrument model keeps it: model/settings.h): every frequency the main panel applies
// (a remote one, a sweep point, the operator's) first gets the amplitude setting that
// gives this power there, limited to the amplitude slide's range. An amplitude entry
// (the operator's, or a remote VOLT) ends it.

// With a power held: the amplitude setting for it at `ghz`, when it changed, to the
// model (which puts it on the potentiometer) and AMPLITUDE_RAW. Nothing otherwise.
void followHeldPower(float ghz);
