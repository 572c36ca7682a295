// SPDX-License-Identifier: MIT
#include "core/output_power.h"

#include <cmath>

#include "core/amplitude.h"

namespace {
constexpr double RMS_PER_PP = 0.3535;  // RMS over peak-to-peak of the output sine
constexpr double LOAD_OHMS = 50.0;
constexpr double UW_PER_MW = 1000.0;
constexpr int SETTING_TO_OUTPUT = 1;  // FrequencyCompensateOutputAmplitude's forward direction

// Output millivolts per millivolt of setting. Both directions use the one factor,
// so a power read back and sent again gives the same setting.
double outputPerSetting(float frequencyGhz) {
    return FrequencyCompensateOutputAmplitude(frequencyGhz, 1.0f, SETTING_TO_OUTPUT);
}
}  // namespace

double outputPowerDbm(float amplitudeMv, float frequencyGhz) {
    const double rmsMv = amplitudeMv * outputPerSetting(frequencyGhz) * RMS_PER_PP;
    return 10.0 * std::log10(rmsMv * rmsMv / LOAD_OHMS / UW_PER_MW);
}

float amplitudeForPower(double dbm, float frequencyGhz) {
    const double ppMv = std::sqrt(std::pow(10.0, dbm / 10.0) * UW_PER_MW * LOAD_OHMS) / RMS_PER_PP;
    return static_cast<float>(ppMv / outputPerSetting(frequencyGhz));
}
