// SPDX-License-Identifier: MIT
#pragma once
// The model's fixture with the main, Debug and More panels loaded and listening to
// the instrument events before the instrument is brought to open mode.
#include <gtest/gtest.h>

#include <string>

#include "link/lowlevel.h"
#include "pll/spi_comms.h"
#include "sim/instrument.h"
#include "sim/mcp4561.h"
#include "sim/mcp4728.h"
#include "tests/support/main_panel_values.h"
#include "tests/support/program_on_simulator.h"
#include "tests/apply/model_fixture.h"
#include "ui/frequency_display.h"
#include "ui/instrument_display.h"
#include "ui/main_uir.h"
#include "ui/rt/headless.h"
#include "ui/rt/uir.h"
#include "ui/state/app_state.h"

namespace applytest {

class OnInstrument : public OnModel, public testsupport::MainPanelValues {
protected:
    void SetUp() override {
        testsupport::resetProgram();
        chiptest::OnInstrument::SetUp();
        if (HasFatalFailure()) return;
        uir::resetUserInterface();
        ASSERT_EQ(uir::initUserInterface(), 0);
        const std::string uirFile = uir::findResource("main.uir");
        app.debugPanel = uir::loadPanel(uirFile, PANELDEBUG);
        ASSERT_GT(app.debugPanel, 0);
        base::setInstrumentEvents(&panelInstrumentEvents());
        // The probe takes over from here; only the Debug panel's timer sits on the other.
        base::setClock(&probe);
        uir::registerCallback("CB_SDVX_DIVISOR", CB_SDVX_DIVISOR);
        app.mainPanel = uir::loadPanel(uirFile, PANELMAIN);
        app.morePanel = uir::loadPanel(uirFile, PANELMORE);
        ASSERT_GT(app.mainPanel, 0);
        ASSERT_GT(app.morePanel, 0);
        uir::displayPanel(app.mainPanel);

        bringToOpenMode();
    }

    void TearDown() override {
        uir::resetUserInterface();
        chiptest::OnInstrument::TearDown();
    }

    static double debugValue(int ctrl) { return value(app.debugPanel, ctrl); }
    static double value(int panel, int ctrl) {
        double v = -1;
        uir::getCtrlVal(panel, ctrl, v);
        return v;
    }
    static std::string text(int panel, int ctrl) {
        std::string s;
        uir::getCtrlVal(panel, ctrl, s);
        return s;
    }
    static int bgColour(int panel, int ctrl) {
        double c = -1;
        uir::getCtrlAttr(panel, ctrl, uir::Attr::TextBgColor, c);
        return static_cast<int>(c);
    }
};

}  // namespace applytest
