// SPDX-License-Identifier: MIT
#include "ui/initialize_config.h"

#include <memory>

#include "core/bring_up.h"
#include "pll/spi_comms.h"
#include "ui/frequency_display.h"
#include "ui/main_panel.h"
#include "ui/main_uir.h"
#include "ui/rt/uir.h"
#include "model/settings.h"
#include "model/worker.h"
#include "core/default_instrument.h"
#include "ui/state/app_state.h"

int InitializeConfig() {
    const bool rfOn = model::settings().rfOn;
    // rfOn is read here and captured by value, so the worker's job never reads the settings
    // itself.
    model::worker().run([rfOn] { ConfigureHardware(defaultInstrument(), rfOn); });
    // The main panel's entries apply the plan, amplitude and every display.
    replayOperatorSettings();
    // The ID is shared by the read job and its completion callback, and each lambda holds it, so
    // it outlives both.
    auto id = std::make_shared<int>(0);
    model::worker().run([id] { *id = pll_read(defaultInstrument(), HMC1035_REG_ID); },
                        [id] {
                            // The colour stays silent unless the read returned HMC1035_CHIP_ID.
                            // The HMC variant is chosen only when app.pllIdHmcMode also holds that
                            // ID.
                            int colour = COLOUR_ID_SILENT;
                            if (*id == HMC1035_CHIP_ID)
                                colour = app.pllIdHmcMode == HMC1035_CHIP_ID
                                             ? COLOUR_ID_ANSWERED_HMC
                                             : COLOUR_ID_ANSWERED;
                            uir::setCtrlAttr(app.mainPanel, PANELMAIN_SERIAL_NUMBER,
                                             uir::Attr::TextBgColor, colour);
                        });
    return 0;
}
