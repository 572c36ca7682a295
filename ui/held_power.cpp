// SPDX-License-Identifier: MIT
#include "ui/held_power.h"

#include <algorithm>

#include "chips/mcp4561.h"
#include "core/amplitude.h"
#include "core/output_power.h"
#include "ui/instrument_jobs.h"
#include "ui/main_uir.h"
#include "ui/rt/uir.h"
#include "ui/rt/worker.h"
#include "core/default_instrument.h"
#include "model/snapshot.h"
#include "ui/state/app_state.h"

namespace {
HeldPower held;
}  // namespace

const HeldPower& heldPower() { return held; }

void holdPower(double dbm) { held = HeldPower{true, dbm, false}; }

void releaseHeldPower() { held = HeldPower{}; }

void followHeldPower(float ghz) {
    if (!held.active) return;
    const int p = app.mainPanel;
    double lowest = 0.0;
    double highest = 0.0;
    uir::getCtrlAttr(p, PANELMAIN_AMPLITUDE_RAW, uir::Attr::MinValue, lowest);
    uir::getCtrlAttr(p, PANELMAIN_AMPLITUDE_RAW, uir::Attr::MaxValue, highest);
    const float wanted = amplitudeForPower(held.dbm, ghz);
    held.unreachable =
        !(wanted >= static_cast<float>(lowest) && wanted <= static_cast<float>(highest));
    float before = 0.0f;
    uir::getCtrlVal(p, PANELMAIN_AMPLITUDE_RAW, before);
    uir::setCtrlVal(p, PANELMAIN_AMPLITUDE_RAW,
                    std::clamp(static_cast<double>(wanted), lowest, highest));
    float mv = 0.0f;
    uir::getCtrlVal(p, PANELMAIN_AMPLITUDE_RAW, mv);
    if (mv == before) return;
    if (app.debugActive)
        uir::setCtrlVal(app.debugPanel, PANELDEBUG_CLOCK_AMPLITUDE, static_cast<double>(mv));
    const float volts = ControlVoltageToOutputAmplitude(mv, AMPLITUDE_TO_VOLTAGE);
    setAmplitudeOnInstrument(mv, volts);
}

void setAmplitudeOnInstrument(float mv, float volts) {
    uir::worker().run(
        [mv, volts] {
            pot_write(defaultInstrument(), AMPLITUDE_POT, volts);
            model::appliedRecord().amplitudeMv = mv;
        },
        {}, kAmplitudeJob);
}
