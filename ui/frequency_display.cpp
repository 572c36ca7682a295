// SPDX-License-Identifier: MIT
#include "ui/frequency_display.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "core/apply_frequency.h"
#include "core/band_table.h"
#include "core/sync_divisor.h"
#include "link/lowlevel.h"
#include "model/settings.h"
#include "ui/debug_display.h"
#include "ui/main_panel.h"
#include "model/instrument_jobs.h"
#include "ui/main_uir.h"
#include "ui/more_panel.h"
#include "ui/rt/uir.h"
#include "model/worker.h"
#include "ui/state/app_state.h"
#include "ui/status_line.h"
#include "core/default_instrument.h"

namespace {

struct DoublerDisplays {
    int icntp, thrp, thrn;
};
constexpr DoublerDisplays kDoublerDisplays[2] = {
    {PANELDEBUG_DBLX_ICNTP_1, PANELDEBUG_DBLX_THRP_1, PANELDEBUG_DBLX_THRN_1},
    {PANELDEBUG_DBLX_ICNTP_2, PANELDEBUG_DBLX_THRP_2, PANELDEBUG_DBLX_THRN_2},
};

void setDebug(int ctrl, double v) { uir::setCtrlVal(app.debugPanel, ctrl, v); }

void showDoubler(int n, const std::optional<DoublerBias>& bias) {
    if (!bias) return;
    const DoublerDisplays& d = kDoublerDisplays[n - 1];
    setDebug(d.icntp, bias->ICNTP);
    setDebug(d.thrp, bias->THRP);
    setDebug(d.thrn, bias->THRN);
}

// The Debug panel's band, lines, doublers and subdivider echoes.
void showOnDebug(const AppliedFrequency& a) {
    const BandPlan& p = a.plan;
    setDebug(PANELDEBUG_BASE_FREQ, p.baseFreq);
    char band[64];
    std::snprintf(band, sizeof band, "%d %f-%f", bandInt(p.row, BandCol::bandNumber),
                  static_cast<double>(BandTable[p.row][BandCol::freqLow]),
                  static_cast<double>(BandTable[p.row][BandCol::freqHigh]));
    uir::setCtrlVal(app.debugPanel, PANELDEBUG_BAND, band);
    setDebug(PANELDEBUG_FPLXVC0, p.FPLXVC0);
    setDebug(PANELDEBUG_FPLXVC1, p.FPLXVC1);

    const int d1 = a.doubler1 ? 1 : 0;
    const int d2 = a.doubler2 ? 1 : 0;
    setDebug(PANELDEBUG_DOUBLER_LED_1, d1);
    setDebug(PANELDEBUG_DOUBLER_LED_2, d2);
    setDebug(PANELDEBUG_ADJUSTMENT_NOTICE_LED, (d1 && d2) ? 1 : 0);
    uir::setCtrlAttr(app.debugPanel, PANELDEBUG_SUBDIVISOR_SDVX, uir::Attr::TextBgColor,
                     a.subdividerRatio ? SDVX_BG_USED : SDVX_BG_UNUSED);
    showDoubler(1, a.doubler1);
    showDoubler(2, a.doubler2);
    if (a.subdividerRatio) setDebug(PANELDEBUG_SUBDIVISOR_SDVX, *a.subdividerRatio);
}

void showSyncDivisor(int divisor, bool rounded) {
    uir::setCtrlVal(app.mainPanel, PANELMAIN_SYNC_DIVISOR, divisor);
    uir::setCtrlAttr(app.mainPanel, PANELMAIN_SYNC_DIVISOR, uir::Attr::TextBgColor,
                     rounded ? SYNC_BG_ROUNDED : SYNC_BG_AS_ENTERED);
}

}  // namespace

float readFrequency() { return static_cast<float>(model::settings().frequencyGHz); }

void setFrequency(double f) { setFrequencyThen(f, {}); }

