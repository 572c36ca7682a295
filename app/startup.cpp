// SPDX-License-Identifier: MIT
#include "app/startup.h"

#include <cstdio>

#include "app/callbacks.h"
#include "app/connection.h"
#include "app/settings.h"
#include "link/ft_backend.h"
#include "link/ftdi_backend.h"
#include "sim/instrument.h"
#include "ui/instrument_display.h"
#include "ui/main_uir.h"
#include "ui/navigation.h"
#include "ui/remote_sweep.h"
#include "ui/rt/uir.h"
#include "ui/state/app_state.h"

namespace {

constexpr const char* kMainTitle =
    "Frequency Synthesizer                                 ZELOVANT";  // 33 blanks
constexpr int kHelpHeight = 600;
constexpr int kHelpWidth = 850;
constexpr int kHelpTop = 300;

// Stages shared by the quit commands: stop the timers first so that the
// connection watch cannot run between saving, closing and the end of the loop.
void quitSequence(bool save) {
    uir::suspendTimerCallbacks();
    if (save) saveStage();
    closeStage();
    uir::quitUserInterface(0);
}

// The USB side: the simulated instrument on request, otherwise libftdi1. The
// backend lives as long as the process.
void chooseUsbBackend(bool simulate) {
    if (simulate) {
        sim::useSimulatedInstrument();
        return;
    }
    static FtdiBackend ftdi;
    setFtBackend(&ftdi);
}

}  // namespace

std::string buildDateText(const char* date, const char* time) {
    // The compiler pads a one-digit day with a blank ("Dec  6 2026"); show one blank.
    std::string d(date);
    const auto pos = d.find("  ");
    if (pos != std::string::npos) d.erase(pos, 1);
    return d + " " + time;
}

int initShell() {
    if (uir::initUserInterface() < 0) return -1;
    registerAllCallbacks();
    base::setInstrumentEvents(&panelInstrumentEvents());
    return 0;
}

int loadAllPanels(const std::string& uirPath) {
    struct Load {
        int* handle;
        int resource;
    };
    const Load loads[] = {{&app.mainPanel, PANELMAIN},
                          {&app.debugPanel, PANELDEBUG},
                          {&app.helpPanel, PANELHELP},
                          {&app.morePanel, PANELMORE}};
    for (const Load& l : loads) {
        *l.handle = uir::loadPanel(uirPath, l.resource);
        if (*l.handle < 0) return -1;
    }
    return 0;
}

void presentMainPanel() {
    uir::setPanelAttr(app.helpPanel, uir::PanelAttr::Height, kHelpHeight);
    uir::setPanelAttr(app.helpPanel, uir::PanelAttr::Width, kHelpWidth);
    uir::setPanelAttr(app.helpPanel, uir::PanelAttr::Top, kHelpTop);
    uir::setPanelAttr(app.mainPanel, uir::PanelAttr::Title, std::string(kMainTitle));
    uir::setCtrlVal(app.mainPanel, PANELMAIN_VER, kVersionText);
    uir::displayPanel(app.mainPanel);
    installMainPanelKeys();
    uir::setCtrlAttr(app.mainPanel, PANELMAIN_VER, uir::Attr::SecondaryText,
                     buildDateText(__DATE__, __TIME__));
}

int klyxfs_main(const ProgramOptions& options) {
    chooseUsbBackend(options.simulate);
    if (initShell() < 0) return -1;
    const std::string uirPath = uir::findResource("main.uir");
    if (loadAllPanels(uirPath) < 0) {
        std::fprintf(stderr, "klyxfs: cannot load the panels from %s\n", uirPath.c_str());
        return -1;
    }
    presentMainPanel();
    // The settings file is restored once the first connection is done, as it always
    // was, while the window already answers.
    connectionStage(restoreStage);
    uir::runUserInterface();
    uir::discardPanel(app.mainPanel);
    uir::closeUserInterface();
    return 0;
}

int ExitAll(int, int, int event, void*, int, int) {
    if (event == uir::EVENT_COMMIT) quitSequence(true);
    return 0;
}

void file_exit(int, int, void*, int) { quitSequence(true); }

void file_quit(int, int, void*, int) { quitSequence(false); }
