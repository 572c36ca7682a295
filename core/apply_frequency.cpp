#include "core/apply_frequency.h"

#include <cstdio>

#include "app/state/app_state.h"
#include "base/clock.h"
#include "chips/ds4520.h"
#include "chips/mcp4728.h"
#include "core/band_table.h"
#include "core/frequency_plan.h"
#include "core/sync_divisor.h"
#include "pll/spi_comms.h"
#include "ui/debug_display.h"
#include "ui/main_uir.h"
#include "ui/rt/uir.h"

namespace {

constexpr std::uint8_t IOX1_MASK = 0x1F;  // expander 1 carries band lines on pins 0..4 only
constexpr int VCO_REG_OUTPUT_DIVIDER = 2;
constexpr int VCO_REG_TUNING = 0;

// DAC positions of the doublers' bias voltages.
struct DoublerDacs {
    int icntp, thrp, thrn;
    int ctrlIcntp, ctrlThrp, ctrlThrn;
};
constexpr DoublerDacs kDoublerDacs[2] = {
    {4, 0, 1, PANELDEBUG_DBLX_ICNTP_1, PANELDEBUG_DBLX_THRP_1, PANELDEBUG_DBLX_THRN_1},
    {5, 2, 3, PANELDEBUG_DBLX_ICNTP_2, PANELDEBUG_DBLX_THRP_2, PANELDEBUG_DBLX_THRN_2},
};

// The four PLL writes: VCO output divider, VCO register 0, integer and fraction words.
void writePll(const PllSettings& s) {
    pll_VCO_Reg_write(VCO_REG_OUTPUT_DIVIDER, s.vcoDivider);
    pll_VCO_Reg_write(VCO_REG_TUNING, 0);
    pll_write(HMC1035_REG_INTEGER, s.pllInteger);
    pll_write(HMC1035_REG_FRACTION, s.pllFraction);
}

void stage(int iox, int pin, unsigned word) {
    DS4520_IO_write(static_cast<std::uint8_t>(iox), static_cast<std::uint8_t>(IOX_STAGE + pin),
                    static_cast<std::uint8_t>(pinLevel(word, pin)));
}

void stagePins(int iox, int first, int last, unsigned word) {
    for (int pin = first; pin <= last; ++pin) stage(iox, pin, word);
}

// Pin 8 goes out at once, then pins 0..7 as one byte from the staged image.
void writePin8ThenByte(int iox, unsigned word) {
    const auto x = static_cast<std::uint8_t>(iox);
    DS4520_IO_write(x, 8, static_cast<std::uint8_t>(pinLevel(word, 8)));
    DS4520_IOX_wr_multibit(x, IOX_ALL_PINS, ds4520.ioxOutReg[iox] & IOX_LOW_BYTE);
}

void setDebug(int ctrl, double v) { uir::setCtrlVal(app.debugPanel, ctrl, v); }

}  // namespace

void setBaseFreq(float w) { writePll(pllSettings(w)); }

void setDoubler(int n, float f) {
    if (n != 1 && n != 2) return;
    const DoublerDacs& d = kDoublerDacs[n - 1];
    const DoublerBias b = doublerBias(f);
    dac_write(d.icntp, b.ICNTP);
    dac_write(d.thrp, b.THRP);
    dac_write(d.thrn, b.THRN);
    if (app.debugActive) {
        setDebug(d.ctrlIcntp, b.ICNTP);
        setDebug(d.ctrlThrp, b.THRP);
        setDebug(d.ctrlThrn, b.THRN);
    }
}

