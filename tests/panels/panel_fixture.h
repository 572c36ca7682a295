// SPDX-License-Identifier: MIT
#pragma once
// The operator program started headless on the simulated instrument: run-time,
// callbacks and the four panels as at start-up, the instrument opened and brought
// up from the main panel, time on a virtual clock. Tests then work the panels
// with the operator driver and read what the chips hold.
#include <gtest/gtest.h>

#include <cstdint>

#include "ui/state/app_state.h"
#include "app/module_reset.h"
#include "app/startup.h"
#include "chips/ds4520.h"
#include "link/ft_backend.h"
#include "link/lowlevel.h"
#include "pll/pll_modes.h"
#include "pll/spi_comms.h"
#include "sim/ds4520.h"
#include "sim/hmc1035.h"
#include "sim/instrument.h"
#include "sim/mcp4561.h"
#include "sim/mcp4728.h"
#include "sim/output_model.h"
#include "tests/support/main_panel_values.h"
#include "tests/support/program_on_simulator.h"
#include "tests/support/sim_parts.h"
#include "ui/main_panel.h"
#include "ui/main_uir.h"
#include "base/clock.h"
#include "ui/rt/headless.h"
#include "ui/rt/uir.h"
#include "core/default_instrument.h"
#include "ui/state/app_state.h"

namespace paneltest {

class PanelsOnInstrument : public ::testing::Test,
                           public testsupport::SimParts,
                           public testsupport::MainPanelValues {
protected:
    void SetUp() override {
        base::setClock(&clock);
        uir::headless::reset();
        ASSERT_TRUE(testsupport::startOnSimulator());
        ASSERT_TRUE(testsupport::openAndBringUp());
        ASSERT_TRUE(pll().locked());
        clearLogs();
    }
    void TearDown() override {
        setFtBackend(nullptr);
        uir::headless::reset();
        base::setClock(nullptr);
    }

    void clearLogs() {
        for (int i = 0; i < DS4520_COUNT; ++i) iox(i).clearLog();
        for (int p : {0, 1, 3}) pot(p).clearLog();
        pll().clearEvents();
        clock.clearWaits();
    }

public:
    // DAC position p is chip p / 4, channel p % 4.
    static double dacVolts(int position) { return dac(position / 4).volts(position % 4); }
    // The byte expanders 2 and 3 put out on pins 0..7.
    static int ioxByte(int i) { return iox(i).pinLevels() & 0xFF; }

    static double moreValue(int ctrl) {
        double v = 0;
        EXPECT_EQ(uir::getCtrlVal(app.morePanel, ctrl, v), 0);
        return v;
    }
    static double attr(int panel, int ctrl, uir::Attr a) {
        double v = 0;
        EXPECT_EQ(uir::getCtrlAttr(panel, ctrl, a, v), 0);
        return v;
    }
    static bool shown(int panel) {
        uir::PanelInfo info;
        return uir::panelInfo(panel, info) && info.visible;
    }

    // The operator moves the FREQUENCY slide to f and lets go.
    static void slideFrequency(double f) {
        ASSERT_EQ(uir::headless::drag(app.mainPanel, PANELMAIN_FREQUENCY, f), 0);
        ASSERT_EQ(uir::headless::release(app.mainPanel, PANELMAIN_FREQUENCY), 0);
    }
    static void openMore() {
        uir::setActivePanel(app.mainPanel);
        ASSERT_EQ(uir::headless::pressKey(uir::Key::F5), 1);
    }

protected:
    base::VirtualClock clock;
};

}  // namespace paneltest
