// SPDX-License-Identifier: MIT
#pragma once
// The panels on the simulated instrument with its I/O on the worker thread, as the GUI
// and serve run it; what the worker hands back is run by the test (ui), so every step
// is in the test's order. An engine serves the panels to remote clients.
#include "remote/panels/panel_target.h"
#include "remote/scpi_engine.h"
#include "tests/panels/panel_fixture.h"
#include "tests/support/ui_thread.h"
#include "model/worker.h"

namespace paneltest {

class PanelsOnWorker : public PanelsOnInstrument {
protected:
    void SetUp() override {
        PanelsOnInstrument::SetUp();
        // As the connection stage leaves them.
        app.usbConnected = 1;
        uir::setCtrlVal(app.mainPanel, PANELMAIN_USB_ALIVE, 1);
        worker.startThread(defaultInstrument().lock, ui.poster());
        model::setWorker(&worker);
    }
    void TearDown() override {
        ui.runUntilIdle(worker);
        worker.stopThread();
        model::setWorker(nullptr);
        PanelsOnInstrument::TearDown();
    }

    testsupport::UiThread ui;
    model::Worker worker;
    remote::PanelTarget target;
    scpi::Engine engine{target};
};

}  // namespace paneltest
