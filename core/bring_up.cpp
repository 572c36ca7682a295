#include "core/bring_up.h"

#include "app/state/app_state.h"
#include "chips/ds4520.h"
#include "core/frequency_plan.h"
#include "pll/spi_comms.h"
#include "ui/main_panel.h"
#include "ui/main_uir.h"
#include "ui/rt/uir.h"

namespace {
// Expanders in configuration order: band lines and supplies first, bytes last.
constexpr std::uint8_t kInitOrder[] = {IOX_BAND_LINES, IOX_SUPPLIES, IOX_PATH_ENABLES,
                                       IOX_SUBDIVIDER, IOX_SYNC_DIVIDER};
}  // namespace

int InitializeConfig() {
    ds4520.ioxCacheEnable = 1;
    for (std::uint8_t iox : kInitOrder) DS4520_init(iox);

    // Whole words: pin 8 is low in each.
    ds4520.ioxOutReg[IOX_BAND_LINES] = IOX0_START;
    ds4520.ioxOutReg[IOX_SUPPLIES] = IOX1_START;
    ds4520.ioxOutReg[IOX_PATH_ENABLES] = IOX4_START;
    DS4520_IOX_wr_multibit(IOX_BAND_LINES, IOX_ALL_PINS, IOX0_START);
    DS4520_IO_write(IOX_BAND_LINES, 8, 0);
    DS4520_IOX_wr_multibit(IOX_SUPPLIES, IOX_ALL_PINS, IOX1_START);
    DS4520_IOX_wr_multibit(IOX_PATH_ENABLES, IOX_ALL_PINS, IOX4_START);
    DS4520_IO_write(IOX_PATH_ENABLES, 8, 0);

    uir::getCtrlVal(app.mainPanel, PANELMAIN_SYNC_DIVISOR, app.syncDivisor);

    // The main panel's own callback applies the plan, amplitude and every display.
    for (int ctrl : {PANELMAIN_FREQUENCY, PANELMAIN_AMPLITUDE_RAW, PANELMAIN_SYNC_DIVISOR})
        CB_FREQ(app.mainPanel, ctrl, uir::EVENT_VAL_CHANGED, nullptr, 0, 0);

    const int id = pll_read(HMC1035_REG_ID);
    int colour = COLOUR_ID_SILENT;
    if (id == HMC1035_CHIP_ID)
        colour = app.pllIdHmcMode == HMC1035_CHIP_ID ? COLOUR_ID_ANSWERED_HMC : COLOUR_ID_ANSWERED;
    uir::setCtrlAttr(app.mainPanel, PANELMAIN_SERIAL_NUMBER, uir::Attr::TextBgColor, colour);
    return 0;
}
