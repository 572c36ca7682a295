#pragma once
// The simulated instrument behind a call recorder, on a virtual clock; the link
// state, the application state and the instrument start afresh for each test.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/state/app_state.h"
#include "link/lowlevel.h"
#include "link/recorder.h"
#include "sim/instrument.h"
#include "ui/main_uir.h"
#include "ui/rt/clock.h"
#include "ui/rt/uir.h"

class LinkFixture : public ::testing::Test {
protected:
    void SetUp() override {
        uir::setClock(&clock);
        uir::resetUserInterface();
        ASSERT_EQ(uir::initUserInterface(), 0);
        inst.reset();
        resetLowLevel();
        resetAppState();
        app.mainPanel = uir::loadPanel(uir::findResource("main.uir"), PANELMAIN);
        ASSERT_GT(app.mainPanel, 0);
        recorder = std::make_unique<FtRecorder>(inst.backend());
        setFtBackend(recorder.get());
    }
    void TearDown() override {
        setFtBackend(nullptr);
        uir::resetUserInterface();
        uir::setClock(nullptr);
    }
    std::string serialShown() const {
        std::string s;
        uir::getCtrlVal(app.mainPanel, PANELMAIN_SERIAL_NUMBER, s);
        return s;
    }
    std::size_t waitsOf(double seconds) const {
        std::size_t n = 0;
        for (double w : clock.waits()) n += (w == seconds);
        return n;
    }

    uir::VirtualClock clock;
    sim::Instrument& inst = sim::instrument();
    std::unique_ptr<FtRecorder> recorder;
};
