// SPDX-License-Identifier: MIT
// Unplugging the instrument in the middle of a write and of a read, and the
// connection watch picking it up again once it is plugged back in, all through
// libftdi1 on the emulated chip.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>
#include <string>

#include "app/connection.h"
#include "link/lowlevel.h"
#include "model/settings.h"
#include "pll/spi_comms.h"
#include "sim/hmc1035.h"
#include "sim/output_model.h"
#include "tests/support/main_panel_values.h"
#include "tests/usbemu/emu_fixture.h"
#include "ui/frequency_display.h"
#include "ui/main_uir.h"
#include "ui/rt/uir.h"
#include "ui/state/app_state.h"
#include "usbemu/standin.h"
#include "core/default_instrument.h"

namespace emutest {
namespace {

using usbemu::Transfer;

constexpr double kGHzTolerance = 1e-4;
constexpr float kStartGHz = 17.0f;
// A frequency change writes its PLL words, then every SCL and SDA edge of its I2C
// steps is a bit-mode request; the 50th falls among them.
constexpr int kControlAmongI2cSteps = 50;

struct Case {
    const char* name;
    Transfer kind;
    int n;  // the nth transfer of that kind from the start of the operation
    std::function<void()> operation;
    // The operator's frequency, which the watch brings the instrument back to: a
    // frequency change is the operator's from the moment it is made.
    float backAtGHz = kStartGHz;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

void tick() { CBTimer(app.mainPanel, PANELMAIN_TIMER, uir::EVENT_TIMER_TICK, nullptr, 0, 0); }

class UnplugMidTransfer : public OnEmulatedUsb,
                          public testsupport::MainPanelValues,
                          public ::testing::WithParamInterface<Case> {};

TEST_P(UnplugMidTransfer, TheOperationRunsOutAndTheWatchBringsTheInstrumentBack) {
    const Case& c = GetParam();
    const auto first = plugInstrument();
    model::settings().frequencyGHz = kStartGHz;
    connectionStage();
    ASSERT_EQ(mainValue(PANELMAIN_USB_ALIVE), 1.0);
    ASSERT_NEAR(sim::outputModel().outputGHz, kStartGHz, kGHzTolerance);

    usbemu::bus().unplugAt(sim::SimulatedInstrument::kSerial, c.kind, c.n);
    c.operation();  // the calls after the unplug fail and the operation runs to its end
    EXPECT_FALSE(first->attached());
    EXPECT_FALSE(sim::instrument().powered());

    tick();
    EXPECT_EQ(mainValue(PANELMAIN_USB_ALIVE), 0.0);
    double background = 0;
    uir::getCtrlAttr(app.mainPanel, PANELMAIN_SERIAL_NUMBER, uir::Attr::TextBgColor, background);
    EXPECT_EQ(static_cast<int>(background), COLOUR_USB_GONE);

    const auto second = plugInstrument();
    EXPECT_NE(second->address(), first->address());
    tick();
    EXPECT_EQ(mainValue(PANELMAIN_USB_ALIVE), 1.0);
    EXPECT_NE(second->claimedBy(), nullptr);
    const sim::Hmc1035& pll = *sim::instrument().pinDevice<sim::Hmc1035>();
    EXPECT_EQ(pll.mode(), sim::Hmc1035::Mode::Open);
    EXPECT_TRUE(pll.locked());
    EXPECT_NEAR(sim::outputModel().outputGHz, c.backAtGHz, kGHzTolerance);

    closeStage();
    EXPECT_EQ(usbemu::references().handles, 0);
}

INSTANTIATE_TEST_SUITE_P(
    WriteAndRead, UnplugMidTransfer,
    ::testing::Values(
        Case{"write of a PLL word", Transfer::BulkOut, 1,
             [] { pll_write(defaultInstrument(), HMC1035_REG_FRACTION, 0x123456); }},
        Case{"I2C step of a frequency change", Transfer::Control, kControlAmongI2cSteps,
             [] { setFrequency(9.0f); }, 9.0f},
        Case{"read-back of a PLL read", Transfer::BulkIn, 1,
             [] { EXPECT_NE(pll_read(defaultInstrument(), HMC1035_REG_ID), HMC1035_CHIP_ID); }},
        Case{"write of a PLL read's clocks", Transfer::BulkOut, 1,
             [] { EXPECT_NE(pll_read(defaultInstrument(), HMC1035_REG_ID), HMC1035_CHIP_ID); }}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name;
        for (const char* p = info.param.name; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        return name;
    });

}  // namespace
}  // namespace emutest
