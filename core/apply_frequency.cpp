// SPDX-License-Identifier: MIT
#include "core/apply_frequency.h"

#include "base/clock.h"
#include "chips/ds4520.h"
#include "chips/instrument.h"
#include "chips/mcp4728.h"
#include "core/band_table.h"
#include "core/sync_divisor.h"
#include "pll/spi_comms.h"

namespace {

constexpr int VCO_REG_OUTPUT_DIVIDER = 2;
constexpr int VCO_REG_TUNING = 0;

// DAC positions of the doublers' bias voltages.
struct DoublerDacs {
    int icntp, thrp, thrn;
};
constexpr DoublerDacs kDoublerDacs[2] = {{4, 0, 1}, {5, 2, 3}};

// The four PLL writes: VCO output divider, VCO register 0, integer and fraction words.
void writePll(Instrument& inst, const PllSettings& s) {
    pll_VCO_Reg_write(inst, VCO_REG_OUTPUT_DIVIDER, s.vcoDivider);
    pll_VCO_Reg_write(inst, VCO_REG_TUNING, 0);
    pll_write(inst, HMC1035_REG_INTEGER, s.pllInteger);
    pll_write(inst, HMC1035_REG_FRACTION, s.pllFraction);
}

void stagePins(Instrument& inst, int iox, int first, int last, unsigned word) {
    for (int pin = first; pin <= last; ++pin)
        ds4520_stage_pin(inst, static_cast<std::uint8_t>(iox), pin, pinLevel(word, pin));
}

// The staged pins 0..7 as one byte write.
void writeStagedByte(Instrument& inst, int iox) {
    const auto x = static_cast<std::uint8_t>(iox);
    DS4520_IOX_wr_multibit(inst, x,
                           static_cast<std::uint8_t>(inst.ds4520.iox[x].wanted & IOX_LOW_BYTE));
}

// Pin 8 goes out at once, then pins 0..7 as one byte from the staged image.
void writePin8ThenByte(Instrument& inst, int iox, unsigned word) {
    const auto x = static_cast<std::uint8_t>(iox);
    DS4520_IO_write(inst, x, DS4520_PIN8, static_cast<std::uint8_t>(pinLevel(word, DS4520_PIN8)));
    writeStagedByte(inst, iox);
}

}  // namespace

void setBaseFreq(Instrument& inst, float w) { writePll(inst, pllSettings(w)); }

std::optional<DoublerBias> setDoubler(Instrument& inst, int n, float f) {
    if (n != 1 && n != 2) return std::nullopt;
    const DoublerDacs& d = kDoublerDacs[n - 1];
    const DoublerBias b = doublerBias(f);
    dac_write(inst, d.icntp, b.ICNTP);
    dac_write(inst, d.thrp, b.THRP);
    dac_write(inst, d.thrn, b.THRN);
    return b;
}

std::optional<AppliedFrequency> applyFrequency(Instrument& inst, float f, int syncDivisor,
                                               bool rfOn) {
    const std::optional<BandPlan> planned = planFrequency(f);
    if (!planned) return std::nullopt;
    AppliedFrequency a{*planned,    std::nullopt, std::nullopt, std::nullopt,
                       syncDivisor, false,        false,        false};
    const BandPlan& p = a.plan;
    const int row = p.row;

    writePll(inst, p.pll);

    // Expander 0: DVRX ratio, FPLX VCO band, SPLX lines, output muxes 1..3.
    stagePins(inst, IOX_BAND_LINES, Iox0::DVRX_DIV, Iox0::MUXSEL_2, p.expanders.iox0);
    writePin8ThenByte(inst, IOX_BAND_LINES, p.expanders.iox0);

    // Expander 4: mux 4, SDVX, VCO, doublers, KELX, rails.
    stagePins(inst, IOX_PATH_ENABLES, Iox4::MUXSEL_4, Iox4::S3V3_1_EN, p.expanders.iox4);
    writePin8ThenByte(inst, IOX_PATH_ENABLES, p.expanders.iox4);

    // Expander 1: rails and PLL enables (FPLX_EN low when a restart is due).
    stagePins(inst, IOX_SUPPLIES, Iox1::S3V3_3_EN, Iox1::SPLX_EN, p.expanders.iox1);
    a.rfLineInBand = pinLevel(p.expanders.iox1, Iox1::S3V3_5_EN) != 0;
    a.rfLine = a.rfLineInBand && rfOn;
    if (!a.rfLine) ds4520_stage_pin(inst, IOX_SUPPLIES, Iox1::S3V3_5_EN, 0);
    writeStagedByte(inst, IOX_SUPPLIES);
    if (p.fplxRestart) {
        base::Delay(FPLX_RESTART_WAIT_S);
        DS4520_IO_write(inst, IOX_SUPPLIES, Iox1::FPLX_EN,
                        static_cast<std::uint8_t>(bandInt(row, BandCol::fplxEnable) != 0));
    }

    if (bandInt(row, BandCol::doubler1Used) && p.doubler1Freq)
        a.doubler1 = setDoubler(inst, 1, *p.doubler1Freq);
    if (bandInt(row, BandCol::doubler2Used) && p.doubler2Freq)
        a.doubler2 = setDoubler(inst, 2, *p.doubler2Freq);

    if (bandInt(row, BandCol::subdividerUsed) && p.subdividerByte) {
        setSubdivisorSDVX(inst, *p.subdividerByte);
        a.subdividerRatio = p.lowRangeFactor * bandInt(row, BandCol::subdivisor);
    }

    // Sync divider: the operator's divisor when the band allows it, otherwise the next
    // multiple of the band's granularity.
    const SyncDivisorLoad sync = syncDivisorFor(syncDivisor, p.syncGranularity);
    a.syncDivisor = sync.divisor;
    a.syncRounded = sync.rounded;
    setSyncDivisor(inst, a.syncDivisor);
    return a;
}
