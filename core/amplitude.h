// SPDX-License-Identifier: MIT
#pragma once
// Output amplitude conversions: amplitude setting (mV) <-> control voltage (V) of the
// amplitude potentiometer, and the linear fall of the output with frequency (GHz).

constexpr int AMPLITUDE_POT = 3;              // the potentiometer that sets the output amplitude
constexpr int AMPLITUDE_TO_VOLTAGE = -1;      // direction: amplitude in, control voltage out
constexpr int COMPENSATED_TO_AMPLITUDE = -1;  // direction: compensated value in, setting out

// direction -1: value is an amplitude setting, result its control voltage;
// otherwise value is a control voltage, result its amplitude setting.
float ControlVoltageToOutputAmplitude(float value, int direction);

// direction -1: amplitude is a compensated value, result the setting that gives it;
// otherwise the result is the setting scaled by the output's fall at that frequency.
float FrequencyCompensateOutputAmplitude(float frequency, float amplitude, int direction);
