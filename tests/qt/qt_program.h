// SPDX-License-Identifier: MIT
#pragma once
// The operator program started with the Qt front-end on the simulated instrument,
// on a virtual clock, through its connection stage; undone at the end of scope.
#include <QLCDNumber>
#include <gtest/gtest.h>

#include "ui/state/app_state.h"
#include "link/ft_backend.h"
#include "sim/instrument.h"
#include "sim/output_model.h"
#include "app/connection.h"
#include "tests/support/program_on_simulator.h"
#include "app/module_reset.h"
#include "app/startup.h"
#include "ui/main_uir.h"
#include "ui/qt/qt_frontend.h"
#include "base/clock.h"
#include "ui/rt/uir.h"
#include "ui/state/app_state.h"

struct QtProgramOnSimulator {
    // Call with ASSERT_NO_FATAL_FAILURE.
    void start() {
        uir::resetUserInterface();
        base::setClock(&clock);
        uir::setFrontend(&frontend);
        ASSERT_TRUE(testsupport::startOnSimulator());
        connectionStage();
    }
    ~QtProgramOnSimulator() {
        closeStage();
        uir::setFrontend(nullptr);
        uir::resetUserInterface();
        setFtBackend(nullptr);
        base::setClock(nullptr);
    }

    // The frequency is in FREQUENCY, on the hardware and on the FREQ_BIG display.
    void expectFrequencyShown(double ghz) {
        double f = 0;
        uir::getCtrlVal(app.mainPanel, PANELMAIN_FREQUENCY, f);
        EXPECT_DOUBLE_EQ(f, ghz);
        EXPECT_NEAR(sim::outputModel().outputGHz, ghz, 1e-4);
        auto* big = frontend.window(app.mainPanel)->findChild<QLCDNumber*>("FREQ_BIG");
        ASSERT_NE(big, nullptr);
        EXPECT_DOUBLE_EQ(big->value(), ghz);
    }

    base::VirtualClock clock;
    klyxqt::QtFrontend frontend;
};
