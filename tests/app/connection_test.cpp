// SPDX-License-Identifier: MIT
// The connection watch through the whole program on the simulated instrument:
// start without it, unplug and plug in again, failed reconnections, quitting.
#include <gtest/gtest.h>

#include "link/ft_backend.h"
#include "link/lowlevel.h"
#include "sim/output_model.h"
#include "tests/app/app_fixture.h"
#include "ui/main_uir.h"

namespace apptest {
namespace {

using Mode = sim::Hmc1035::Mode;

constexpr int kWhite = 0xFFFFFF, kYellow = 0xFFFF00, kDarkRed = 0xC00000, kGrey = 0xC0C0C0;

double lamp() { return Program::mainValue(PANELMAIN_USB_ALIVE); }
double noticeShown() { return Program::mainAttr(PANELMAIN_T_PLEASE_WAIT, uir::Attr::Visible); }
void quit() { uir::headless::chooseMenu(uir::panelMenuBar(app.mainPanel), MENUBAR_MENU1_QUIT); }

// The expander lines a bring-up leaves on expanders 1 and 4 that no frequency changes:
// the supplies and enables of the start levels, the PLL powered.
void expectBroughtUp() {
    EXPECT_EQ(Program::iox(4).pinLevels() & 0xCA, 0xCA);
    EXPECT_EQ(Program::iox(1).pin(2), 1);
    EXPECT_EQ(Program::pll().mode(), Mode::Open);
    EXPECT_TRUE(Program::pll().locked());
    EXPECT_NEAR(sim::outputModel().outputGHz, Program::mainValue(PANELMAIN_FREQUENCY), 1e-4);
}

TEST_F(Program, InstrumentPresentAtStart) {
    then([&] {
        EXPECT_EQ(lamp(), 1.0);
        EXPECT_EQ(noticeShown(), 0.0);
        EXPECT_EQ(mainText(PANELMAIN_SERIAL_NUMBER), sim::SimulatedInstrument::kSerial);
        EXPECT_EQ(serialColour(), kWhite);
        expectBroughtUp();
        tick();
        EXPECT_EQ(noticeShown(), 0.0);
        EXPECT_EQ(lamp(), 1.0);
    });
    then(quit);
    EXPECT_EQ(runProgram(), 0);
}

// Without the instrument the notice blinks at every tick and no pop-up is raised for
// it; once it is plugged in the notice goes and stays away, the lamp lights and the
// instrument is brought up from the panel.
TEST_F(Program, StartWithoutInstrumentThenPlugIn) {
    writeFile("settings.cfg",
              "KLYX_FS_ConfigData V1.1.0\nFREQUENCY 12.5\nAMPLITUDE 700\nSYNC_DIVISOR 9\n");
    sim::instrument().unplug();
    then([&] {
        EXPECT_EQ(lamp(), 0.0);
        EXPECT_EQ(serialColour(), kDarkRed);  // the restore's bring-up found no PLL
        EXPECT_EQ(mainValue(PANELMAIN_FREQUENCY), 12.5);
        std::vector<double> shown;
        for (int i = 0; i < 4; ++i) {
            tick();
            shown.push_back(noticeShown());
        }
        EXPECT_EQ(shown, (std::vector<double>{0, 1, 0, 1}));
        EXPECT_EQ(lamp(), 0.0);

        sim::instrument().plug();
        tick();
        EXPECT_EQ(lamp(), 1.0);
        EXPECT_EQ(noticeShown(), 0.0);
        EXPECT_EQ(app.usbInitPending, 0);
        expectBroughtUp();
        for (int i = 0; i < 3; ++i) tick();
        EXPECT_EQ(noticeShown(), 0.0);
    });
    then(quit);
    EXPECT_EQ(runProgram(), 0);
    EXPECT_TRUE(uir::headless::messages().empty());
}

// Unplugging: the lamp goes off and SERIAL_NUMBER turns grey within a tick, nothing
// else on the panel changes. Plugging in again re-initialises the PLL (which lost its
// registers) and the expanders, re-applies the panel, colours the serial number from
// the identity checks and greys the restored file's field at the following tick.
TEST_F(Program, UnplugAndReplugReinitialises) {
    writeFile("settings.cfg",
              "KLYX_FS_ConfigData V1.1.0\nFREQUENCY 12.5\nAMPLITUDE 700\nSYNC_DIVISOR 9\n");
    struct Case {
        bool answersInHmcMode, sdoSilent;
        int colour;
    };
    const Case cases[] = {{false, false, kWhite}, {true, false, kYellow}, {false, true, kDarkRed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour);
        SetUp();
        then([&] {
            tick();  // the restore left SETUP_LOADED undimmed; nothing changed since
            ASSERT_EQ(mainAttr(PANELMAIN_SETUP_LOADED, uir::Attr::Dimmed), 0.0);
            const int bringUpsBefore = bringUps();
            const double iox0Before = iox(0).pinLevels();

            sim::instrument().unplug();
            EXPECT_EQ(pll().mode(), Mode::Off);
            tick();
            EXPECT_EQ(lamp(), 0.0);
            EXPECT_EQ(serialColour(), kGrey);
            EXPECT_EQ(noticeShown(), 0.0);
            EXPECT_EQ(mainValue(PANELMAIN_FREQUENCY), 12.5);
            EXPECT_EQ(mainAttr(PANELMAIN_SETUP_LOADED, uir::Attr::Dimmed), 0.0);
            tick();
            EXPECT_EQ(bringUps(), bringUpsBefore);

            pll().setAnswerOpenReadsInHmcMode(c.answersInHmcMode);
            pll().setSdoSilent(c.sdoSilent);
            sim::instrument().plug();
            tick();
            EXPECT_EQ(lamp(), 1.0);
            EXPECT_EQ(bringUps(), bringUpsBefore + 1);
            expectBroughtUp();
            EXPECT_EQ(iox(0).pinLevels(), iox0Before);  // same band lines for the same frequency
            EXPECT_EQ(serialColour(), c.colour);
            // The re-applied frequency counts as a change: the same tick greys the field.
            EXPECT_EQ(mainAttr(PANELMAIN_SETUP_LOADED, uir::Attr::Dimmed), 1.0);
        });
        then(quit);
        EXPECT_EQ(runProgram(), 0);
        TearDown();
    }
}

// A reconnection that fails to open is retried at the next tick; many replugs leave
// one open handle, and quitting closes it.
TEST_F(Program, FailedReconnectionRetriedAndNoHandleLeaked) {
    auto& usb = sim::instrument().backend();
    then([&] {
        sim::instrument().unplug();
        tick();
        usb.setFailing(FtOp::Open, true);
        sim::instrument().plug();
        tick();
        EXPECT_EQ(lamp(), 0.0);
        EXPECT_EQ(app.usbConnected, 0);
        tick();
        EXPECT_EQ(lamp(), 0.0);
        usb.setFailing(FtOp::Open, false);
        tick();
        EXPECT_EQ(lamp(), 1.0);
        expectBroughtUp();

        for (int i = 0; i < 25; ++i) {
            sim::instrument().unplug();
            tick();
            sim::instrument().plug();
            tick();
        }
        EXPECT_EQ(lamp(), 1.0);
        EXPECT_EQ(usb.openHandleCount(), 1);
        expectBroughtUp();
    });
    then([] { ASSERT_EQ(uir::headless::closeWindow(app.mainPanel), 0); });
    EXPECT_EQ(runProgram(), 0);
    EXPECT_EQ(usb.openHandleCount(), 0);
}

// The simulated instrument is powered from USB: unplugged, its chips lose what the
// program set; plugged in, they start from their power-on state.
TEST_F(Program, UnpluggedInstrumentLosesItsSettings) {
    auto& inst = sim::instrument();
    then([&] {
        ASSERT_EQ(pll().mode(), Mode::Open);
        ASSERT_NE(pll().reg(3), 0u);
        const auto lines = iox(4).reg(sim::ds4520reg::IOCTL_LO);
        ASSERT_NE(lines, iox(4).eeprom(sim::ds4520reg::IOCTL_LO));
        inst.unplug();
        EXPECT_FALSE(inst.powered());
        EXPECT_EQ(pll().mode(), Mode::Off);
        EXPECT_EQ(pll().reg(3), 0u);
        // The volatile lines are gone; the chip holds its stored power-on lines.
        EXPECT_EQ(iox(4).reg(sim::ds4520reg::IOCTL_LO), iox(4).eeprom(sim::ds4520reg::IOCTL_LO));
        inst.plug();
        EXPECT_EQ(pll().mode(), Mode::Undecided);  // powered by the pull-ups, no mode yet
        EXPECT_EQ(inst.port().mode(), sim::Port::kModeReset);
    });
    then(quit);
    EXPECT_EQ(runProgram(), 0);
}

}  // namespace
}  // namespace apptest
