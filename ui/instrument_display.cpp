// SPDX-License-Identifier: MIT
#include "ui/instrument_display.h"

#include "ui/console_reports.h"
#include "ui/main_uir.h"
#include "ui/rt/uir.h"
#include "model/worker.h"
#include "ui/state/app_state.h"

namespace {

// Debug display of each potentiometer's code; 0 for one without a display.
int potDisplayOf(int index) {
    switch (index) {
        case 0:
            return PANELDEBUG_VCC_DBLX_1_HEX;
        case 1:
            return PANELDEBUG_VCC_DBLX_2_HEX;
        case 3:
            return PANELDEBUG_CLOCK_AMPLITUDE_HEX;
        default:
            return 0;
    }
}

// The console diagnostics as on the command line, the rest on the panels.
class PanelInstrumentEvents final : public ConsoleInstrumentEvents {
public:
    // Reported on the instrument worker's thread; the panels are written on theirs.
    void serialNumberFound(const std::string& serial) override {
        model::worker().toUi(
            [serial] { uir::setCtrlVal(app.mainPanel, PANELMAIN_SERIAL_NUMBER, serial); });
    }
    // Every DAC position shows its code in the same display.
    void dacCodeLoaded(int, int code) override {
        model::worker().toUi(
            [code] { uir::setCtrlVal(app.debugPanel, PANELDEBUG_DBLX_ICNTP_1_DBG, code); });
    }
    void potCodeLoaded(int index, int code) override {
        if (const int ctrl = potDisplayOf(index))
            model::worker().toUi([ctrl, code] { uir::setCtrlVal(app.debugPanel, ctrl, code); });
    }
};

}  // namespace

base::InstrumentEvents& panelInstrumentEvents() {
    static PanelInstrumentEvents events;
    return events;
}
