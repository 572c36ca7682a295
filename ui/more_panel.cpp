// SPDX-License-Identifier: MIT
#include "ui/more_panel.h"

#include <cmath>
#include <cstdint>

#include "chips/ds4520.h"
#include "core/frequency_plan.h"
#include "model/snapshot.h"
#include "ui/debug_display.h"
#include "ui/frequency_display.h"
#include "ui/main_uir.h"
#include "ui/rt/uir.h"
#include "model/settings.h"
#include "model/worker.h"
#include "ui/state/app_state.h"

namespace {

constexpr float SPEED_OF_LIGHT = 299792458.0f;  // m/s; single precision holds 299792448
constexpr double RMS_PER_PP = 0.3535;           // RMS over peak-to-peak of the output sine
constexpr double LOAD_OHMS = 50.0;
constexpr double UW_PER_MW = 1000.0;

// FREQ_BIG's digits: bright while RF is on, dark while it is off.
constexpr int FREQ_BIG_RF_ON = 0x00FF00;
constexpr int FREQ_BIG_RF_OFF = 0x006600;
constexpr std::uint8_t RF_ENABLE_PIN = Iox1::S3V3_5_EN;

// FREQUENCY slide and its caption with Extra Range off and on (the slide's minimum is
// the model's lowest frequency).
struct RangeLayout {
    int decimals;
    int readoutLeft;
    int readoutWidth;
    int captionLeft;
};
constexpr RangeLayout NORMAL_RANGE = {3, 454, 51, 510};
constexpr RangeLayout EXTRA_RANGE = {6, 446, 68, 514};
constexpr int FIRST_COUNTED_TICK = PANELMAIN_TEXTMSG_TICK48;  // ticks 10..16 by ID
constexpr int LAST_COUNTED_TICK = PANELMAIN_TEXTMSG_TICK20;

// DERIVED_PERIOD shows femtoseconds (3 decimals) below this period and whole
// picoseconds from it up, so long periods at low frequencies stay readable.
constexpr double PERIOD_FINE_BELOW_PS = 1000.0;
constexpr int PERIOD_FINE_DECIMALS = 3;
constexpr int PERIOD_COARSE_DECIMALS = 0;

// FREQ_MULTIPLIER shows whole multipliers without decimals, others with six.
constexpr double MULTIPLIER_UNITS = 1e6;
constexpr int MULTIPLIER_FRACTION_DECIMALS = 6;
constexpr float FLOAT_WHOLE_FROM = 8388608.0f;  // 2^23: every float from here is whole

double moreValue(int ctrl) {
    double v = 0.0;
    uir::getCtrlVal(app.morePanel, ctrl, v);
    return v;
}

float moreFloat(int ctrl) {
    float v = 0.0f;
    uir::getCtrlVal(app.morePanel, ctrl, v);
    return v;
}

float altOutGHz(float mhz) { return mhz / static_cast<float>(MHZ_PER_GHZ); }

// The millionfold of the multiplier, truncated, decides; wide integers keep large
// multipliers (2147.483648 and up) under the same rule.
int multiplierDecimals(float m) {
    if (!std::isfinite(m) || std::fabs(m) >= FLOAT_WHOLE_FROM) return 0;
    const auto n = static_cast<std::int64_t>(static_cast<double>(m) * MULTIPLIER_UNITS);
    return n % static_cast<std::int64_t>(MULTIPLIER_UNITS) == 0 ? 0 : MULTIPLIER_FRACTION_DECIMALS;
}

// The alternate output at `mhz` through the model; the read-out shows the frequency
// once it is on the instrument.
void alternateOutput(float mhz) {
    const float g = altOutGHz(mhz);
    uir::setCtrlVal(app.morePanel, PANELMORE_TRIG_ALT_OUT, static_cast<double>(mhz));
    model::setAlternateOutput(mhz, [g] {
        if (app.altOutActive)
            uir::setCtrlVal(app.mainPanel, PANELMAIN_FREQ_BIG, static_cast<double>(g));
    });
    if (!app.altOutActive) {
        app.altOutActive = 1;
        uir::setCtrlAttr(app.mainPanel, PANELMAIN_FREQUENCY, uir::Attr::Dimmed, 1);
        uir::setActiveCtrl(app.morePanel, PANELMORE_FREQ_MULTIPLIER_RING);
        uir::setActiveCtrl(app.morePanel, PANELMORE_TRIG_ALT_OUT);
    }
}

void altOutSwitch(int on) {
    uir::setCtrlAttr(app.morePanel, PANELMORE_TRIG_ALT_OUT, uir::Attr::Dimmed, on ? 0 : 1);
    if (!on) {
        uir::setCtrlAttr(app.mainPanel, PANELMAIN_FREQUENCY, uir::Attr::Dimmed, 0);
        app.altOutActive = 0;
        model::endAlternateOutput(showingApplied({}));
        return;
    }
    double step = 0.0;
    uir::getCtrlAttr(app.mainPanel, PANELMAIN_FREQUENCY, uir::Attr::Increment, step);
    uir::setCtrlAttr(app.morePanel, PANELMORE_TRIG_ALT_OUT, uir::Attr::Increment,
                     MHZ_PER_GHZ * step);
    alternateOutput(model::settings().altOut.mhz);
}

// The model's range; only the slide's limits and looks change, the frequency is not
// re-applied. A setting below the new minimum is pulled up to it (by the model, and the
// slide pulls itself), while the instrument and FREQ_BIG keep the frequency last
// applied until the next entry.
void extraRange(int on) {
    model::setExtraRange(on != 0);
    const RangeLayout& r = on ? EXTRA_RANGE : NORMAL_RANGE;
    const int p = app.mainPanel;
    uir::setCtrlAttr(p, PANELMAIN_FREQUENCY, uir::Attr::MinValue, model::lowestFrequencyGHz());
    uir::setCtrlAttr(p, PANELMAIN_FREQUENCY, uir::Attr::Decimals, r.decimals);
    uir::setCtrlAttr(p, PANELMAIN_FREQUENCY, uir::Attr::ReadoutLeft, r.readoutLeft);
    uir::setCtrlAttr(p, PANELMAIN_FREQUENCY, uir::Attr::ReadoutWidth, r.readoutWidth);
    uir::setCtrlAttr(p, PANELMAIN_TXTMSG_GHZ, uir::Attr::Left, r.captionLeft);
    const int visible = on ? 0 : 1;
    uir::setCtrlAttr(p, PANELMAIN_TEXTMSG_TICK4, uir::Attr::Visible, visible);
    for (int id = FIRST_COUNTED_TICK; id <= LAST_COUNTED_TICK; ++id)
        uir::setCtrlAttr(p, id, uir::Attr::Visible, visible);
    uir::setCtrlAttr(p, PANELMAIN_TEXTMSG_TICK24, uir::Attr::Visible, visible);
}

}  // namespace

