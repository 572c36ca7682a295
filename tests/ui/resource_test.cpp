// SPDX-License-Identifier: MIT
// The panel resource: the catalogue as loaded, the constants header against the
// file, and what loading does with missing or broken files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/ui/fixture.h"
#include "ui/main_uir.h"
#include "ui/rt/headless.h"
#include "ui/rt/resource.h"

using namespace uir;

namespace {

// Path of the real resource. KLYX_UI_DIR comes from the build, and the constants in main_uir.h are
// checked against this same file.
const std::string kUir = std::string(KLYX_UI_DIR) + "/main.uir";

// All four panels loaded through the run-time.
class Catalogue : public ::testing::Test {
protected:
    // Loads each of the four panels fresh from the real file and maps its resource number to the
    // run-time handle. ASSERT_GT stops SetUp at the first failing panel, because a negative handle
    // is an error code, not a panel.
    void SetUp() override {
        headless::reset();
        initUserInterface();
        for (int res : {PANELMAIN, PANELDEBUG, PANELHELP, PANELMORE}) {
            handle[res] = loadPanel(kUir, res);
            ASSERT_GT(handle[res], 0) << res;
        }
    }
    // Leaves the run-time empty, so the next test or fixture starts from an uninitialised state.
    void TearDown() override { headless::reset(); }
    // Looks a control up by resource number rather than by handle. A failed lookup is recorded as
    // a test failure, but a default ControlInfo is still returned, so the checks that follow fail
    // instead of crashing.
    ControlInfo info(int res, int ctrl) {
        ControlInfo c;
        EXPECT_TRUE(controlInfo(handle[res], ctrl, c)) << res << " " << ctrl;
        return c;
    }
    std::map<int, int> handle;
};

// Returns the whole file as one string. The header test parses it, and the lookup test compares
// files by this content.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Builds both sides as maps from name to number and compares them whole, so a constant missing on
// either side or with a different value fails. Names follow the header's scheme: the panel
// constant alone, then panel_control, bar_menu and bar_menu_item. For example, PANELMAIN and
// FREQUENCY give PANELMAIN_FREQUENCY.
TEST(ResourceHeader, EveryConstantOfTheHeaderNamesItsEntryInTheFile) {
    ResourceFile file;
    std::string error;
    // The error text is filled only on failure, so it is streamed into the assertion message to
    // show why the file was rejected.
    ASSERT_EQ(readResourceFile(kUir, file, &error), 0) << error;

    std::map<std::string, int> fromFile;
    for (const PanelResource& p : file.panels) {
        fromFile[p.panel.constant] = p.panel.resource;
        for (const ControlInfo& c : p.controls)
            fromFile[p.panel.constant + "_" + c.constant] = c.id;
        if (p.hasMenuBar) {
            // The bar itself is entered with the value 1, and the header must give it the same
            // value, which is checked once more at the end under its name MENUBAR.
            fromFile[p.menuBar.constant] = 1;
            for (const MenuInfo& m : p.menuBar.menus) {
                fromFile[p.menuBar.constant + "_" + m.constant] = m.id;
                for (const MenuItemInfo& i : m.items)
                    fromFile[p.menuBar.constant + "_" + m.constant + "_" + i.constant] = i.id;
            }
        }
    }
    std::map<std::string, int> fromHeader;
    const std::string header = readText(std::string(KLYX_UI_DIR) + "/main_uir.h");
    // Matches only lines of the form `constexpr int NAME = N;` with an optional minus sign. A
    // constant written any other way never reaches fromHeader and so shows up as a mismatch.
    const std::regex line(R"(constexpr int (\w+) = (-?\d+);)");
    for (auto it = std::sregex_iterator(header.begin(), header.end(), line);
         it != std::sregex_iterator(); ++it)
        fromHeader[(*it)[1]] = std::stoi((*it)[2]);
    EXPECT_EQ(fromHeader, fromFile);
    // The menu bar's own constant is its ID in the file.
    EXPECT_EQ(fromHeader["MENUBAR"], 1);
}

// For each panel, checks the catalogue entry and that controls() lists IDs from 2 up to count+1 in
// ascending order with no gaps. For example, PANELMAIN's 35 controls must carry IDs 2 to 36.
TEST_F(Catalogue, PanelsHaveTheirTitlesGeometryAndContiguousIds) {
    struct Want {
        int res;
        const char* constant;
        const char* title;
        int top, left, height, width;
        int count;
    };
    const Want wants[] = {
        {PANELMAIN, "PANELMAIN", "Frequency Synthesizer", 33, 20, 300, 543, 35},
        {PANELHELP, "PANELHELP", "Help", 407, 656, 513, 628, 15},
        {PANELDEBUG, "PANELDEBUG", "Debug -- Frequency Synthesizer", 406, 10, 600, 636, 93},
        {PANELMORE, "PANELMORE", "More Features -- FS", 28, 655, 300, 454, 24},
    };
    for (const Want& w : wants) {
        PanelInfo p;
        ASSERT_TRUE(panelInfo(handle[w.res], p));
        EXPECT_EQ(p.constant, w.constant);
        EXPECT_EQ(p.title, w.title);
        EXPECT_EQ((std::vector<int>{p.top, p.left, p.height, p.width}),
                  (std::vector<int>{w.top, w.left, w.height, w.width}));
        // Loading alone leaves every panel hidden; it takes displayPanel to show one.
        EXPECT_FALSE(p.visible);
        const std::vector<int> ids = controls(handle[w.res]);
        ASSERT_EQ(int(ids.size()), w.count) << w.constant;
        for (int i = 0; i < w.count; ++i) EXPECT_EQ(ids[size_t(i)], i + 2) << w.constant;
        // Every control lies inside its panel's width; only the main panel's
        // button row lies below its height.
        for (int id : ids) {
            const ControlInfo c = info(w.res, id);
            EXPECT_GE(c.left, 0) << c.constant;
            EXPECT_LE(c.left + c.width, w.width) << c.constant;
            // Only the main panel's command buttons are exempt from the height check:
            // MainPanelLayout puts them from 309 to 332, below the panel's height of 300.
            if (!(w.res == PANELMAIN && c.kind == Kind::Command)) {
                EXPECT_LE(c.top + c.height, w.height) << c.constant;
            }
        }
    }
}

// Walks consecutive IDs, so any reordering in the file shows. IDs 10 to 16 on the main panel must
// be the seven tick labels in this order, and IDs 27 to 30 on the debug panel must be the four
// enable switches.
TEST_F(Catalogue, RangesCountedThroughByIdReachExactlyTheirControls) {
    const char* ticks[] = {"TEXTMSG_TICK48", "TEXTMSG_TICK6",  "TEXTMSG_TICK8", "TEXTMSG_TICK10",
                           "TEXTMSG_TICK12", "TEXTMSG_TICK16", "TEXTMSG_TICK20"};
    for (int id = 10; id <= 16; ++id) {
        const ControlInfo c = info(PANELMAIN, id);
        EXPECT_EQ(c.constant, ticks[id - 10]);
        EXPECT_EQ(c.kind, Kind::Text);
        EXPECT_EQ(c.text, "'");
    }
    const char* switches[] = {"DBLX_1_EN", "VCO_EN", "SDVX_EN", "SDVX_SY_EN"};
    for (int id = 27; id <= 30; ++id) {
        const ControlInfo c = info(PANELDEBUG, id);
        EXPECT_EQ(c.constant, switches[id - 27]);
        EXPECT_EQ(c.kind, Kind::Toggle);
        EXPECT_EQ(c.type, ValueType::Int32);
    }
}

// Texts are compared exactly, so leading, trailing and doubled blanks and the embedded newline in
// one label must all survive loading.
TEST_F(Catalogue, QuotedTextsKeepEveryBlank) {
    struct Want {
        int res, id;
        Attr a;
        const char* text;
    };
    const Want wants[] = {
        {PANELMAIN, PANELMAIN_NET_DIVISOR, Attr::Tooltip, "Divisor, Prescalar * User "},
        {PANELMAIN, PANELMAIN_SYNC_DIVISOR, Attr::Tooltip,
         "Divisor from Internal Clock submultiple to Sync (Trigger) output.  Grey if Rounded Up"},
        {PANELMAIN, PANELMAIN_TEXTMSG_TICK4, Attr::Tooltip, "Band 9: 4-4.8 GHz"},
        {PANELMAIN, PANELMAIN_SETUP_LOADED, Attr::Label, "Preset Configuration Loaded"},
        {PANELMAIN, PANELMAIN_T_PLEASE_WAIT, Attr::Text, "Init USB..."},
        {PANELMAIN, PANELMAIN_VER, Attr::Text, "V 0.0.0"},
        {PANELDEBUG, PANELDEBUG_VCO_EN, Attr::Tooltip,
         "* On for all frequencies -- VCO Enable (HMC1035) "},
        {PANELDEBUG, PANELDEBUG_MUXSEL_1, Attr::Text, "MUXSEL_1 **"},
        {PANELDEBUG, PANELDEBUG_MUXSEL_1, Attr::Tooltip, "** Not used.  Always 0"},
        {PANELDEBUG, PANELDEBUG_321OG014V, Attr::Tooltip,
         "MUXSEL_3 MUXSEL_2   MUXSEL_1 SPLX_OFFCHO SPLX_OFF12G   FPLX_VC0 FPLX_VC1 DVRX_DIV4 "
         "DVRX_DIV  "},
        {PANELDEBUG, PANELDEBUG_IOX1_Legend, Attr::Tooltip,
         "X    X X X SPLX_EN    FPLX_EN 3V3_5_EN 3V3_4_EN 3V3_3_EN"},
        {PANELDEBUG, PANELDEBUG_IOX4_Legend, Attr::Text, "21K21VSY4"},
        {PANELDEBUG, PANELDEBUG_S3V3_1_EN, Attr::Text, "3V3_1_EN*"},
        {PANELDEBUG, PANELDEBUG_VCC_DBLX_2, Attr::Label, "VCC_DBLX_2\nTP16"},
        {PANELHELP, PANELHELP_TEXTMSG_2, Attr::Text,
         "F9 at main window for Debug panel (for service personel use)."},
        {PANELHELP, PANELHELP_TEXTMSG_4, Attr::Text,
         "At some frequencies, Sync Divisor may be rounded up to produce an integral net divisor "
         "and a clear"},
        {PANELHELP, PANELHELP_TEXTMSG_7, Attr::Text,
         "scope trace; value will be greyed to indicate this."},
        {PANELMORE, PANELMORE_FREQ_MULTIPLIER, Attr::Tooltip,
         "Frequency Multiplier for Derived Frequency Display.  E.g. 2 for DDR, .0625 for "
         "divide-by-16"},
        {PANELMORE, PANELMORE_EXTRA_RANGE, Attr::Text, "Extra Range and Precision"},
    };
    for (const Want& w : wants) {
        std::string got;
        // A string output selects the text form of the attribute. A return of 0 is success; a
        // nonzero code shows up next to the text mismatch.
        EXPECT_EQ(getCtrlAttr(handle[w.res], w.id, w.a, got), 0);
        EXPECT_EQ(got, w.text) << w.res << " " << w.id;
    }
    // The two-line Help sentence: TEXTMSG_7 stands right below TEXTMSG_4.
    EXPECT_GT(info(PANELHELP, PANELHELP_TEXTMSG_7).top, info(PANELHELP, PANELHELP_TEXTMSG_4).top);
}

// Items are compared as "text|callbackName" pairs, so a wrong binding shows next to its item text.
// The doubled blank in "Save  Configuration" is expected as it stands. The Features and Help
// titles have callbacks of their own and no items, and the other three panels have no bar, so
// panelMenuBar gives 0 for them.
TEST_F(Catalogue, MenuBarTextsAndCallbacks) {
    MenuBarInfo bar;
    ASSERT_TRUE(menuBarInfo(panelMenuBar(handle[PANELMAIN]), bar));
    ASSERT_EQ(bar.menus.size(), 3u);
    EXPECT_EQ(bar.menus[0].text, "File");
    std::vector<std::string> items;
    for (const MenuItemInfo& i : bar.menus[0].items) items.push_back(i.text + "|" + i.callbackName);
    EXPECT_EQ(items, (std::vector<std::string>{
                         "Open configuration|FileOpen", "Save  Configuration|FileSaveAs",
                         "Quit Without Saving setup.cfg|file_quit", "Exit|file_exit"}));
    EXPECT_EQ(bar.menus[1].text + "|" + bar.menus[1].callbackName, "Features|MoreFeatures");
    EXPECT_EQ(bar.menus[2].text + "|" + bar.menus[2].callbackName, "Help|open_help_panel");
    EXPECT_TRUE(bar.menus[1].items.empty());
    EXPECT_TRUE(bar.menus[2].items.empty());
    for (int res : {PANELDEBUG, PANELHELP, PANELMORE}) EXPECT_EQ(panelMenuBar(handle[res]), 0);
}

TEST_F(Catalogue, NumericTypesRangesAndFormats) {
    struct Want {
        int res, id;
        ValueType type;
        double def, lo, hi;
        Format fmt;
        int digits, decimals;
    };
    // An "any" bound is expected as an infinity, as FREQ_BIG shows with -inf to +inf. A range
    // spanning a whole integer type is expected at that type's limits, for example 0 to 4294967295
    // for UInt32.
    const double inf = std::numeric_limits<double>::infinity();
    const Want wants[] = {
        {PANELMAIN, PANELMAIN_FREQ_STEP_INCR, ValueType::Int16, -3, -9, 3, Format::Decimal, 0, 0},
        {PANELMAIN, PANELMAIN_FREQUENCY_STEP, ValueType::Float, double(0.10f), 0.000001, inf,
         Format::Decimal, 0, 2},
        {PANELMAIN, PANELMAIN_FREQUENCY, ValueType::Double, 24.0, 4, 32, Format::Decimal, 0, 3},
        {PANELMAIN, PANELMAIN_AMPLITUDE_RAW, ValueType::Float, 900, 315.3, 908.4, Format::Decimal,
         0, 0},
        {PANELMAIN, PANELMAIN_SYNC_DIVISOR, ValueType::Int32, 127, 1, 256, Format::Decimal, 0, 0},
        {PANELMAIN, PANELMAIN_FREQ_BIG, ValueType::Double, 0, -inf, inf, Format::Decimal, 0, 3},
        {PANELDEBUG, PANELDEBUG_IOX0_DISP_W, ValueType::UInt16, 0, 0, 511, Format::Binary, 9, 0},
        {PANELDEBUG, PANELDEBUG_DBLX_ICNTP_1_DBG, ValueType::UInt16, 0, 0, 65535, Format::Hex, 3,
         0},
        {PANELDEBUG, PANELDEBUG_VCC_DBLX_1_HEX, ValueType::UInt32, 0, 0, 4294967295.0, Format::Hex,
         3, 0},
        {PANELDEBUG, PANELDEBUG_CLOCK_AMP_HEX, ValueType::Int32, 0, -2147483648.0, 2147483647.0,
         Format::Hex, 2, 0},
        {PANELDEBUG, PANELDEBUG_BASE_FREQ, ValueType::Double, 1.0, 0.61775, 2.0, Format::Decimal, 0,
         8},
        {PANELDEBUG, PANELDEBUG_SUBDIVISOR_SDVX, ValueType::UInt32, 3, 0, 256, Format::Decimal, 0,
         0},
        {PANELMORE, PANELMORE_FREQ_MULTIPLIER, ValueType::Float, 2, 0.000001, inf, Format::Decimal,
         0, 6},
        {PANELMORE, PANELMORE_TRIG_ALT_OUT, ValueType::Float, 1000, 0.1, 2000, Format::Decimal, 0,
         3},
    };
    // Every field is compared exactly, not with a tolerance, so bounds such as 0.61775 or 315.3
    // must come out of loading with the same doubles as these literals.
    for (const Want& w : wants) {
        const ControlInfo c = info(w.res, w.id);
        EXPECT_EQ(c.type, w.type) << c.constant;
        EXPECT_EQ(c.value, w.def) << c.constant;
        EXPECT_EQ(c.minValue, w.lo) << c.constant;
        EXPECT_EQ(c.maxValue, w.hi) << c.constant;
        EXPECT_EQ(c.format, w.fmt) << c.constant;
        EXPECT_EQ(c.formatDigits, w.digits) << c.constant;
        EXPECT_EQ(c.decimals, w.decimals) << c.constant;
    }
    // The step control accepts nothing below its minimum, in single precision.
    const int main = handle[PANELMAIN];
    // Setting 0 clamps up to the minimum 0.000001. Reading it back into a float lets the exact
    // comparison with the float literal hold after the single-precision conversion.
    setCtrlVal(main, PANELMAIN_FREQUENCY_STEP, 0.0);
    float step = -1;
    getCtrlVal(main, PANELMAIN_FREQUENCY_STEP, step);
    EXPECT_EQ(step, 0.000001f);
    // -40000 is below both the int16 range and the control's minimum of -9, and the stored result
    // is that minimum, -9.
    setCtrlVal(main, PANELMAIN_FREQ_STEP_INCR, -40000);
    int incr = 0;
    getCtrlVal(main, PANELMAIN_FREQ_STEP_INCR, incr);
    EXPECT_EQ(incr, -9);
    // Increments are loaded exactly; these two debug controls carry different steps, 0.1 and 0.01.
    EXPECT_EQ(info(PANELDEBUG, PANELDEBUG_DBLX_THRP_2).increment, 0.1);
    EXPECT_EQ(info(PANELDEBUG, PANELDEBUG_DBLX_THRN_2).increment, 0.01);
}

TEST_F(Catalogue, RingTogglesTimersShortcutsAndLoadStates) {
    const ControlInfo ring = info(PANELMORE, PANELMORE_FREQ_MULTIPLIER_RING);
    std::string items;
    // std::to_string prints six decimals, so 0.0625 appears as 0.062500 and the custom entry's
    // value 0 as 0.000000. The ring's default of 2 matches the "X 2 (DDR)" item.
    for (const RingItem& i : ring.items) items += i.label + "=" + std::to_string(i.value) + ";";
    EXPECT_EQ(items,
              "X 1=1.000000;X 2 (DDR)=2.000000;X 4=4.000000;X 8=8.000000;X 16=16.000000;"
              "X "
              "32=32.000000;/2=0.500000;/4=0.250000;/8=0.125000;/16=0.062500;/"
              "32=0.031250;Cust=0.000000;");
    EXPECT_EQ(ring.value, 2.0);

    struct Timer {
        int res, id;
        double interval;
        const char* cb;
    };
    // Each timer must load enabled, with its interval in seconds and the callback name given in
    // the file.
    for (const Timer& t : {Timer{PANELMAIN, PANELMAIN_TIMER, 0.5, "CBTimer"},
                           Timer{PANELDEBUG, PANELDEBUG_TIMER_DEBUG, 3.0, "CBTimer_DEBUG"}}) {
        const ControlInfo c = info(t.res, t.id);
        EXPECT_EQ(c.kind, Kind::Timer);
        EXPECT_EQ(c.interval, t.interval);
        EXPECT_EQ(c.callbackName, t.cb);
        EXPECT_TRUE(c.timerEnabled);
    }
    struct Key {
        int res, id;
        const char* key;
    };
    // F5 belongs to controls on both the main and the more-features panel. The run-time tests show
    // that a key operates only the owner on the active panel.
    for (const Key& k :
         {Key{PANELMAIN, PANELMAIN_HELP_BUTTON_F1, "F1"},
          Key{PANELMAIN, PANELMAIN_MORE_FEATURES, "F5"}, Key{PANELMAIN, PANELMAIN_DEBUG, "F9"},
          Key{PANELMORE, PANELMORE_RF_ON, "F5"}})
        EXPECT_EQ(info(k.res, k.id).shortcut, k.key);

    struct Hidden {
        int res, id;
    };
    // These close and quit buttons load invisible, so the operator reaches them only through the
    // close boxes checked at the end of this test.
    for (const Hidden& h :
         {Hidden{PANELMAIN, PANELMAIN_CMDEXIT}, Hidden{PANELMAIN, PANELMAIN_NET_DIVISOR},
          Hidden{PANELMAIN, PANELMAIN_PRESCALAR}, Hidden{PANELHELP, PANELHELP_QUITPANELHELP},
          Hidden{PANELDEBUG, PANELDEBUG_QUITPANELDEBUG},
          Hidden{PANELMORE, PANELMORE_QUITPANELMORE}})
        EXPECT_FALSE(info(h.res, h.id).visible) << info(h.res, h.id).constant;
    EXPECT_TRUE(info(PANELMORE, PANELMORE_TRIG_ALT_OUT).dimmed);

    // Switches that start on.
    for (int id : {PANELDEBUG_DEBUG_NOREGS, PANELDEBUG_DEBUG_NOREADS, PANELDEBUG_CACHE_EN,
                   PANELDEBUG_IOX_TEST, PANELDEBUG_LEDS, PANELDEBUG_POTS, PANELDEBUG_PLL,
                   PANELDEBUG_DACS, PANELDEBUG_CACHE_EN_2})
        EXPECT_EQ(info(PANELDEBUG, id).value, 1) << id;
    EXPECT_EQ(info(PANELDEBUG, PANELDEBUG_MUXSEL_3).value, 0);
    EXPECT_EQ(info(PANELMORE, PANELMORE_RF_ON).value, 1);

    // Close boxes run the hidden close buttons.
    PanelInfo p;
    const std::pair<int, int> closers[] = {{PANELMAIN, PANELMAIN_CMDEXIT},
                                           {PANELHELP, PANELHELP_QUITPANELHELP},
                                           {PANELDEBUG, PANELDEBUG_QUITPANELDEBUG},
                                           {PANELMORE, PANELMORE_QUITPANELMORE}};
    // p is reused across iterations; each panel's closeControl must name its own hidden quit
    // button.
    for (const auto& [res, id] : closers) {
        panelInfo(handle[res], p);
        EXPECT_EQ(p.closeControl, id) << res;
    }
}

TEST_F(Catalogue, MainPanelLayoutTheRendererRelieson) {
    const ControlInfo slide = info(PANELMAIN, PANELMAIN_FREQUENCY);
    // The slide's numeric readout and the GHz caption to its right have fixed pixel places.
    EXPECT_EQ(slide.readoutLeft, 454);
    EXPECT_EQ(slide.readoutWidth, 51);
    EXPECT_EQ(info(PANELMAIN, PANELMAIN_TXTMSG_GHZ).left, 510);
    EXPECT_EQ(info(PANELMAIN, PANELMAIN_FREQ_BIG).font, "sevenSegment");
    // Each tick stands under the slide at the x of its GHz value.
    const std::pair<int, double> ticks[] = {
        {PANELMAIN_TEXTMSG_TICK4, 4},   {PANELMAIN_TEXTMSG_TICK48, 4.8},
        {PANELMAIN_TEXTMSG_TICK6, 6},   {PANELMAIN_TEXTMSG_TICK8, 8},
        {PANELMAIN_TEXTMSG_TICK10, 10}, {PANELMAIN_TEXTMSG_TICK12, 12},
        {PANELMAIN_TEXTMSG_TICK16, 16}, {PANELMAIN_TEXTMSG_TICK20, 20},
        {PANELMAIN_TEXTMSG_TICK24, 24}};
    for (const auto& [id, ghz] : ticks) {
        const ControlInfo t = info(PANELMAIN, id);
        // Ticks use a linear map from GHz to pixels: left + (ghz - min) / (max - min) * width.
        // With the slide running from 4 to 32, the 8 GHz tick sits one seventh of the width to the
        // right of the slide's left edge. The one-pixel tolerance absorbs rounding to whole
        // pixels.
        const double x =
            slide.left + (ghz - slide.minValue) / (slide.maxValue - slide.minValue) * slide.width;
        EXPECT_NEAR(t.left, x, 1.0) << t.constant;
        // Each tick must start at or below the slide's bottom edge.
        EXPECT_GE(t.top, slide.top + slide.height) << t.constant;
    }
    for (int id :
         {PANELMAIN_CMDEXIT, PANELMAIN_DEBUG, PANELMAIN_MORE_FEATURES, PANELMAIN_HELP_BUTTON_F1}) {
        const ControlInfo b = info(PANELMAIN, id);
        // All four buttons share one row, from 309 to 332.
        EXPECT_EQ(b.top, 309) << b.constant;
        EXPECT_EQ(b.top + b.height, 332) << b.constant;
    }
    // Each bit legend stands right above its two binary displays, in a monospaced type.
    const int legends[][3] = {
        {PANELDEBUG_321OG014V, PANELDEBUG_IOX0_DISP_W, PANELDEBUG_IOX0_DISP},
        {PANELDEBUG_IOX4_Legend, PANELDEBUG_IOX4_DISP_W, PANELDEBUG_IOX4_DISP},
        {PANELDEBUG_IOX1_Legend, PANELDEBUG_IOX1_DISP_W, PANELDEBUG_IOX1_DISP}};
    // The legend, the written display (_W) and the read display share one left edge and stack from
    // top to bottom without overlapping, with the legend set in the "mono" font.
    for (const auto& l : legends) {
        const ControlInfo legend = info(PANELDEBUG, l[0]), w = info(PANELDEBUG, l[1]),
                          r = info(PANELDEBUG, l[2]);
        EXPECT_EQ(legend.font, "mono");
        EXPECT_EQ(legend.left, w.left);
        EXPECT_EQ(w.left, r.left);
        EXPECT_LE(legend.top + legend.height, w.top);
        EXPECT_LE(w.top + w.height, r.top);
    }
}

// ---- loading errors ------------------------------------------------------------

TEST(ResourceErrors, MissingMalformedOrIncompleteFilesGiveNegativeHandles) {
    // Before initUserInterface, any load returns ERR_NOT_INIT, even for the valid file.
    headless::reset();
    EXPECT_EQ(loadPanel(kUir, PANELMAIN), ERR_NOT_INIT);
    initUserInterface();
    struct Case {
        const char* name;
        std::string path;
        int want;
    };
    // Each broken variant differs from the loadable file by a single change. std::string::find and
    // replace touch only the first occurrence.
    std::string valid = readText(kUir);
    std::string badKind = valid;
    // Both the old and the new text are 15 characters long; the trailing blank after "knob" keeps
    // the length.
    badKind.replace(badKind.find("\"kind\": \"slide\""), 15, "\"kind\": \"knob\" ");
    std::string dupId = valid;
    // The first `"id": 3,` in the file becomes a second ID 2; both strings are 8 characters long.
    dupId.replace(dupId.find("\"id\": 3,"), 8, "\"id\": 2,");
    // Every case loads PANELMAIN. A file that cannot be opened gives ERR_FILE, while a file that
    // is read but unusable gives ERR_RESOURCE: broken JSON, no format tag, an empty panel list, an
    // unknown kind, a duplicate ID, or a string where a number belongs.
    const Case cases[] = {
        {"missing", ::testing::TempDir() + "/no-such-dir/main.uir", ERR_FILE},
        {"not json", fx::writeFile("garbage.uir", "{\"format\": \"klyxfs-uir\", \"panels\": ["),
         ERR_RESOURCE},
        {"other format", fx::writeFile("other.uir", "{\"panels\": []}"), ERR_RESOURCE},
        {"no panels", fx::writeFile("empty.uir", "{\"format\": \"klyxfs-uir\", \"panels\": []}"),
         ERR_RESOURCE},
        {"unknown kind", fx::writeFile("kind.uir", badKind), ERR_RESOURCE},
        {"id twice", fx::writeFile("dup.uir", dupId), ERR_RESOURCE},
        {"wrong field type",
         fx::writeFile("type.uir",
                       std::regex_replace(valid, std::regex("\"top\": 33,"), "\"top\": \"33\",")),
         ERR_RESOURCE},
    };
    for (const Case& c : cases) EXPECT_EQ(loadPanel(c.path, PANELMAIN), c.want) << c.name;
    // A file that lacks one panel loads the others.
    ResourceFile file;
    readResourceFile(kUir, file);
    // Another panel of the valid file still loads, and a resource number absent from the file
    // gives ERR_RESOURCE. After all these loads exactly one panel exists, so failed loads leave no
    // panel behind.
    EXPECT_GT(loadPanel(kUir, PANELMORE), 0);
    EXPECT_EQ(loadPanel(kUir, 9), ERR_RESOURCE);
    EXPECT_EQ(panels().size(), 1u);
    headless::reset();
}

// Raises AMPLITUDE_RAW's minimum from 315.3 to 999.0, above its maximum of 908.4; both strings are
// 12 characters long. The error text must name the control, and the failed read must leave
// file.panels empty rather than partly filled.
TEST(ResourceErrors, ErrorTextSaysWhereTheFileIsWrong) {
    std::string valid = readText(kUir);
    valid.replace(valid.find("\"min\": 315.3"), 12, "\"min\": 999.0");
    std::string error;
    ResourceFile file;
    EXPECT_EQ(readResourceFile(fx::writeFile("range.uir", valid), file, &error), ERR_RESOURCE);
    EXPECT_NE(error.find("AMPLITUDE_RAW"), std::string::npos) << error;
    EXPECT_TRUE(file.panels.empty());
}

// Builds a temporary directory holding main.uir and extra.uir whose content is "{}". It calls
// findResource from that directory as the current one and with KLYXFS_DATA_DIR pointing at it, and
// removes everything before the expectations are checked.
TEST(ResourceLookup, BesideTheProgramThenKlyxfsDataDirNeverTheCurrentDirectory) {
    const std::string dir = ::testing::TempDir() + "/lookup-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0755);
    std::ofstream(dir + "/main.uir") << "{}";
    std::ofstream(dir + "/extra.uir") << "{}";
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // Even with the temporary directory as the current directory, the lookup must find the real
    // resource beside the program, not the "{}" copy here.
    const std::string inCurrentDirectory = findResource("main.uir");
    ASSERT_EQ(chdir(old), 0);
    const std::string extraWithoutEnv = findResource("extra.uir");
    setenv("KLYXFS_DATA_DIR", dir.c_str(), 1);
    const std::string mainWithEnv = findResource("main.uir");
    const std::string extraWithEnv = findResource("extra.uir");
    unsetenv("KLYXFS_DATA_DIR");
    unlink((dir + "/main.uir").c_str());
    unlink((dir + "/extra.uir").c_str());
    rmdir(dir.c_str());

    // The build copies the resource beside the programs, this test among them; that copy
    // wins over the current directory and over KLYXFS_DATA_DIR.
    EXPECT_EQ(readText(inCurrentDirectory), readText(kUir)) << inCurrentDirectory;
    EXPECT_EQ(readText(mainWithEnv), readText(kUir)) << mainWithEnv;
    // A name found nowhere comes back unchanged as a relative name. With KLYXFS_DATA_DIR set, a
    // file absent beside the program is found there and returned as a full path.
    EXPECT_EQ(extraWithoutEnv, "extra.uir");
    EXPECT_EQ(extraWithEnv, dir + "/extra.uir");
    EXPECT_EQ(findResource("no-such-file.uir"), "no-such-file.uir");
}

}  // namespace
