// SPDX-License-Identifier: MIT
#pragma once
// What the simulated instrument puts out, worked out from what its chips received:
// the PLL's division words and VCO output divider, and the expander lines of the
// divider, subdivider and doublers.
//   output = PLL output x 16 / divider ratio / subdivider ratio (when enabled) x 2 per doubler
#include <cstdint>

namespace sim {

class SimulatedInstrument;

struct OutputModel {
    bool pllPowered = false;
    bool pllLocked = false;
    double divisionRatio = 0.0;      // register 3 + register 4 / 2^24
    int vcoOutputDivider = 0;        // VCO register 2
    double pllOutputGHz = 0.0;       // VCO frequency / output divider (0 when the divider is 0)
    double fplxGHz = 0.0;            // 16 x PLL output
    int dividerRatio = 1;            // DVRX: 1, 2 or 4 (expander 0 pins 0 and 1)
    bool subdividerEnabled = false;  // SDVX_EN, expander 4 pin 2
    int subdividerByte = 0;          // expander 2 pins 0..7
    int subdividerRatio = 1;         // the byte, 0 meaning 256; 1 when disabled
    bool doubler1 = false;           // DBLX_1_EN, expander 4 pin 4
    bool doubler2 = false;           // DBLX_2_EN, expander 4 pin 5
    double outputGHz = 0.0;
};

constexpr int OUTPUT_FPLX_MULTIPLIER = 16;
constexpr int OUTPUT_SUBDIVIDER_ZERO = 256;  // a subdivider byte of 0 divides by 256

// Expander write addresses and pins the model reads.
constexpr std::uint8_t OUTPUT_IOX0_ADDR = 0xA0;  // DVRX lines
constexpr std::uint8_t OUTPUT_IOX2_ADDR = 0xA4;  // subdivider byte
constexpr std::uint8_t OUTPUT_IOX4_ADDR = 0xA8;  // SDVX and doubler enables
constexpr int OUTPUT_PIN_DVRX_DIV = 0;
constexpr int OUTPUT_PIN_DVRX_DIV4 = 1;
constexpr int OUTPUT_PIN_SDVX_EN = 2;
constexpr int OUTPUT_PIN_DBLX_1_EN = 4;
constexpr int OUTPUT_PIN_DBLX_2_EN = 5;

OutputModel outputModel(const SimulatedInstrument& inst);

// The process-wide instrument's output.
OutputModel outputModel();

}  // namespace sim
