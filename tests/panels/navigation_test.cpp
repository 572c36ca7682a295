// SPDX-License-Identifier: MIT
// Opening and closing the Help, Debug and More Features panels by keys, menus and
// close boxes, and the re-application of the main frequency that fills them.
#include <string>

#include "model/settings.h"
#include "tests/panels/panel_fixture.h"
#include "ui/navigation.h"

namespace paneltest {
namespace {

using Navigation = PanelsOnInstrument;

void pressOnMain(uir::Key key) {
    uir::setActivePanel(app.mainPanel);
    ASSERT_EQ(uir::headless::pressKey(key), 1);
}

std::string helpVersion() {
    std::string s;
    uir::getCtrlVal(app.helpPanel, PANELHELP_TEXTMSG_VER, s);
    return s;
}

TEST_F(Navigation, HelpOpensOnceAndAgainAfterClosing) {
    pressOnMain(uir::Key::F1);
    EXPECT_TRUE(shown(app.helpPanel));
    EXPECT_EQ(helpVersion(), "Version 1.1.0");
    uir::setCtrlVal(app.helpPanel, PANELHELP_TEXTMSG_VER, "marker");
    pressOnMain(uir::Key::F1);
    EXPECT_EQ(helpVersion(), "marker");  // the second request did nothing

    ASSERT_EQ(uir::headless::closeWindow(app.helpPanel), 0);
    EXPECT_FALSE(shown(app.helpPanel));
    EXPECT_EQ(app.helpActive, 0);
    ASSERT_EQ(uir::headless::chooseMenu(uir::panelMenuBar(app.mainPanel), MENUBAR_MENU_HELP), 0);
    EXPECT_TRUE(shown(app.helpPanel));
    EXPECT_EQ(helpVersion(), "Version 1.1.0");
}

TEST_F(Navigation, DebugOpensInPlaceFilledByTheFrequencyAndASecondOpenDoesNothing) {
    slideFrequency(17.0);
    clearLogs();
    pressOnMain(uir::Key::F9);
    EXPECT_TRUE(shown(app.debugPanel));
    double top = 0, left = 0, base = 0;
    uir::getPanelAttr(app.debugPanel, uir::PanelAttr::Top, top);
    uir::getPanelAttr(app.debugPanel, uir::PanelAttr::Left, left);
    EXPECT_EQ(top, 440);
    EXPECT_EQ(left, 40);
    EXPECT_FALSE(pll().events().empty());  // the frequency went out again
    uir::getCtrlVal(app.debugPanel, PANELDEBUG_BASE_FREQ, base);
    EXPECT_NEAR(base, 17.0 / 10.666667, 1e-6);
    std::string band;
    uir::getCtrlVal(app.debugPanel, PANELDEBUG_BAND, band);
    EXPECT_EQ(band.substr(0, 2), "3 ");

    uir::setPanelAttr(app.debugPanel, uir::PanelAttr::Top, 100);
    uir::setPanelAttr(app.debugPanel, uir::PanelAttr::Left, 300);
    clearLogs();
    pressOnMain(uir::Key::F9);
    uir::getPanelAttr(app.debugPanel, uir::PanelAttr::Top, top);
    uir::getPanelAttr(app.debugPanel, uir::PanelAttr::Left, left);
    EXPECT_EQ(top, 100);
    EXPECT_EQ(left, 300);
    EXPECT_TRUE(pll().events().empty());
    for (int i = 0; i < DS4520_COUNT; ++i) EXPECT_TRUE(iox(i).log().transactions().empty());

    // Closed and opened again: back in its place.
    ASSERT_EQ(uir::headless::closeWindow(app.debugPanel), 0);
    EXPECT_EQ(app.debugActive, 0);
    pressOnMain(uir::Key::F9);
    uir::getPanelAttr(app.debugPanel, uir::PanelAttr::Top, top);
    EXPECT_EQ(top, 440);
}

TEST_F(Navigation, MoreFeaturesShowsDivisorDisplaysWhileOpenAndIsFilledOnOpening) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        clearLogs();
        if (round == 0)
            pressOnMain(uir::Key::F5);
        else
            ASSERT_EQ(uir::headless::chooseMenu(uir::panelMenuBar(app.mainPanel),
                                                MENUBAR_MORE_FEATURES_PANEL),
                      0);
        EXPECT_TRUE(shown(app.morePanel));
        EXPECT_EQ(attr(app.mainPanel, PANELMAIN_PRESCALAR, uir::Attr::Visible), 1);
        EXPECT_EQ(attr(app.mainPanel, PANELMAIN_NET_DIVISOR, uir::Attr::Visible), 1);
        EXPECT_FALSE(pll().events().empty());
        double led = -1;
        uir::getCtrlVal(app.morePanel, PANELMORE_DOUBLER_USED, led);
        EXPECT_EQ(led, 0);  // 24 GHz uses no doubler
        EXPECT_NEAR(moreValue(PANELMORE_DERIVED_FREQ), 48.0, 1e-6);

