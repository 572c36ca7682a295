// SPDX-License-Identifier: MIT
#pragma once
// A power in dBm that remote control asked for, held across frequency changes:
// every frequency the main panel applies (a remote one, a sweep point, the
// operator's) first gets the amplitude setting that gives this power there, by
// the More Features panel's formula without loss, limited to the amplitude
// slide's range. An amplitude entry (the operator's, or a remote VOLT) ends it.

struct HeldPower {
    bool active = false;
    double dbm = 0.0;
    bool unreachable = false;  // the setting for it at the present frequency is out of range
};

const HeldPower& heldPower();
void holdPower(double dbm);
void releaseHeldPower();

// With a power held: the amplitude setting for it at `ghz` into AMPLITUDE_RAW
// and, when it changed, to the potentiometer. Nothing otherwise.
void followHeldPower(float ghz);

// The amplitude setting `mv` (its control voltage `volts`) to the potentiometer, on the
// instrument worker; the latest of quick changes wins.
void setAmplitudeOnInstrument(float mv, float volts);
