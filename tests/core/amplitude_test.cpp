// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "core/amplitude.h"

namespace {

struct VoltageCase {
    float value;
    int direction;
    float expected;
};

TEST(Amplitude, ControlVoltageConversionBothWays) {
    const VoltageCase cases[] = {
        {315.3f, -1, 2.5f},        // bottom of the setting range
        {908.4f, -1, 3.5f},        // top of the setting range
        {900.0f, -1, 3.4858371f},  // panel default
        {315.0f, -1, 2.4994942f},  // external callers' lower limit, 0.315 V
        {908.0f, -1, 3.4993256f},  // external callers' upper limit, 0.908 V
        {3.0f, 1, 611.85f},
        {2.5f, 0, 315.3f},  // any direction other than -1 converts voltage
        {3.5f, 7, 908.4f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " dir " << c.direction);
        EXPECT_NEAR(ControlVoltageToOutputAmplitude(c.value, c.direction), c.expected,
                    1e-5f * c.expected);
    }
}

TEST(Amplitude, VoltageRoundTripKeepsTheSetting) {
    for (float a = 315.3f; a <= 908.4f; a += 37.0f) {
        const float v = ControlVoltageToOutputAmplitude(a, -1);
        EXPECT_GE(v, 2.5f - 1e-6f);
        EXPECT_LE(v, 3.5f + 1e-6f);
        EXPECT_NEAR(ControlVoltageToOutputAmplitude(v, 1), a, 1e-3f);
    }
}

struct CompensationCase {
    float frequency;
    float amplitude;
    int direction;
    float expected;
};

TEST(Amplitude, FrequencyCompensationBothWays) {
    const CompensationCase cases[] = {
        {4.0f, 900.0f, 1, 899.720625f},   {32.0f, 900.0f, 1, 128.285625f},
        {10.0f, 1000.0f, 1, 816.014583f}, {24.0f, 1000.0f, 0, 387.439583f},  // factor 0.38744
        {24.0f, 500.0f, -1, 1290.52379f},  // above the setting range; not limited here
        {4.0f, 899.720625f, -1, 900.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.frequency << " GHz " << c.amplitude << " dir " << c.direction);
        EXPECT_NEAR(FrequencyCompensateOutputAmplitude(c.frequency, c.amplitude, c.direction),
                    c.expected, 2e-6f * c.expected);
    }
}

}  // namespace