        ASSERT_EQ(uir::headless::closeWindow(app.morePanel), 0);
        EXPECT_FALSE(shown(app.morePanel));
        EXPECT_EQ(app.moreActive, 0);
        EXPECT_EQ(attr(app.mainPanel, PANELMAIN_PRESCALAR, uir::Attr::Visible), 0);
        EXPECT_EQ(attr(app.mainPanel, PANELMAIN_NET_DIVISOR, uir::Attr::Visible), 0);
    }
}

// Opening a panel re-applies the frequency, and a reconnection brings the instrument
// up from the panel; neither changes anything the operator set:
// the divisor typed at 5.3 GHz (64, which the band rounds to 65) stays as it went out.
TEST_F(Navigation, OpeningPanelsChangesNoSetting) {
    slideFrequency(5.3);
    ASSERT_EQ(uir::headless::enter(app.mainPanel, PANELMAIN_SYNC_DIVISOR, 64), 0);
    ASSERT_EQ(ioxByte(3), 65);
    const double net = mainValue(PANELMAIN_NET_DIVISOR);
    EXPECT_NEAR(net, 3.2 * 65, 1e-4);  // a whole net divisor
    app.setupModified = 0;
    for (const uir::Key key : {uir::Key::F5, uir::Key::F9}) {
        SCOPED_TRACE(key == uir::Key::F5 ? "More Features" : "Debug");
        pressOnMain(key);
        EXPECT_EQ(ioxByte(3), 65);
        EXPECT_EQ(mainValue(PANELMAIN_SYNC_DIVISOR), 65);
        EXPECT_EQ(mainValue(PANELMAIN_NET_DIVISOR), net);
        EXPECT_EQ(model::settings().syncDivisor, 64);
        EXPECT_NEAR(mainValue(PANELMAIN_FREQUENCY), 5.3, 1e-9);
        EXPECT_EQ(iox(1).pin(2), 1);
        EXPECT_EQ(app.setupModified, 0);
    }
    // Nor does a reconnection, whose bring-up replays the panel.
    sim::instrument().unplug();
    uir::headless::advance(0.5);
    sim::instrument().plug();
    uir::headless::advance(0.5);
    ASSERT_EQ(app.usbConnected, 1);
    EXPECT_EQ(ioxByte(3), 65);
    EXPECT_EQ(model::settings().syncDivisor, 64);
}

// Closing the panel leaves the alternate output as it is; opening it again puts the
// main frequency back on the instrument while the switches keep their states.
TEST_F(Navigation, ReopeningMoreFeaturesDuringAlternateOutputReappliesTheMainFrequency) {
    pressOnMain(uir::Key::F5);
    ASSERT_EQ(uir::headless::click(app.morePanel, PANELMORE_ALT_OUT_ENABLE), 0);
    ASSERT_EQ(uir::headless::enter(app.morePanel, PANELMORE_TRIG_ALT_OUT, 10), 0);
    ASSERT_EQ(ioxByte(3), 100);
    ASSERT_EQ(uir::headless::closeWindow(app.morePanel), 0);
    EXPECT_EQ(app.altOutActive, 1);

    pressOnMain(uir::Key::F5);
    EXPECT_NEAR(sim::outputModel().outputGHz, 24.0, 1e-6);
    EXPECT_EQ(ioxByte(3), 127);
    EXPECT_EQ(moreValue(PANELMORE_ALT_OUT_ENABLE), 1);
    EXPECT_EQ(attr(app.mainPanel, PANELMAIN_FREQUENCY, uir::Attr::Dimmed), 1);
}

TEST_F(Navigation, KeysActOnlyOnTheMainPanel) {
    pressOnMain(uir::Key::F1);
    ASSERT_EQ(uir::activePanel(), app.helpPanel);
    EXPECT_EQ(uir::headless::pressKey(uir::Key::F9), 0);
    EXPECT_FALSE(shown(app.debugPanel));
    EXPECT_EQ(app.debugActive, 0);
}

}  // namespace
}  // namespace paneltest
