// SPDX-License-Identifier: MIT
#include "app/callbacks.h"

#include "app/connection.h"
#include "app/settings.h"
#include "app/startup.h"
#include "ui/debug_panel.h"
#include "ui/frequency_display.h"
#include "ui/main_panel.h"
#include "ui/more_panel.h"
#include "ui/navigation.h"
#include "ui/rt/uir.h"
#include "model/worker.h"

namespace {

// The quit commands run whole once the worker has finished what it was handed,
// holding the instrument: the instrument is closed after every job handed to it.
template <uir::CtrlCallback cb>
int onInstrument(int panel, int control, int event, void* data, int data1, int data2) {
    int r = 0;
    model::worker().runHere([&] { r = cb(panel, control, event, data, data1, data2); });
    return r;
}

template <uir::MenuCallback cb>
void menuOnInstrument(int menuBar, int item, void* data, int panel) {
    model::worker().runHere([&] { cb(menuBar, item, data, panel); });
}

}  // namespace

// CB_FREQ, CB_SDVX_DIVISOR, the two timers, the panel openings (which re-apply the
// frequency), the More Features RF switch, the Debug panel's controls and File Open
// (whose pop-up and file reading stay here) hand their I/O to the worker themselves;
// Save As does none.
void registerAllCallbacks() {
    uir::registerCallback("ExitAll", onInstrument<ExitAll>);
    uir::registerCallback("CB_SDVX_DIVISOR", CB_SDVX_DIVISOR);
    uir::registerCallback("CBTimer", CBTimer);
    uir::registerCallback("HELP_F1", HELP_F1);
    uir::registerCallback("open_more_panel", open_more_panel);
    uir::registerCallback("open_debug_panel", open_debug_panel);
    uir::registerCallback("quitpanel", onInstrument<quitpanel>);
    uir::registerCallback("quitDebug", onInstrument<quitDebug>);
    uir::registerCallback("CB_FREQ", CB_FREQ);
    uir::registerCallback("CB_UpdateMore", CB_UpdateMore);
    uir::registerCallback("CB_Debug", CB_Debug);
    uir::registerCallback("CBTimer_DEBUG", CBTimer_DEBUG);
    uir::registerCallback("CB_PLL_RD", CB_PLL_RD);
    uir::registerCallback("CB_PLL_WR", CB_PLL_WR);
    uir::registerCallback("CB_PLL_WR_VCO", CB_PLL_WR_VCO);
    uir::registerMenuCallback("file_exit", menuOnInstrument<file_exit>);
    uir::registerMenuCallback("file_quit", menuOnInstrument<file_quit>);
    uir::registerMenuCallback("FileOpen", FileOpen);
    uir::registerMenuCallback("FileSaveAs", FileSaveAs);
    uir::registerMenuCallback("MoreFeatures", MoreFeatures);
    uir::registerMenuCallback("open_help_panel", open_help_panel);
}
