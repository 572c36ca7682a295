// SPDX-License-Identifier: MIT
#include "app/connection.h"

#include <memory>

#include "chips/mcp4728.h"
#include "link/lowlevel.h"
#include "pll/pll_modes.h"
#include "pll/spi_comms.h"
#include "ui/initialize_config.h"
#include "model/instrument_jobs.h"
#include "ui/main_uir.h"
#include "ui/rt/uir.h"
#include "model/worker.h"
#include "ui/status_line.h"
#include "core/default_instrument.h"
#include "ui/state/app_state.h"

namespace {

constexpr int PLL_ID_REGISTER = 0;

void showConnected(int on) { uir::setCtrlVal(app.mainPanel, PANELMAIN_USB_ALIVE, on); }

// While our opening lives, the instrument's list record carries its handle. A record
// without it is an instrument unplugged and plugged in again between two ticks: its
// chips have lost their settings and our handle is gone, so it needs a reconnection.
// The list is read by the usb_aliveQ just made (cleared first, so that no record of
// an earlier list is taken for a present one).
bool openingLost() {
    for (const FT_DEVICE_LIST_INFO_NODE& rec : defaultInstrument().port.deviceList)
        if (usb_is_instrument(rec.Description) && rec.ftHandle == defaultInstrument().port.ftHandle)
            return false;
    return true;
}

void hidePleaseWait() {
    uir::setCtrlAttr(app.mainPanel, PANELMAIN_T_PLEASE_WAIT, uir::Attr::Visible, 0.0);
}

void blinkPleaseWait() {
    double visible = 0.0;
    uir::getCtrlAttr(app.mainPanel, PANELMAIN_T_PLEASE_WAIT, uir::Attr::Visible, visible);
    uir::setCtrlAttr(app.mainPanel, PANELMAIN_T_PLEASE_WAIT, uir::Attr::Visible,
                     visible != 0.0 ? 0.0 : 1.0);
}

// The instrument has just appeared: open it and re-initialise it. The PLL's identity
// is read once in HMC mode first, which colours SERIAL_NUMBER yellow when it answers.
void reconnect() {
    struct Outcome {
        bool opened = false;
        bool refused = false;
        int pllId = 0;
    };
    auto outcome = std::make_shared<Outcome>();
    model::worker().run(
        [outcome] {
            Instrument& instrument = defaultInstrument();
            outcome->opened = init_usb(instrument.port) == 1;
            outcome->refused = instrument.port.accessRefused;
            if (!outcome->opened) return;
            init_HMC_mode(instrument);
            outcome->pllId = pll_read(instrument, PLL_ID_REGISTER);
            init_open_mode(instrument);
            dac_init();
        },
        [outcome] {
            noteUsbAccessRefused(outcome->refused);
            if (!outcome->opened) {
                // Retried at the next tick.
                app.usbConnected = 0;
                showConnected(0);
                return;
            }
            app.usbInitPending = 0;
            showConnected(1);
            hidePleaseWait();
            app.pllIdHmcMode = outcome->pllId;
            InitializeConfig();
        },
        kReconnectJob);
}

// Whether the instrument is there (and still the one we opened) is asked on the
// instrument worker, between the operations handed to it, so that an unplug during
// a long operation is seen as soon as it ends.
void watchConnection() {
    struct Seen {
        int alive = 0;
        bool lost = false;
        bool refused = false;
    };
    auto seen = std::make_shared<Seen>();
    model::worker().run(
        [seen] {
            for (FT_DEVICE_LIST_INFO_NODE& rec : defaultInstrument().port.deviceList)
                rec = FT_DEVICE_LIST_INFO_NODE{};
            seen->alive = usb_aliveQ(defaultInstrument().port);
            seen->lost = seen->alive && openingLost();
            seen->refused = defaultInstrument().port.accessRefused;
        },
        [seen] {
            noteUsbAccessRefused(seen->refused);
            const int alive = seen->alive;
            if (alive && app.usbConnected && seen->lost) app.usbConnected = 0;
            if (alive == app.usbConnected) return;
            app.usbConnected = alive;
            if (alive == 0) {
                showConnected(0);
                uir::setCtrlAttr(app.mainPanel, PANELMAIN_SERIAL_NUMBER, uir::Attr::TextBgColor,
                                 static_cast<double>(COLOUR_USB_GONE));
            } else {
                reconnect();
            }
        },
        kConnectionWatchJob);
}

}  // namespace

// On the instrument worker, so that the window is drawn and answers from the first
// frame while the instrument is opened and brought up; `then` runs once that is done.
void connectionStage(std::function<void()> then) {
    app.usbInitPending = 1;
    struct Outcome {
        bool opened = false;
        bool refused = false;
    };
    auto outcome = std::make_shared<Outcome>();
    model::worker().run(
        [outcome] {
            Instrument& instrument = defaultInstrument();
            outcome->opened = init_usb(instrument.port) == 1;
            outcome->refused = instrument.port.accessRefused;
            if (!outcome->opened) return;
            init_open_mode(instrument);
            dac_init();
        },
        [outcome, then = std::move(then)] {
            noteUsbAccessRefused(outcome->refused);
            if (outcome->opened) {
                app.usbConnected = 1;
                showConnected(1);
                hidePleaseWait();
                app.usbInitPending = 0;
                InitializeConfig();
            } else {
                app.usbConnected = 0;
                showConnected(0);
            }
            if (then) then();
            app.startupDone = 1;
        },
        kReconnectJob);
}

int CBTimer(int, int, int, void*, int, int) {
    if (app.usbInitPending) blinkPleaseWait();

    // One look at a time: a tick while the last one (or the reconnection it started)
    // is still with the worker adds nothing.
    const model::Worker& w = model::worker();
    if (w.pending(kConnectionWatchJob) == 0 && w.pending(kReconnectJob) == 0) watchConnection();

    if (app.setupModified == SETUP_CHANGED) {
        uir::setCtrlAttr(app.mainPanel, PANELMAIN_SETUP_LOADED, uir::Attr::Dimmed, 1.0);
        app.setupModified = SETUP_CHANGED_SHOWN;
    }
    return 0;
}

void closeStage() {
    model::worker().runHere([] { closeUsb(defaultInstrument().port); });
}
