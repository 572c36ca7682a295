#include "core/sync_divisor.h"

#include "app/state/app_state.h"
#include "chips/ds4520.h"
#include "core/apply_frequency.h"
#include "core/frequency_plan.h"
#include "link/lowlevel.h"
#include "ui/main_uir.h"
#include "ui/rt/uir.h"

namespace {
constexpr std::uint32_t BYTE_MASK = 0xFF;  // 256 goes out as 0
}  // namespace

void setSyncDivisor(int n) {
    DS4520_IOX_wr_multibit(IOX_SYNC_DIVIDER, IOX_ALL_PINS, static_cast<std::uint32_t>(n) & BYTE_MASK);
}

void setSubdivisorSDVX(int n) {
    DS4520_IOX_wr_multibit(IOX_SUBDIVIDER, IOX_ALL_PINS, static_cast<std::uint32_t>(n) & BYTE_MASK);
}

void UpdateTrigFreq() {
    int n = 0;
    double F = 0.0;
    uir::getCtrlVal(app.mainPanel, PANELMAIN_SYNC_DIVISOR, n);
    uir::getCtrlVal(app.mainPanel, PANELMAIN_FREQUENCY, F);
    const double net = static_cast<double>(app.prescalar) * n;
    uir::setCtrlVal(app.mainPanel, PANELMAIN_PRESCALAR, static_cast<double>(app.prescalar));
    uir::setCtrlVal(app.mainPanel, PANELMAIN_NET_DIVISOR, net);
    // Before the first band is applied there is no prescalar to divide by.
    if (net != 0.0) uir::setCtrlVal(app.mainPanel, PANELMAIN_TRIG_FREQ, F / net);
}

int CB_SDVX_DIVISOR(int panel, int control, int event, void*, int, int) {
    if (event != uir::EVENT_COMMIT && event != uir::EVENT_VAL_CHANGED) return 0;
    if (panel == app.mainPanel && control == PANELMAIN_SYNC_DIVISOR) {
        int n = 0;
        uir::getCtrlVal(panel, control, n);
        // Without the instrument nothing changes; the next frequency application puts
        // the last loaded divisor back into the control.
        if (!usb_aliveQ()) return 0;
        setSyncDivisor(n);
        app.syncDivisor = n;
        uir::setCtrlAttr(panel, control, uir::Attr::TextBgColor, SYNC_BG_AS_ENTERED);
        UpdateTrigFreq();
        app.setupModified |= 1u;
    } else if (panel == app.debugPanel && control == PANELDEBUG_SUBDIVISOR_SDVX) {
        int n = 0;
        uir::getCtrlVal(panel, control, n);
        if (usb_aliveQ()) setSubdivisorSDVX(n);
    }
    return 0;
}
