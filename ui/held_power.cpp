// SPDX-License-Identifier: MIT
#include "ui/held_power.h"

#include <optional>

#include "ui/main_panel.h"
#include "ui/main_uir.h"
#include "ui/rt/uir.h"
#include "model/settings.h"
#include "ui/state/app_state.h"

// The slide's current minimum and maximum are read on every call and handed to the model, so a
// held power becomes a setting inside AMPLITUDE_RAW's range.
void followHeldPower(float ghz) {
    const int p = app.mainPanel;
    double lowest = 0.0;
    double highest = 0.0;
    uir::getCtrlAttr(p, PANELMAIN_AMPLITUDE_RAW, uir::Attr::MinValue, lowest);
    uir::getCtrlAttr(p, PANELMAIN_AMPLITUDE_RAW, uir::Attr::MaxValue, highest);
    const std::optional<float> wanted =
        model::heldPowerSetting(ghz, static_cast<float>(lowest), static_cast<float>(highest));
    // An empty result means no power is held, and nothing is touched.
    if (!wanted) return;
    const auto mv = static_cast<float>(limitedByControl(PANELMAIN_AMPLITUDE_RAW, *wanted));
    // A setting equal to the model's is not sent again, so the potentiometer and displays see no
    // repeated write.
    if (mv == model::settings().amplitudeMv) return;
    uir::setCtrlVal(p, PANELMAIN_AMPLITUDE_RAW, static_cast<double>(mv));
    if (app.debugActive)
        uir::setCtrlVal(app.debugPanel, PANELDEBUG_CLOCK_AMPLITUDE, static_cast<double>(mv));
    model::setAmplitude(mv, true);
}
