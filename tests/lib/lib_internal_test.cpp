// SPDX-License-Identifier: MIT
// What the public header cannot show of the exported functions: handles and panels
// across repeated usb_init, and the bring-up that runs with the instrument absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "app/exported.h"
#include "app/module_reset.h"
#include "chips/ds4520.h"
#include "include/klyxfs.h"
#include "link/ft_backend.h"
#include "link/lowlevel.h"
#include "pll/spi_comms.h"
#include "sim/ds4520.h"
#include "sim/instrument.h"
#include "tests/support/program_on_simulator.h"
#include "ui/initialize_config.h"
#include "ui/main_panel.h"
#include "ui/main_uir.h"
#include "ui/rt/clock.h"
#include "ui/rt/headless.h"
#include "ui/rt/uir.h"
#include "core/default_instrument.h"
#include "ui/state/app_state.h"

namespace {

class ExportedOnSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        uir::setClock(&clock);
        uir::headless::reset();
        testsupport::resetProgram();
        resetExported();
        usb_simulate(1);
    }
    void TearDown() override {
        resetExported();
        setFtBackend(nullptr);
        uir::headless::reset();
        uir::setClock(nullptr);
    }
    static double mainAttr(int ctrl, uir::Attr a) {
        double v = -1;
        EXPECT_EQ(uir::getCtrlAttr(app.mainPanel, ctrl, a, v), 0);
        return v;
    }
    uir::VirtualClock clock;
};

TEST_F(ExportedOnSimulator, RepeatedInitKeepsOnePanelAndOneHandle) {
    ASSERT_EQ(usb_init(), 1);
    ASSERT_EQ(usb_init(), 1);
    ASSERT_EQ(usb_init(), 1);
    EXPECT_EQ(sim::instrument().backend().openHandleCount(), 1);
    EXPECT_EQ(uir::panels(), std::vector<int>{app.mainPanel});
    // Only the main panel, never displayed, and nothing popped up.
    uir::PanelInfo info;
    ASSERT_TRUE(uir::panelInfo(app.mainPanel, info));
    EXPECT_EQ(info.constant, "PANELMAIN");
    EXPECT_FALSE(info.visible);
    EXPECT_TRUE(uir::headless::messages().empty());

    EXPECT_EQ(usb_close(), 1);
    EXPECT_EQ(sim::instrument().backend().openHandleCount(), 0);
}

TEST_F(ExportedOnSimulator, InitWithoutTheInstrumentReturnsZeroAndStillBringsUp) {
    sim::instrument().unplug();
    EXPECT_EQ(usb_init(), 0);
    EXPECT_EQ(defaultInstrument().port.ftHandle, FT_HANDLE_NONE);
    // The bring-up ran against the absent device: expanders configured (each followed
    // by its settling wait), the panel's divisor taken, the frequency replayed into the
    // displays, and the PLL's silence shown.
    const std::vector<double>& waits = clock.waits();
    EXPECT_EQ(std::count(waits.begin(), waits.end(), DS4520_CONFIG_WAIT_S), DS4520_COUNT);
    EXPECT_EQ(app.syncDivisor, 127);
    double prescalar = 0;
    ASSERT_EQ(uir::getCtrlVal(app.mainPanel, PANELMAIN_PRESCALAR, prescalar), 0);
    EXPECT_EQ(prescalar, 16.0);
    EXPECT_EQ(mainAttr(PANELMAIN_SERIAL_NUMBER, uir::Attr::TextBgColor), COLOUR_ID_SILENT);

    EXPECT_EQ(set_frequency(17.0f), 1);
    EXPECT_EQ(set_amplitude(0.5f), 1);
    EXPECT_EQ(set_divide_ratio(5), 1);
    EXPECT_EQ(usb_close(), 1);
    // Nothing reached the instrument's chips.
    EXPECT_TRUE(sim::instrument().i2cDevice<sim::Ds4520>(0xA6)->log().transactions().empty());
}

TEST_F(ExportedOnSimulator, CloseLeavesNoLoopToEnd) {
    ASSERT_EQ(usb_init(), 1);
    app.usbConnected = 1;
    EXPECT_EQ(usb_close(), 1);
    EXPECT_EQ(app.usbConnected, 0);
    // No loop runs here: the quit request ends nothing and the next usb_init works.
    EXPECT_EQ(usb_init(), 1);
    EXPECT_EQ(sim::instrument().backend().openHandleCount(), 1);
}

}  // namespace
