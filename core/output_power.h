// SPDX-License-Identifier: MIT
#pragma once
// Output power in dBm from the amplitude setting and back, by the More Features
// panel's derived amplitude with no transmission loss: the setting is scaled by
// the output's fall with frequency into millivolts peak-to-peak at the output,
// whose RMS value into 50 ohm gives the power.

// Power in dBm at the output for an amplitude setting (mV) at a frequency (GHz).
double outputPowerDbm(float amplitudeMv, float frequencyGhz);

// The amplitude setting (mV) that gives a power (dBm) at a frequency (GHz).
float amplitudeForPower(double dbm, float frequencyGhz);
