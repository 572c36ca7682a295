// SPDX-License-Identifier: MIT
#include "core/amplitude.h"

namespace {
// 315.3 to 908.4 mV maps onto 2.5 to 3.5 V at the potentiometer.
constexpr double AMPLITUDE_MIN_MV = 315.3;
constexpr double AMPLITUDE_SPAN_MV = 593.1;
constexpr float CONTROL_MIN_V = 2.5f;

// Output level relative to the setting: (F * slope + intercept) / scale.
constexpr double FALL_SLOPE = -29.388;
constexpr double FALL_INTERCEPT = 1077.254;
constexpr float FALL_SCALE = 960.0f;

double fallAt(float frequency) { return frequency * FALL_SLOPE + FALL_INTERCEPT; }
}  // namespace

float ControlVoltageToOutputAmplitude(float value, int direction) {
    if (direction == AMPLITUDE_TO_VOLTAGE)
        return static_cast<float>((value - AMPLITUDE_MIN_MV) / AMPLITUDE_SPAN_MV + CONTROL_MIN_V);
    return static_cast<float>((value - CONTROL_MIN_V) * AMPLITUDE_SPAN_MV + AMPLITUDE_MIN_MV);
}

float FrequencyCompensateOutputAmplitude(float frequency, float amplitude, int direction) {
    if (direction == COMPENSATED_TO_AMPLITUDE)
        return static_cast<float>(amplitude * FALL_SCALE / fallAt(frequency));
    return static_cast<float>(amplitude * fallAt(frequency) / FALL_SCALE);
}
