// SPDX-License-Identifier: MIT
#include "core/readback_decode.h"

#include "base/field.h"
#include "core/amplitude.h"
#include "core/band_table.h"
#include "core/frequency_plan.h"
#include "core/sync_divisor.h"
#include "pll/spi_comms.h"

namespace {

// With the mask applied, all nine pins must read as pulled up for an expander to count as
// configured.
constexpr int CONFIGURED_PULLUPS = IOX_WORD_MASK;  // the bring-up enables all nine pull-ups

// The HMC1035's VCO output dividers.
constexpr int VCO_DIVIDERS[] = {1, 2, 4, 8, 16, 32, 62};
// The fractional word leaves the PLL's output up to one step of 2^-24 below the base
// frequency the plan asked for, so band edges are met with this relative margin.
constexpr double BAND_EDGE_MARGIN = 1e-7;

// The control voltage of a potentiometer wiper code: the inverse of mcp4561_code_for.
constexpr double POT_SUPPLY_DROP_V = 0.1;
constexpr double POT_STAGE_GAIN = 1.204;
constexpr double POT_WIPER_FLOOR_V = 2.0;
// 3300 * 256 / 5000 = 168.96 codes per volt.
constexpr double POT_CODES_PER_V = 3300.0 * 256.0 / 5000.0;
// Adding half a code takes the middle of the voltage span a code covers.
constexpr double CODE_CENTRE = 0.5;
constexpr int VOLTAGE_TO_AMPLITUDE = 1;  // direction of ControlVoltageToOutputAmplitude
constexpr double MV_PER_V = 1000.0;

bool pinHigh(int word, int pin) { return ((word >> pin) & 1) != 0; }

// Whether a base frequency lies in a band of the table whose path is the given one.
bool baseInPath(double base, bool splxPath) {
    // Each band's limits are divided by its prescalar so they compare with the base frequency, and
    // rows of the other path are skipped.
    for (int row = 0; row < BAND_ROWS; ++row) {
        if ((bandInt(row, BandCol::splxEnable) != 0) != splxPath) continue;
        const float prescalar = BandTable[row][BandCol::prescalar];
        const double low = BandTable[row][BandCol::freqLow] / static_cast<double>(prescalar);
        const double high = BandTable[row][BandCol::freqHigh] / static_cast<double>(prescalar);
        // The margin widens a band by 1e-7 at each edge, so a base one fraction step short of the
        // lower limit still falls inside.
        if (base >= low * (1 - BAND_EDGE_MARGIN) && base <= high * (1 + BAND_EDGE_MARGIN))
            return true;
    }
    return false;
}

}  // namespace

bool expandersConfigured(const InstrumentReadback& rb) {
    for (const ExpanderReadback& x : rb.iox)
        if (x.config != DS4520_CONFIG_VOLATILE || (x.pullups & IOX_WORD_MASK) != CONFIGURED_PULLUPS)
            return false;
    return true;
}

bool instrumentUp(const InstrumentReadback& rb) {
    return rb.pll[HMC1035_REG_ID] == HMC1035_CHIP_ID && expandersConfigured(rb);
}

int syncDivisorInUse(const InstrumentReadback& rb) {
    return syncDivisorOfByte(base::fieldGet<IOX_LOW_BYTE>(rb.iox[IOX_SYNC_DIVIDER].levels));
}

// Each divider is tried in turn. If two of them, say 2 and 4, both put the base into a band of the
// path, the answer is none, not the first that fitted.
std::optional<int> decodeVcoDivider(double divisionRatio, bool splxPath) {
    std::optional<int> found;
    int fits = 0;
    for (int d : VCO_DIVIDERS) {
        if (baseInPath(PLL_REF_GHZ * divisionRatio / d, splxPath)) {
            found = d;
            ++fits;
        }
    }
    return fits == 1 ? found : std::nullopt;
}

// Code 0 gives ((0.5 / 168.96 + 2.0) * 1.204) + 0.1, about 2.51 V, and code 255 about 4.33 V. The
// amplitude that voltage yields is divided by 1000 to return volts.
double amplitudeForWiper(int code) {
    const double volts =
        ((code + CODE_CENTRE) / POT_CODES_PER_V + POT_WIPER_FLOOR_V) * POT_STAGE_GAIN +
        POT_SUPPLY_DROP_V;
    return ControlVoltageToOutputAmplitude(static_cast<float>(volts), VOLTAGE_TO_AMPLITUDE) /
           MV_PER_V;
}

ReadbackStatus decodeReadback(const InstrumentReadback& rb) {
    ReadbackStatus s;
    s.pllAnswers = rb.pll[HMC1035_REG_ID] == HMC1035_CHIP_ID;
    s.expandersConfigured = expandersConfigured(rb);
    s.up = s.pllAnswers && s.expandersConfigured;
    // An unanswered read gives 0xFFFFFF, so the lock bit counts only once register 0 shows the
    // identity.
    s.locked = s.pllAnswers && hmc1035_locked(rb.pll[HMC1035_REG_LOCK_DETECT]);
    // Integer 60 with fraction 2^23 gives a ratio of 60.5.
    s.divisionRatio =
        rb.pll[HMC1035_REG_INTEGER] + rb.pll[HMC1035_REG_FRACTION] / PLL_FRACTION_SCALE;

    const int iox0 = rb.iox[IOX_BAND_LINES].levels;
    const int iox1 = rb.iox[IOX_SUPPLIES].levels;
    const int iox4 = rb.iox[IOX_PATH_ENABLES].levels;
    // The ratio stays 1 unless DVRX_DIV is high; DVRX_DIV4 then picks 4 over 2.
    if (pinHigh(iox0, Iox0::DVRX_DIV)) s.dividerRatio = pinHigh(iox0, Iox0::DVRX_DIV4) ? 4 : 2;
    if (pinHigh(iox4, Iox4::SDVX_EN)) {
        const int byte =
            static_cast<int>(base::fieldGet<IOX_LOW_BYTE>(rb.iox[IOX_SUBDIVIDER].levels));
        s.subdividerRatio = byte == 0 ? SUBDIVIDER_MODULUS : byte;
    }
    // Zero, one or two doublers, and the output is multiplied by 1 << doublers, so two of them
    // multiply it by 4.
    s.doublers =
        (pinHigh(iox4, Iox4::DBLX_1_EN) ? 1 : 0) + (pinHigh(iox4, Iox4::DBLX_2_EN) ? 1 : 0);
    s.rfOn = pinHigh(iox1, Iox1::S3V3_5_EN);
    // On the SPLX path the line is held low, so its level says nothing there.
    s.rfLineInBand = !pinHigh(iox1, Iox1::SPLX_EN);
    s.syncDivisor = syncDivisorInUse(rb);
    s.amplitudeWiper = rb.potWipers[POT_AMPLITUDE];
    s.amplitudeV = amplitudeForWiper(s.amplitudeWiper);

    if (s.pllAnswers) {
        // The SPLX_EN level chooses which path's bands the divider must fit.
        s.vcoDivider = decodeVcoDivider(s.divisionRatio, pinHigh(iox1, Iox1::SPLX_EN));
        if (s.vcoDivider) {
            const double pllOutput = PLL_REF_GHZ * s.divisionRatio / *s.vcoDivider;
            // With the divider at 2, the subdivider off and both doublers in, the PLL output times
            // FPLX_MULTIPLIER is halved, then multiplied by 4.
            s.outputGHz = pllOutput * FPLX_MULTIPLIER / s.dividerRatio / s.subdividerRatio *
                          (1 << s.doublers);
        }
    }
    return s;
}