model::FrequencyDone showingApplied(std::function<void()> then) {
    return [then = std::move(then)](const std::optional<AppliedFrequency>& a) {
        if (a) showAppliedFrequency(*a);
        if (then) then();
    };
}

void setFrequencyThen(double f, std::function<void()> then) {
    model::setFrequency(f, showingApplied(std::move(then)));
}

void showAppliedFrequency(const AppliedFrequency& a) {
    app.prescalar = a.plan.prescalar;
    app.syncGranularity = a.plan.syncGranularity;
    app.rfLineInBand = a.rfLineInBand ? 1 : 0;
    noteFrequencyApplied();

    if (app.debugActive) showOnDebug(a);
    if (app.moreActive)
        uir::setCtrlVal(app.morePanel, PANELMORE_DOUBLER_USED, (a.doubler1 || a.doubler2) ? 1 : 0);
    // The Debug entry is cleared even while the panel is closed, so that it opens
    // showing that no subdivider is in the path.
    if (!a.subdividerRatio) setDebug(PANELDEBUG_SUBDIVISOR_SDVX, 0);

    showSyncDivisor(a.syncDivisor, a.syncRounded);
    showRfState();
    UpdateTrigFreq();
    updateDebug();
}

void UpdateTrigFreq() {
    int n = 0;
    uir::getCtrlVal(app.mainPanel, PANELMAIN_SYNC_DIVISOR, n);
    const double F = model::settings().frequencyGHz;
    const double net = static_cast<double>(app.prescalar) * n;
    uir::setCtrlVal(app.mainPanel, PANELMAIN_PRESCALAR, static_cast<double>(app.prescalar));
    uir::setCtrlVal(app.mainPanel, PANELMAIN_NET_DIVISOR, net);
    // Before the first band is applied there is no prescalar to divide by.
    if (net != 0.0) uir::setCtrlVal(app.mainPanel, PANELMAIN_TRIG_FREQ, F / net);
}

namespace {

void syncDivisorEntry() {
    int n = 0;
    uir::getCtrlVal(app.mainPanel, PANELMAIN_SYNC_DIVISOR, n);
    // Rounded as every frequency application rounds it, so that re-applying the
    // frequency (a panel opening, a restart) loads and shows the same divisor.
    // Without the instrument nothing changes; the next frequency application puts
    // the last loaded divisor back into the control.
    // The band is the one entered last (on the instrument or on its way there), and
    // the divisor is the operator's from here on, so that a frequency entered next
    // loads it whether or not this one is on the instrument yet.
    model::setSyncDivisor(n, app.usbConnected != 0, [](SyncDivisorLoad load) {
        showSyncDivisor(load.divisor, load.rounded);
        UpdateTrigFreq();
        app.setupModified |= SETUP_CHANGED;
    });
}

}  // namespace

bool clientSyncDivisor(int n) {
    if (!clientMayEnter(PANELMAIN_SYNC_DIVISOR)) return false;
    uir::setCtrlVal(app.mainPanel, PANELMAIN_SYNC_DIVISOR, n);
    syncDivisorEntry();
    return true;
}

int CB_SDVX_DIVISOR(int panel, int control, int event, void*, int, int) {
    if (event != uir::EVENT_COMMIT && event != uir::EVENT_VAL_CHANGED) return 0;
    if (panel == app.mainPanel && control == PANELMAIN_SYNC_DIVISOR) {
        // The entry is taken at its value change. The commit that follows finds the
        // divisor as loaded, perhaps rounded up, which is not what the operator typed.
        if (event != uir::EVENT_VAL_CHANGED) return 0;
        syncDivisorEntry();
    } else if (panel == app.debugPanel && control == PANELDEBUG_SUBDIVISOR_SDVX) {
        int n = 0;
        uir::getCtrlVal(panel, control, n);
        model::worker().run(
            [n] {
                if (usb_aliveQ(defaultInstrument().port)) setSubdivisorSDVX(defaultInstrument(), n);
            },
            {}, kSubdivisorJob);
    }
    return 0;
}