// Choosing "Cust" writes its ring value 0 into FREQ_MULTIPLIER, whose range holds it
// at the minimum 0.000001: the operator then types the multiplier wanted.
int CB_UpdateMore(int panel, int control, int event, void*, int, int) {
    if (panel != app.morePanel || (event != uir::EVENT_COMMIT && event != uir::EVENT_VAL_CHANGED))
        return 0;
    int snap = 0;
    uir::getCtrlVal(app.morePanel, PANELMORE_SNAP_TO_DETENT, snap);
    app.snapToStep = snap;

    int v = 0;
    switch (control) {
        case PANELMORE_FREQ_MULTIPLIER:
            uir::setCtrlVal(app.morePanel, PANELMORE_FREQ_MULTIPLIER_RING, 0.0);
            break;
        case PANELMORE_FREQ_MULTIPLIER_RING:
            uir::setCtrlVal(app.morePanel, PANELMORE_FREQ_MULTIPLIER,
                            moreValue(PANELMORE_FREQ_MULTIPLIER_RING));
            break;
        case PANELMORE_RF_ON:
            uir::getCtrlVal(app.morePanel, control, v);
            setRfOutput(v != 0);
            break;
        case PANELMORE_ALT_OUT_ENABLE:
            uir::getCtrlVal(app.morePanel, control, v);
            altOutSwitch(v);
            break;
        case PANELMORE_TRIG_ALT_OUT:
            alternateOutput(moreFloat(PANELMORE_TRIG_ALT_OUT));
            break;
        case PANELMORE_EXTRA_RANGE:
            uir::getCtrlVal(app.morePanel, control, v);
            extraRange(v);
            break;
        default:  // VELOCITY_FACTOR, TRANSMISSION_LOSS, SNAP_TO_DETENT: figures only
            break;
    }
    UpdateMore();
    return 0;
}

