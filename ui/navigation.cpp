// SPDX-License-Identifier: MIT
#include "ui/navigation.h"

#include <functional>

#include "ui/frequency_display.h"
#include "model/instrument_jobs.h"
#include "model/settings.h"
#include "ui/main_uir.h"
#include "ui/more_panel.h"
#include "ui/rt/uir.h"
#include "model/worker.h"
#include "ui/state/app_state.h"

namespace {

// Where the Debug panel is put each time it opens, screen pixels.
constexpr int kDebugTop = 440;
constexpr int kDebugLeft = 40;

void openHelp() {
    if (app.helpActive) return;
    uir::setCtrlVal(app.helpPanel, PANELHELP_TEXTMSG_VER, kHelpVersionText);
    uir::displayPanel(app.helpPanel);
    app.helpActive = 1;
}

void setDivisorDisplaysVisible(int visible) {
    uir::setCtrlAttr(app.mainPanel, PANELMAIN_PRESCALAR, uir::Attr::Visible, visible);
    uir::setCtrlAttr(app.mainPanel, PANELMAIN_NET_DIVISOR, uir::Attr::Visible, visible);
}

// Re-applies the main panel's frequency on the instrument worker so that a newly
// shown panel is filled by the frequency plan's echoes when it is done, then `then`.
// A frequency entry still on its way fills the panel itself: re-applying would
// replace it, and the entry's own completion (the control undimmed) would be lost.
void reapplyFrequency(const std::function<void()>& then) {
    if (model::worker().pending(kFrequencyJob) > 0) {
        if (then) then();
        return;
    }
    setFrequencyThen(model::settings().frequencyGHz, then);
}

}  // namespace

int HELP_F1(int, int, int event, void*, int, int) {
    if (event == uir::EVENT_COMMIT) openHelp();
    return 0;
}

void open_help_panel(int, int, void*, int) { openHelp(); }

void MoreFeatures(int, int, void*, int) {
    if (app.moreActive) return;
    uir::displayPanel(app.morePanel);
    app.moreActive = 1;
    setDivisorDisplaysVisible(1);
    // Shown at once with what the panel alone gives; the echoes follow the re-application.
    UpdateMore();
    reapplyFrequency(UpdateMore);
}

int open_more_panel(int panel, int, int event, void*, int, int) {
    if (event == uir::EVENT_COMMIT) MoreFeatures(0, 0, nullptr, panel);
    return 0;
}

int open_debug_panel(int, int, int event, void*, int, int) {
    if (event != uir::EVENT_COMMIT || app.debugActive) return 0;
    app.debugActive = 1;
    uir::displayPanel(app.debugPanel);
    uir::setPanelAttr(app.debugPanel, uir::PanelAttr::Top, kDebugTop);
    uir::setPanelAttr(app.debugPanel, uir::PanelAttr::Left, kDebugLeft);
    reapplyFrequency({});
    return 0;
}

int quitpanel(int panel, int, int event, void*, int, int) {
    if (event != uir::EVENT_COMMIT) return 0;
    if (panel == app.helpPanel) {
        uir::hidePanel(app.helpPanel);
        app.helpActive = 0;
    } else if (panel == app.morePanel) {
        uir::hidePanel(app.morePanel);
        app.moreActive = 0;
        setDivisorDisplaysVisible(0);
    }
    return 0;
}

int quitDebug(int, int, int event, void*, int, int) {
    if (event != uir::EVENT_COMMIT) return 0;
    uir::hidePanel(app.debugPanel);
    app.debugActive = 0;
    return 0;
}
