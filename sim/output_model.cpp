// SPDX-License-Identifier: MIT
#include "sim/output_model.h"

#include "sim/ds4520.h"
#include "sim/hmc1035.h"
#include "sim/instrument.h"

namespace sim {

namespace {
constexpr int BYTE_MASK = 0xFF;
}

OutputModel outputModel(const SimulatedInstrument& inst) {
    OutputModel m;
    // Without a PLL, every PLL field keeps its default, so the output comes out 0.
    if (const Hmc1035* pll = inst.pinDevice<Hmc1035>()) {
        m.pllPowered = pll->powered();
        m.pllLocked = pll->locked();
        m.divisionRatio = pll->divisionRatio();
        m.vcoOutputDivider = pll->vcoOutputDivider();
        // An unpowered PLL or an output divider of 0 leaves the PLL output at 0 instead of
        // dividing by zero.
        if (m.pllPowered && m.vcoOutputDivider > 0)
            m.pllOutputGHz = pll->vcoFrequencyGHz() / m.vcoOutputDivider;
    }
    m.fplxGHz = m.pllOutputGHz * OUTPUT_FPLX_MULTIPLIER;

    if (const Ds4520* iox0 = inst.i2cDevice<Ds4520>(OUTPUT_IOX0_ADDR)) {
        // With pin 0 low the ratio stays 1; with it high, pin 1 chooses between 4 and 2.
        if (iox0->pin(OUTPUT_PIN_DVRX_DIV))
            m.dividerRatio = iox0->pin(OUTPUT_PIN_DVRX_DIV4) ? 4 : 2;
    }
    if (const Ds4520* iox4 = inst.i2cDevice<Ds4520>(OUTPUT_IOX4_ADDR)) {
        m.subdividerEnabled = iox4->pin(OUTPUT_PIN_SDVX_EN) != 0;
        m.doubler1 = iox4->pin(OUTPUT_PIN_DBLX_1_EN) != 0;
        m.doubler2 = iox4->pin(OUTPUT_PIN_DBLX_2_EN) != 0;
    }
    if (const Ds4520* iox2 = inst.i2cDevice<Ds4520>(OUTPUT_IOX2_ADDR))
        m.subdividerByte = iox2->pinLevels() & BYTE_MASK;
    // The subdivider byte only counts when SDVX is enabled; a byte of 0 means 256.
    if (m.subdividerEnabled)
        m.subdividerRatio = m.subdividerByte == 0 ? OUTPUT_SUBDIVIDER_ZERO : m.subdividerByte;

    // For example, a 2 GHz PLL output gives 32 GHz; with divider 2 and subdivider 4 that is 4 GHz,
    // and both doublers make it 16 GHz.
    m.outputGHz = m.fplxGHz / m.dividerRatio / m.subdividerRatio;
    if (m.doubler1) m.outputGHz *= 2;
    if (m.doubler2) m.outputGHz *= 2;
    return m;
}

OutputModel outputModel() { return outputModel(instrument()); }

}  // namespace sim
