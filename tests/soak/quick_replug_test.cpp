// SPDX-License-Identifier: MIT
// An instrument unplugged and plugged in again between two ticks of the connection
// watch: it is listed at both ticks, but its chips lost their settings and the
// program's handle on it is gone. The next tick must bring it up again.
#include <gtest/gtest.h>

#include "link/ft_backend.h"
#include "sim/output_model.h"
#include "tests/app/app_fixture.h"
#include "ui/main_uir.h"

namespace {

using apptest::Program;

TEST_F(Program, ReplugBetweenTwoTicksIsBroughtUpAtTheNextTick) {
    then([&] {
        slideFrequency(17.0);
        const int before = bringUps();
        sim::instrument().unplug();
        sim::instrument().plug();
        EXPECT_EQ(sim::outputModel().outputGHz, 0.0);  // powered down and up: nothing set

        tick();
        EXPECT_EQ(bringUps(), before + 1);
        EXPECT_EQ(mainValue(PANELMAIN_USB_ALIVE), 1.0);
        EXPECT_EQ(pll().mode(), sim::Hmc1035::Mode::Open);
        EXPECT_NEAR(sim::outputModel().outputGHz, 17.0, 1e-4);
        EXPECT_EQ(sim::instrument().backend().openHandleCount(), 1);

        tick();  // a steady instrument is not brought up again
        EXPECT_EQ(bringUps(), before + 1);
    });
    then([] { uir::headless::chooseMenu(uir::panelMenuBar(app.mainPanel), MENUBAR_MENU1_QUIT); });
    EXPECT_EQ(runProgram(), 0);
}

}  // namespace
