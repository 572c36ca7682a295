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

void registerAllCallbacks() {
    uir::registerCallback("ExitAll", ExitAll);
    uir::registerCallback("CB_SDVX_DIVISOR", CB_SDVX_DIVISOR);
    uir::registerCallback("CBTimer", CBTimer);
    uir::registerCallback("HELP_F1", HELP_F1);
    uir::registerCallback("open_more_panel", open_more_panel);
    uir::registerCallback("open_debug_panel", open_debug_panel);
    uir::registerCallback("quitpanel", quitpanel);
    uir::registerCallback("quitDebug", quitDebug);
    uir::registerCallback("CB_FREQ", CB_FREQ);
    uir::registerCallback("CB_UpdateMore", CB_UpdateMore);
    uir::registerCallback("CB_Debug", CB_Debug);
    uir::registerCallback("CBTimer_DEBUG", CBTimer_DEBUG);
    uir::registerCallback("CB_PLL_RD", CB_PLL_RD);
    uir::registerCallback("CB_PLL_WR", CB_PLL_WR);
    uir::registerCallback("CB_PLL_WR_VCO", CB_PLL_WR_VCO);
    uir::registerMenuCallback("file_exit", file_exit);
    uir::registerMenuCallback("file_quit", file_quit);
    uir::registerMenuCallback("FileOpen", FileOpen);
    uir::registerMenuCallback("FileSaveAs", FileSaveAs);
    uir::registerMenuCallback("MoreFeatures", MoreFeatures);
    uir::registerMenuCallback("open_help_panel", open_help_panel);
}
