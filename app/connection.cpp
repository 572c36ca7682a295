// SPDX-License-Identifier: MIT
#include "app/connection.h"

#include "chips/mcp4728.h"
#include "link/lowlevel.h"
#include "pll/pll_modes.h"
#include "pll/spi_comms.h"
#include "ui/initialize_config.h"
#include "ui/main_uir.h"
#include "ui/rt/uir.h"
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
        if (isInstrumentDescription(rec.Description) &&
            rec.ftHandle == defaultInstrument().port.ftHandle)
            return false;
    return true;
}

void hidePleaseWait() {
    uir::setCtrlAttr(app.mainPanel, PANELMAIN_T_PLEASE_WAIT, uir::Attr::Visible, 0.0);
}

// Every connection ends with the PLL in open mode and the instrument following the panel.
void bringUpAfterConnect() {
    init_open_mode(defaultInstrument());
    dac_init();
    InitializeConfig();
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
    if (init_usb(defaultInstrument().port) != 1) {
        // Retried at the next tick.
        app.usbConnected = 0;
        showConnected(0);
        return;
    }
    app.usbInitPending = 0;
    showConnected(1);
    hidePleaseWait();
    init_HMC_mode(defaultInstrument());
    app.pllIdHmcMode = pll_read(defaultInstrument(), PLL_ID_REGISTER);
    bringUpAfterConnect();
}

}  // namespace

void connectionStage() {
    app.usbInitPending = 1;
    if (init_usb(defaultInstrument().port) == 1) {
        app.usbConnected = 1;
        showConnected(1);
        hidePleaseWait();
        app.usbInitPending = 0;
        bringUpAfterConnect();
    } else {
        app.usbConnected = 0;
        showConnected(0);
    }
}

int CBTimer(int, int, int, void*, int, int) {
    if (app.usbInitPending) blinkPleaseWait();

    for (FT_DEVICE_LIST_INFO_NODE& rec : defaultInstrument().port.deviceList)
        rec = FT_DEVICE_LIST_INFO_NODE{};
    const int alive = usb_aliveQ(defaultInstrument().port);
    if (alive && app.usbConnected && openingLost()) app.usbConnected = 0;
    if (alive != app.usbConnected) {
        app.usbConnected = alive;
        if (alive == 0) {
            showConnected(0);
            uir::setCtrlAttr(app.mainPanel, PANELMAIN_SERIAL_NUMBER, uir::Attr::TextBgColor,
                             static_cast<double>(COLOUR_USB_GONE));
        } else {
            reconnect();
        }
    }

    if (app.setupModified == SETUP_CHANGED) {
        uir::setCtrlAttr(app.mainPanel, PANELMAIN_SETUP_LOADED, uir::Attr::Dimmed, 1.0);
        app.setupModified = SETUP_CHANGED_SHOWN;
    }
    return 0;
}

void closeStage() { closeUsb(defaultInstrument().port); }
