// SPDX-License-Identifier: MIT
// Start-up steps of the operator program on the headless front-end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "ui/main_uir.h"
#include "base/clock.h"
#include "ui/rt/headless.h"
#include "ui/rt/uir.h"
#include "ui/state/app_state.h"

namespace {

namespace fs = std::filesystem;

// Each test starts on the virtual clock with a reset headless front-end and app state, and
// initShell must return 0. TearDown resets the front-end again and removes the clock.
class Shell : public ::testing::Test {
protected:
    void SetUp() override {
        base::setClock(&clock);
        uir::headless::reset();
        resetAppState();
        ASSERT_EQ(initShell(), 0);
    }
    void TearDown() override {
        uir::headless::reset();
        base::setClock(nullptr);
    }
    // False both for a panel that panelInfo does not know and for one that is hidden.
    static bool shown(int panel) {
        uir::PanelInfo info;
        return uir::panelInfo(panel, info) && info.visible;
    }
    base::VirtualClock clock;
};

TEST_F(Shell, MainPanelPresentedAloneWithTitleVersionAndBuildDate) {
    ASSERT_EQ(loadAllPanels(uir::findResource("main.uir")), 0);
    presentMainPanel();

    std::string title, ver, built;
    uir::getPanelAttr(app.mainPanel, uir::PanelAttr::Title, title);
    // The title is padded with 33 blanks between its two parts.
    EXPECT_EQ(title, "Frequency Synthesizer" + std::string(33, ' ') + "ZELOVANT");
    uir::getCtrlVal(app.mainPanel, PANELMAIN_VER, ver);
    EXPECT_EQ(ver, "V 1.1.0");
    uir::getCtrlAttr(app.mainPanel, PANELMAIN_VER, uir::Attr::SecondaryText, built);
    // The build date must read like "Oct 27 2016 15:41:06": a month abbreviation, a day of one or
    // two digits without padding, the year and a time.
    EXPECT_TRUE(std::regex_match(built, std::regex("[A-Z][a-z]{2} [0-9]{1,2} [0-9]{4} "
                                                   "[0-9]{2}:[0-9]{2}:[0-9]{2}")))
        << built;

    // Of the four panels, only the main one is visible after presentMainPanel.
    EXPECT_TRUE(shown(app.mainPanel));
    for (int p : {app.debugPanel, app.helpPanel, app.morePanel}) EXPECT_FALSE(shown(p));

    double h = 0, w = 0, top = 0;
    uir::getPanelAttr(app.helpPanel, uir::PanelAttr::Height, h);
    uir::getPanelAttr(app.helpPanel, uir::PanelAttr::Width, w);
    uir::getPanelAttr(app.helpPanel, uir::PanelAttr::Top, top);
    // The help panel gets height 600, width 850 and top 300.
    EXPECT_EQ((std::vector<double>{h, w, top}), (std::vector<double>{600, 850, 300}));
}

TEST(BuildDate, OneBlankBeforeADayOfOneDigit) {
    EXPECT_EQ(buildDateText("Oct 27 2016", "15:41:06"), "Oct 27 2016 15:41:06");
    // __DATE__ pads a one-digit day with a blank; buildDateText leaves a single blank.
    EXPECT_EQ(buildDateText("Dec  6 2026", "09:05:00"), "Dec 6 2026 09:05:00");
}

// A resource that lacks one of the four panels stops the start-up at once.
TEST_F(Shell, ResourceLackingAPanelEndsStartUpWithoutAWindow) {
    // The real resource is copied with its first PANELMORE panel removed. The copy is written to a
    // folder named after the process id, so parallel runs do not share it.
    std::ifstream in(uir::findResource("main.uir"));
    nlohmann::json res = nlohmann::json::parse(in);
    auto& panels = res["panels"];
    for (auto it = panels.begin(); it != panels.end(); ++it)
        if ((*it)["resource"] == PANELMORE) {
            panels.erase(it);
            break;
        }
    const fs::path dir = fs::temp_directory_path() / ("klyx_shell_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "main.uir") << res.dump();

    // The copy's folder is searched first. The search folder is cleared and the copy deleted
    // before the checks run.
    uir::setFirstResourceFolder(dir.string());
    // SetUp already ran initShell, so the front-end and app state are reset again before the full
    // start-up.
    uir::headless::reset();
    resetAppState();
    char arg0[] = "klyxfs";
    char* argv[] = {arg0, nullptr};
    const int rc = klyxfs_main(readProgramOptions(1, argv));
    uir::setFirstResourceFolder("");
    fs::remove_all(dir);

    // A return value of -1 and no visible panel: start-up ended before any window appeared.
    EXPECT_EQ(rc, -1);
    for (int p : uir::panels()) EXPECT_FALSE(shown(p));
}

TEST_F(Shell, ExitButtonActsOnCommitOnly) {
    ASSERT_EQ(loadAllPanels(uir::findResource("main.uir")), 0);
    presentMainPanel();
    // Value changes, timer ticks and no event leave the program running with its timers active;
    // only a commit asks to quit and suspends the timer callbacks.
    for (int event : {uir::EVENT_VAL_CHANGED, uir::EVENT_TIMER_TICK, uir::EVENT_NONE}) {
        ExitAll(app.mainPanel, PANELMAIN_CMDEXIT, event, nullptr, 0, 0);
        EXPECT_FALSE(uir::quitRequested());
        EXPECT_FALSE(uir::timerCallbacksSuspended());
    }
    ExitAll(app.mainPanel, PANELMAIN_CMDEXIT, uir::EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_TRUE(uir::quitRequested());
    EXPECT_TRUE(uir::timerCallbacksSuspended());
}

}  // namespace
