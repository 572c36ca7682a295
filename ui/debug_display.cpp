// SPDX-License-Identifier: MIT
#include "ui/debug_display.h"

#include <memory>

#include "chips/ds4520.h"
#include "core/frequency_plan.h"
#include "ui/main_uir.h"
#include "ui/rt/uir.h"
#include "model/worker.h"
#include "core/default_instrument.h"
#include "ui/state/app_state.h"

namespace {

// Masks off any bits above pin 8 before the word is shown.
constexpr unsigned IOX_WORD_MASK = 0x1FF;  // pins 0..8
constexpr int NO_SWITCH = 0;

// Ties one expander to its two binary rows and to the switch on each of its pins, indexed by pin
// number.
struct ExpanderDisplay {
    int iox;
    int dispRead, dispWritten;
    int switches[IOX_PINS];  // by pin; NO_SWITCH where the pin has none
};

// Three expanders have displays; a pin without a switch holds NO_SWITCH.
constexpr ExpanderDisplay kDisplays[] = {
    {IOX_BAND_LINES,
     PANELDEBUG_IOX0_DISP,
     PANELDEBUG_IOX0_DISP_W,
     {PANELDEBUG_DVRX_DIV, PANELDEBUG_DVRX_DIV4, PANELDEBUG_FPLXVC1, PANELDEBUG_FPLXVC0,
      PANELDEBUG_SPLX_OFF12G, PANELDEBUG_SPLX_OFFCHO, PANELDEBUG_MUXSEL_1, PANELDEBUG_MUXSEL_2,
      PANELDEBUG_MUXSEL_3}},
    {IOX_SUPPLIES,
     PANELDEBUG_IOX1_DISP,
     PANELDEBUG_IOX1_DISP_W,
     {PANELDEBUG_S3V3_3_EN, PANELDEBUG_S3V3_4_EN, PANELDEBUG_S3V3_5_EN, PANELDEBUG_FPLX_EN,
      PANELDEBUG_SPLX_EN, NO_SWITCH, NO_SWITCH, NO_SWITCH, NO_SWITCH}},
    {IOX_PATH_ENABLES,
     PANELDEBUG_IOX4_DISP,
     PANELDEBUG_IOX4_DISP_W,
     {PANELDEBUG_MUXSEL_4, PANELDEBUG_SDVX_SY_EN, PANELDEBUG_SDVX_EN, PANELDEBUG_VCO_EN,
      PANELDEBUG_DBLX_1_EN, PANELDEBUG_DBLX_2_EN, PANELDEBUG_KELX_EN, PANELDEBUG_S3V3_1_EN,
      PANELDEBUG_S3V3_2_EN}},
};

}  // namespace

// Linear search in table order, first match wins; NO_SWITCH is skipped first, so control 0 never
// matches an empty pin. On false, iox and pin are left as they were.
bool debugPinOfSwitch(int control, int& iox, int& pin) {
    for (const ExpanderDisplay& d : kDisplays)
        for (int p = 0; p < IOX_PINS; ++p)
            if (d.switches[p] != NO_SWITCH && d.switches[p] == control) {
                iox = d.iox;
                pin = p;
                return true;
            }
    return false;
}

int dvrxRatioOf(unsigned iox0Word) {
    // DVRX_DIV low gives 1 whatever DVRX_DIV4 is; with DIV high, DIV4 high gives 4 and DIV4 low
    // gives 2.
    if (!pinLevel(iox0Word, Iox0::DVRX_DIV)) return 1;
    return pinLevel(iox0Word, Iox0::DVRX_DIV4) ? 4 : 2;
}

int fplxSubBandOf(unsigned iox0Word) {
    // FPLXVC1 adds 1 and FPLXVC0 adds 2: both low gives sub-band 1, only FPLXVC0 high gives 3,
    // both high gives 4.
    return 1 + pinLevel(iox0Word, Iox0::FPLXVC1) + 2 * pinLevel(iox0Word, Iox0::FPLXVC0);
}

void runThenShowExpanders(std::function<void()> job, std::function<void()> done) {
    // done is moved into the completion callback; the panel is refreshed after it, even when done
    // is empty.
    model::worker().run(std::move(job), [done = std::move(done)] {
        if (done) done();
        updateDebug();
    });
}

void updateDebug() {
    // Nothing is read or written while the Debug panel is hidden.
    if (!app.debugActive) return;
    const model::SnapshotPtr shown = model::worker().shownState();
    for (const ExpanderDisplay& d : kDisplays) {
        const unsigned word = shown->outputs[static_cast<std::size_t>(d.iox)] & IOX_WORD_MASK;
        // The expanders' outputs are not read back: both rows show the wanted levels.
        uir::setCtrlVal(app.debugPanel, d.dispRead, word);
        uir::setCtrlVal(app.debugPanel, d.dispWritten, word);
        for (int pin = 0; pin < IOX_PINS; ++pin)
            if (d.switches[pin] != NO_SWITCH)
                uir::setCtrlVal(app.debugPanel, d.switches[pin], pinLevel(word, pin));
    }
    // The decoders get the unmasked word; each reads only its own pins.
    const unsigned iox0 = shown->outputs[IOX_BAND_LINES];
    uir::setCtrlVal(app.debugPanel, PANELDEBUG_DIV_RATIO_DVRX, dvrxRatioOf(iox0));
    uir::setCtrlVal(app.debugPanel, PANELDEBUG_VCO_FPLX, fplxSubBandOf(iox0));
}
