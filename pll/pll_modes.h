// SPDX-License-Identifier: MIT
#pragma once
// Start-up of the HMC1035's serial port. The chip picks its serial mode at
// power-up from which serial pin rises first: SCK before SEN is open mode (the
// mode the instrument runs in), SEN before SCK is HMC mode (used for a check).

struct Instrument;

// PLL enable line: expander 4, pin 3.
constexpr int PLL_ENABLE_IOX = 4;
constexpr int PLL_ENABLE_PIN = 3;

// Power-cycles the PLL into open mode and programs its register set.
void init_open_mode(Instrument& inst);
// Power-cycles the PLL into HMC mode and reads register 0 twice; writes nothing.
void init_HMC_mode(Instrument& inst);
// Checks the chip identity and writes the start-up register set.
void init_PLL_1035(Instrument& inst);

// One write of the start-up register set.
struct PllStartupWrite {
    int reg;
    int data;
    double waitAfter;  // seconds
};
constexpr int PLL_STARTUP_WRITES = 16;
extern const PllStartupWrite pllStartupTable[PLL_STARTUP_WRITES];
