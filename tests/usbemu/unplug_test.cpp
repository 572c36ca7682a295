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
#include "pll/spi_comms.h"
#include "sim/hmc1035.h"
#include "sim/output_model.h"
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
// A PLL read begins with the 68-byte word that selects the register, one bit-mode
// request per byte; the 100th request falls among its 32 read clocks.
constexpr int kControlAmongReadClocks = 100;
// setFrequency writes three PLL words, then its I2C steps write a byte each.
constexpr int kWriteAmongI2cSteps = 50;

struct Case {
    const char* name;
    Transfer kind;
    int n;  // the nth transfer of that kind from the start of the operation
    std::function<void()> operation;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

double mainValue(int ctrl) {
    double v = -1;
    uir::getCtrlVal(app.mainPanel, ctrl, v);
    return v;
}

void tick() { CBTimer(app.mainPanel, PANELMAIN_TIMER, uir::EVENT_TIMER_TICK, nullptr, 0, 0); }

class UnplugMidTransfer : public OnEmulatedUsb, public ::testing::WithParamInterface<Case> {};

TEST_P(UnplugMidTransfer, TheOperationRunsOutAndTheWatchBringsTheInstrumentBack) {
    const Case& c = GetParam();
    const auto first = plugInstrument();
    uir::setCtrlVal(app.mainPanel, PANELMAIN_FREQUENCY, static_cast<double>(kStartGHz));
    connectionStage();
    ASSERT_EQ(mainValue(PANELMAIN_USB_ALIVE), 1.0);
    ASSERT_NEAR(sim::outputModel().outputGHz, kStartGHz, kGHzTolerance);

    usbemu::bus().unplugAt(sim::Instrument::kSerial, c.kind, c.n);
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
    EXPECT_NEAR(sim::outputModel().outputGHz, kStartGHz, kGHzTolerance);

    closeStage();
    EXPECT_EQ(usbemu::references().handles, 0);
}

INSTANTIATE_TEST_SUITE_P(
    WriteAndRead, UnplugMidTransfer,
    ::testing::Values(
        Case{"second packet of a PLL word", Transfer::BulkOut, 2,
             [] { pll_write(defaultInstrument(), HMC1035_REG_FRACTION, 0x123456); }},
        Case{"I2C step of a frequency change", Transfer::BulkOut, kWriteAmongI2cSteps,
             [] { setFrequency(9.0f); }},
        Case{"read-back drain of a PLL read", Transfer::BulkIn, 1,
             [] { pll_read(defaultInstrument(), HMC1035_REG_ID); }},
        Case{"request among a PLL read's clocks", Transfer::Control, kControlAmongReadClocks,
             [] { EXPECT_NE(pll_read(defaultInstrument(), HMC1035_REG_ID), HMC1035_CHIP_ID); }}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name;
        for (const char* p = info.param.name; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        return name;
    });

}  // namespace
}  // namespace emutest