void setFrequency(float f) {
    const std::optional<BandPlan> planned = planFrequency(f);
    if (!planned) return;
    const BandPlan& p = *planned;
    const int row = p.row;

    app.prescalar = p.prescalar;

    writePll(p.pll);

    if (app.debugActive) {
        setDebug(PANELDEBUG_BASE_FREQ, p.baseFreq);
        char band[64];
        std::snprintf(band, sizeof band, "%d %f-%f", bandInt(row, BandCol::bandNumber),
                      static_cast<double>(BandTable[row][BandCol::freqLow]),
                      static_cast<double>(BandTable[row][BandCol::freqHigh]));
        uir::setCtrlVal(app.debugPanel, PANELDEBUG_BAND, band);
    }

    // Expander 0: DVRX ratio, FPLX VCO band, SPLX lines, output muxes 1..3.
    stagePins(IOX_BAND_LINES, Iox0::DVRX_DIV, Iox0::DVRX_DIV4, p.expanders.iox0);
    if (app.debugActive) {
        setDebug(PANELDEBUG_FPLXVC0, p.FPLXVC0);
        setDebug(PANELDEBUG_FPLXVC1, p.FPLXVC1);
    }
    stagePins(IOX_BAND_LINES, Iox0::FPLXVC1, Iox0::MUXSEL_2, p.expanders.iox0);
    writePin8ThenByte(IOX_BAND_LINES, p.expanders.iox0);

    // Expander 4: mux 4, SDVX, VCO, doublers, KELX, rails.
    stagePins(IOX_PATH_ENABLES, Iox4::MUXSEL_4, Iox4::S3V3_1_EN, p.expanders.iox4);
    writePin8ThenByte(IOX_PATH_ENABLES, p.expanders.iox4);

    // Expander 1: rails and PLL enables (FPLX_EN low when a restart is due).
    stagePins(IOX_SUPPLIES, Iox1::S3V3_3_EN, Iox1::SPLX_EN, p.expanders.iox1);
    DS4520_IOX_wr_multibit(IOX_SUPPLIES, IOX1_MASK, ds4520.ioxOutReg[IOX_SUPPLIES] & IOX_LOW_BYTE);
    if (p.fplxRestart) {
        base::Delay(FPLX_RESTART_WAIT_S);
        DS4520_IO_write(IOX_SUPPLIES, Iox1::FPLX_EN,
                        static_cast<std::uint8_t>(bandInt(row, BandCol::fplxEnable) != 0));
    }

    const int d1 = bandInt(row, BandCol::doubler1Used);
    const int d2 = bandInt(row, BandCol::doubler2Used);
    const int subdividerUsed = bandInt(row, BandCol::subdividerUsed);
    if (app.debugActive) {
        setDebug(PANELDEBUG_DOUBLER_LED_1, d1);
        setDebug(PANELDEBUG_DOUBLER_LED_2, d2);
        setDebug(PANELDEBUG_ADJUSTMENT_NOTICE_LED, (d1 != 0 && d2 != 0) ? 1 : 0);
        uir::setCtrlAttr(app.debugPanel, PANELDEBUG_SUBDIVISOR_SDVX, uir::Attr::TextBgColor,
                         subdividerUsed ? SDVX_BG_USED : SDVX_BG_UNUSED);
    }
    if (app.moreActive)
        uir::setCtrlVal(app.morePanel, PANELMORE_DOUBLER_USED, (d1 != 0 || d2 != 0) ? 1 : 0);

    if (d1 && p.doubler1Freq) setDoubler(1, *p.doubler1Freq);
    if (d2 && p.doubler2Freq) setDoubler(2, *p.doubler2Freq);

    // Subdivider: the Debug entry is cleared even while the panel is closed, so that
    // it opens showing that no subdivider is in the path.
    if (!subdividerUsed || !p.subdividerByte) {
        setDebug(PANELDEBUG_SUBDIVISOR_SDVX, 0);
    } else {
        setSubdivisorSDVX(*p.subdividerByte);
        if (app.debugActive)
            setDebug(PANELDEBUG_SUBDIVISOR_SDVX,
                     p.lowRangeFactor * bandInt(row, BandCol::subdivisor));
    }

    // Sync divider: the operator's divisor when the band allows it, otherwise the next
    // multiple of the band's granularity. syncDivisor keeps the operator's value.
    const int s = app.syncDivisor;
    const int g = p.syncGranularity;
    if (g <= 0 || s % g == 0) {
        uir::setCtrlVal(app.mainPanel, PANELMAIN_SYNC_DIVISOR, s);
        uir::setCtrlAttr(app.mainPanel, PANELMAIN_SYNC_DIVISOR, uir::Attr::TextBgColor,
                         SYNC_BG_AS_ENTERED);
        setSyncDivisor(s);
    } else {
        const int r = roundSyncDivisor(s, g);
        setSyncDivisor(r);
        uir::setCtrlVal(app.mainPanel, PANELMAIN_SYNC_DIVISOR, r);
        uir::setCtrlAttr(app.mainPanel, PANELMAIN_SYNC_DIVISOR, uir::Attr::TextBgColor,
                         SYNC_BG_ROUNDED);
    }

    UpdateTrigFreq();

    if (app.debugActive) updateDebug();
}
