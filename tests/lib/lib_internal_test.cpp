// SPDX-License-Identifier: MIT
// What the public header cannot show of the exported functions: handles across
// repeated usb_init, the bring-up that runs with the instrument absent, and the
// bring-up's wire compared with the operator program's own at its panel defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/exported.h"
#include "app/module_reset.h"
#include "chips/ds4520.h"
#include "core/default_settings.h"
#include "include/klyxfs.h"
#include "link/ft_backend.h"
#include "link/lowlevel.h"
#include "model/settings.h"
#include "model/snapshot.h"
#include "model/worker.h"
#include "pll/spi_comms.h"
#include "sim/ds4520.h"
#include "sim/instrument.h"
#include "sim/vcd.h"
#include "tests/support/program_on_simulator.h"
#include "ui/frequency_display.h"
#include "ui/main_uir.h"
#include "base/clock.h"
#include "ui/rt/headless.h"
#include "ui/rt/uir.h"
#include "core/default_instrument.h"
#include "ui/state/app_state.h"

namespace {

class ExportedOnSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        base::setClock(&clock);
        uir::headless::reset();
        testsupport::resetProgram();
        resetExported();
        usb_simulate(1);
    }
    void TearDown() override {
        resetExported();
        setFtBackend(nullptr);
        uir::headless::reset();
        base::setClock(nullptr);
    }
    static double mainAttr(int ctrl, uir::Attr a) {
        double v = -1;
        EXPECT_EQ(uir::getCtrlAttr(app.mainPanel, ctrl, a, v), 0);
        return v;
    }
    base::VirtualClock clock;
};

TEST_F(ExportedOnSimulator, RepeatedInitKeepsOneHandleAndLoadsNoPanel) {
    ASSERT_EQ(usb_init(), 1);
    ASSERT_EQ(usb_init(), 1);
    ASSERT_EQ(usb_init(), 1);
    EXPECT_EQ(sim::instrument().backend().openHandleCount(), 1);
    EXPECT_TRUE(uir::panels().empty());
    EXPECT_TRUE(uir::headless::messages().empty());

    EXPECT_EQ(usb_close(), 1);
    EXPECT_EQ(sim::instrument().backend().openHandleCount(), 0);
    // No event loop runs here: the next usb_init works.
    EXPECT_EQ(usb_init(), 1);
    EXPECT_EQ(sim::instrument().backend().openHandleCount(), 1);
}

TEST_F(ExportedOnSimulator, InitWithoutTheInstrumentReturnsZeroAndStillBringsUp) {
    sim::instrument().unplug();
    EXPECT_EQ(usb_init(), 0);
    EXPECT_EQ(defaultInstrument().port.ftHandle, FT_HANDLE_NONE);
    // The bring-up ran against the absent device: expanders configured, each
    // followed by its settling wait.
    const std::vector<double>& waits = clock.waits();
    EXPECT_EQ(std::count(waits.begin(), waits.end(), DS4520_CONFIG_WAIT_S), DS4520_COUNT);

    EXPECT_EQ(set_frequency(17.0f), 1);
    EXPECT_EQ(set_amplitude(0.5f), 1);
    EXPECT_EQ(set_divide_ratio(5), 1);
    EXPECT_EQ(usb_close(), 1);
    // Nothing reached the instrument's chips.
    EXPECT_TRUE(sim::instrument().i2cDevice<sim::Ds4520>(0xA6)->log().transactions().empty());
}

// The library is a client of the instrument model: what it sets is what any other
// client of the model reads, and its divider load leaves the operator's divisor alone.
TEST_F(ExportedOnSimulator, WhatTheLibrarySetsIsTheModelsSettingAndState) {
    ASSERT_EQ(usb_init(), 1);
    ASSERT_EQ(set_frequency(11.4f), 1);
    ASSERT_EQ(set_amplitude(0.5f), 1);
    ASSERT_EQ(set_divide_ratio(50), 1);

    EXPECT_EQ(static_cast<float>(model::settings().frequencyGHz), 11.4f);
    EXPECT_EQ(model::settings().amplitudeMv, 500.0f);
    EXPECT_EQ(model::settings().syncDivisor, DEFAULT_SYNC_DIVISOR);
    const model::SnapshotPtr state = model::worker().shownState();
    ASSERT_TRUE(state->applied.frequencyGHz);
    EXPECT_EQ(model::frequencyHz(*state->applied.frequencyGHz), 11.4e9);
    EXPECT_EQ(state->applied.amplitudeMv, 500.0f);
    EXPECT_EQ(state->syncDivisor(), 50);
    // The divider as the chip received it.
    EXPECT_EQ(sim::instrument().i2cDevice<sim::Ds4520>(0xA6)->pinLevels() & 0xFFu, 50u);

    // A frequency loads the held divisor again, rounded for its band.
    ASSERT_EQ(set_frequency(24.0f), 1);
    EXPECT_EQ(model::worker().shownState()->syncDivisor(), DEFAULT_SYNC_DIVISOR);
}

// What a run put on the port from power-on, and what it printed.
struct WireRun {
    std::string vcd, console;
};

// The operator program's bring-up (the panels loaded, the main panel's callback
// replaying its controls) and then a frequency, against usb_init and set_frequency:
// the same pins at the same moments, the same console lines. The panel starts at
// the library's defaults.
TEST_F(ExportedOnSimulator, BringUpPutsOnTheWireWhatTheProgramDoesAtItsPanelDefaults) {
    constexpr float kFrequencyGHz = 17.0f;
    auto program = [&] {
        WireRun r;
        EXPECT_TRUE(testsupport::startOnSimulator());
        double ghz = 0.0;
        float mv = 0.0f;
        int divisor = 0;
        uir::getCtrlVal(app.mainPanel, PANELMAIN_FREQUENCY, ghz);
        uir::getCtrlVal(app.mainPanel, PANELMAIN_AMPLITUDE_RAW, mv);
        uir::getCtrlVal(app.mainPanel, PANELMAIN_SYNC_DIVISOR, divisor);
        EXPECT_EQ(static_cast<float>(ghz), DEFAULT_FREQUENCY_GHZ);
        EXPECT_EQ(mv, DEFAULT_AMPLITUDE_MV);
        EXPECT_EQ(divisor, DEFAULT_SYNC_DIVISOR);
        sim::instrument().port().startTrace();
        testing::internal::CaptureStdout();
        EXPECT_TRUE(testsupport::openAndBringUp());
        setFrequency(kFrequencyGHz);
        r.console = testing::internal::GetCapturedStdout();
        r.vcd = sim::toVcd(sim::instrument().port().trace());
        closeUsb(defaultInstrument().port);
        return r;
    };
    auto library = [&] {
        WireRun r;
        uir::headless::reset();
        testsupport::resetProgram();
        resetExported();
        usb_simulate(1);
        sim::instrument().port().startTrace();
        testing::internal::CaptureStdout();
        EXPECT_EQ(usb_init(), 1);
        set_frequency(kFrequencyGHz);
        r.console = testing::internal::GetCapturedStdout();
        r.vcd = sim::toVcd(sim::instrument().port().trace());
        usb_close();
        EXPECT_TRUE(uir::panels().empty());
        return r;
    };
    const WireRun expected = program();
    const WireRun got = library();
    EXPECT_GT(sim::instrument().i2c().log().size(), 0u);
    EXPECT_EQ(got.console, expected.console);
    EXPECT_TRUE(got.vcd == expected.vcd)
        << "trace of " << got.vcd.size() << " bytes against " << expected.vcd.size();
}

}  // namespace
