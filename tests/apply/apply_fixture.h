// SPDX-License-Identifier: MIT
#pragma once
// The drivers' fixture on the simulated instrument, with the main, Debug and More
// panels loaded and listening to the instrument events, the PLL in open mode as a
// connection leaves it, and the expanders configured but not yet given their start
// levels.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/settings.h"
#include "chips/ds4520.h"
#include "link/lowlevel.h"
#include "pll/pll_modes.h"
#include "pll/spi_comms.h"
#include "sim/ds4520.h"
#include "sim/hmc1035.h"
#include "sim/instrument.h"
#include "sim/mcp4561.h"
#include "sim/mcp4728.h"
#include "tests/support/main_panel_values.h"
#include "tests/support/program_on_simulator.h"
#include "tests/chips/chip_fixture.h"
#include "ui/frequency_display.h"
#include "ui/instrument_display.h"
#include "ui/main_uir.h"
#include "base/clock.h"
#include "ui/rt/headless.h"
#include "ui/rt/uir.h"
#include "core/default_instrument.h"
#include "ui/state/app_state.h"

namespace applytest {

// A virtual clock that also tells the test about each wait as it happens, so a wait
// can be placed among the bus transfers around it.
class ProbeClock final : public base::Clock {
public:
    double now() const override { return t_; }
    void wait(double seconds) override {
        if (seconds > 0) t_ += seconds;
        if (onWait) onWait(seconds);
    }
    std::function<void(double)> onWait;

private:
    double t_ = 0.0;
};

class OnInstrument : public chiptest::OnInstrument, public testsupport::MainPanelValues {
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

        init_open_mode(defaultInstrument());
        ASSERT_EQ(pll().mode(), sim::Hmc1035::Mode::Open);
        defaultInstrument().ds4520.ioxCacheEnable = 1;
        for (std::uint8_t i = 0; i < DS4520_COUNT; ++i) DS4520_init(defaultInstrument(), i);
        model::settings().syncDivisor = 127;
        clearLogs();
    }

    void TearDown() override {
        uir::resetUserInterface();
        chiptest::OnInstrument::TearDown();
    }

    void clearLogs() {
        clearAll();
        pll().clearEvents();
        waits.clear();
    }

    // Values the expander took into one register, in order.
    static std::vector<int> regWrites(int i, std::uint8_t reg) {
        std::vector<int> out;
        for (const auto& t : iox(i).log().transactions()) {
            const auto& b = t.written();
            if (b.size() == 2 && b[0] == reg) out.push_back(b[1]);
        }
        return out;
    }
    static std::vector<int> byteWrites(int i) { return regWrites(i, sim::ds4520reg::IOCTL_LO); }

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

    ProbeClock probe;
    std::vector<double> waits;
};

}  // namespace applytest