// The line is driven by the instrument worker, in turn with the frequencies handed to it
// (each takes the choice as it stood when it was handed over), and shown when it is done.
bool setRfOutput(bool on) {
    // Shown with the Debug panel's expander 1 row and S3V3_5_EN switch.
    return model::setRfOutput(on, [] {
        showRfState();
        updateDebug();
    });
}

bool rfLineHigh() {
    return pinLevel(model::worker().shownState()->outputs[IOX_SUPPLIES], RF_ENABLE_PIN) != 0;
}

void showRfState() {
    const int line = rfLineHigh() ? 1 : 0;
    uir::setCtrlVal(app.morePanel, PANELMORE_RF_ON, line);
    uir::setCtrlAttr(app.morePanel, PANELMORE_RF_ON, uir::Attr::Dimmed, app.rfLineInBand ? 0 : 1);
    uir::setCtrlAttr(app.mainPanel, PANELMAIN_FREQ_BIG, uir::Attr::DigitColor,
                     line ? FREQ_BIG_RF_ON : FREQ_BIG_RF_OFF);
}

void UpdateMore() {
    if (!app.moreActive) return;
    const model::OperatorSettings& own = model::settings();
    const double f = app.altOutActive ? altOutGHz(own.altOut.mhz) : own.frequencyGHz;

    const float m = moreFloat(PANELMORE_FREQ_MULTIPLIER);
    uir::setCtrlAttr(app.morePanel, PANELMORE_FREQ_MULTIPLIER, uir::Attr::Decimals,
                     multiplierDecimals(m));
    const double derived = f * m;
    uir::setCtrlVal(app.morePanel, PANELMORE_DERIVED_FREQ, derived);

    const float periodPs = static_cast<float>(1000.0 / derived);
    uir::setCtrlVal(app.morePanel, PANELMORE_DERIVED_PERIOD, static_cast<double>(periodPs));
    uir::setCtrlAttr(
        app.morePanel, PANELMORE_DERIVED_PERIOD, uir::Attr::Decimals,
        periodPs < PERIOD_FINE_BELOW_PS ? PERIOD_FINE_DECIMALS : PERIOD_COARSE_DECIMALS);

    const double vf = moreFloat(PANELMORE_VELOCITY_FACTOR);
    const double wavelengthMm = (static_cast<double>(SPEED_OF_LIGHT) / vf * 1000.0) / (f * 1e9 * m);
    uir::setCtrlVal(app.morePanel, PANELMORE_DERIVED_WAVELENGTH, wavelengthMm);

    float a = 0.0f;
    uir::getCtrlVal(app.mainPanel, PANELMAIN_AMPLITUDE_COMPENSATED, a);
    const double lossDb = moreFloat(PANELMORE_TRANSMISSION_LOSS);
    const double rmsMv = a * RMS_PER_PP;
    const float dbm =
        static_cast<float>(10.0 * std::log10(rmsMv * rmsMv / LOAD_OHMS / UW_PER_MW) - lossDb);
    uir::setCtrlVal(app.morePanel, PANELMORE_AMPLITUDE_DBM, static_cast<double>(dbm));
    uir::setCtrlVal(app.morePanel, PANELMORE_AMPLITUDE_MVPP,
                    std::sqrt(std::pow(10.0, dbm / 10.0) * UW_PER_MW * LOAD_OHMS) / RMS_PER_PP);
}
