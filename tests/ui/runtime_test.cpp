// SPDX-License-Identifier: MIT
// The run-time's event rules, values, attributes, timers, pop-ups and loop,
// driven through the headless operator calls on a small fixture resource.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tests/ui/fixture.h"
#include "ui/rt/headless.h"

using namespace uir;
namespace hl = uir::headless;

namespace {

// Each test gets the RuntimeTest setup: a fresh run-time, the virtual clock at its start, `panel`
// active and `other` shown behind it.
class Runtime : public ::testing::Test, public fx::RuntimeTest {};

using Events = std::vector<int>;
// The two sequences operator actions produce: a change of value gives VAL_CHANGED then COMMIT, and
// a command button gives COMMIT only.
const Events kValueThenCommit = {EVENT_VAL_CHANGED, EVENT_COMMIT};
const Events kCommitOnly = {EVENT_COMMIT};

TEST_F(Runtime, OperatorActionsDeliverTheirEventsAndProgramWritesNone) {
    EXPECT_EQ(hl::click(panel, fx::BUTTON), 0);
    EXPECT_EQ(fx::eventsOf(panel, fx::BUTTON), kCommitOnly);

    EXPECT_EQ(hl::click(panel, fx::SWITCH), 0);
    EXPECT_EQ(fx::eventsOf(panel, fx::SWITCH), kValueThenCommit);
    int on = 0;
    getCtrlVal(panel, fx::SWITCH, on);
    EXPECT_EQ(on, 1);

    EXPECT_EQ(hl::enter(panel, fx::SMALL, 2), 0);
    EXPECT_EQ(fx::eventsOf(panel, fx::SMALL), kValueThenCommit);

    EXPECT_EQ(hl::type(panel, fx::NAME, "abc"), 0);
    EXPECT_EQ(fx::eventsOf(panel, fx::NAME), kValueThenCommit);

    // Each drag step raises its own VAL_CHANGED; the single COMMIT comes only with the release.
    EXPECT_EQ(hl::drag(panel, fx::SLIDER, 10), 0);
    EXPECT_EQ(hl::drag(panel, fx::SLIDER, 11), 0);
    EXPECT_EQ(hl::release(panel, fx::SLIDER), 0);
    EXPECT_EQ(fx::eventsOf(panel, fx::SLIDER),
              (Events{EVENT_VAL_CHANGED, EVENT_VAL_CHANGED, EVENT_COMMIT}));

    // Values written by the program raise nothing.
    const size_t before = fx::rec.events.size();
    // Values set by the program change silently; only operator actions through the headless calls
    // raise events.
    setCtrlVal(panel, fx::SMALL, 1);
    setCtrlVal(panel, fx::SWITCH, 0);
    setCtrlVal(panel, fx::NAME, "x");
    setCtrlVal(panel, fx::SLIDER, 5.0);
    EXPECT_EQ(fx::rec.events.size(), before);
}

// Controls that exist but are out of the operator's reach return ERR_INACTIVE: dimmed, hidden at
// load, indicator mode, or on a hidden panel. An action that does not suit the control's kind,
// such as entering into a text or clicking a numeric, returns ERR_TYPE, and unknown IDs give
// ERR_CONTROL or ERR_PANEL. No refused action raises an event, and the indicator keeps its value.
TEST_F(Runtime, OperatorCannotReachDimmedHiddenDisplayOnlyOrUnshownControls) {
    setCtrlAttr(panel, fx::BUTTON, Attr::Dimmed, 1);
    EXPECT_EQ(hl::click(panel, fx::BUTTON), ERR_INACTIVE);
    EXPECT_EQ(hl::click(panel, fx::CLOSE), ERR_INACTIVE);  // hidden at load
    EXPECT_EQ(hl::enter(panel, fx::SHOW, 3), ERR_INACTIVE);
    EXPECT_EQ(hl::enter(panel, fx::CAPTION, 3), ERR_TYPE);
    EXPECT_EQ(hl::click(panel, fx::SMALL), ERR_TYPE);
    hidePanel(other);
    EXPECT_EQ(hl::click(other, fx::OTHER_BUTTON), ERR_INACTIVE);
    EXPECT_EQ(hl::click(panel, 99), ERR_CONTROL);
    EXPECT_EQ(hl::click(77, 2), ERR_PANEL);
    EXPECT_TRUE(fx::rec.events.empty());
    double v = 0;
    getCtrlVal(panel, fx::SHOW, v);
    EXPECT_EQ(v, 0);
}

TEST_F(Runtime, ValuesAreConvertedToTheTypeAndClampedToTheRange) {
    struct Case {
        int ctrl;
        double in;
        double want;
    };
    const double kU32Max = 4294967295.0;
    // Whole-number types drop the fraction toward zero (-2.7 gives -2, 12.99 gives 12), then clamp
    // to the control's range, or to the type's limits where the range is "any" (ANY given 1e12
    // gives 2147483647). Float controls round to single precision, and a toggle turns any nonzero
    // value, even -1, into 1.
    const Case cases[] = {
        {fx::SMALL, 7.9, 3},
        {fx::SMALL, -20, -9},
        {fx::SMALL, -2.7, -2},
        {fx::SMALL, 2.9, 2},
        {fx::BIG, -5, 0},
        {fx::BIG, 5e9, kU32Max},
        {fx::BIG, 12.99, 12},
        {fx::FLT, 0.1, double(0.1f)},
        {fx::FLT, -1e30, double(-1e30f)},
        {fx::STEP, 0, double(0.000001f)},
        {fx::STEP, -3, double(0.000001f)},
        {fx::STEP, 1e9, 1e9},
        {fx::SLIDER, 0.1, 4},
        {fx::SLIDER, 40, 32},
        {fx::SLIDER, 12.345678, 12.345678},
        {fx::SWITCH, 5, 1},
        {fx::SWITCH, -1, 1},
        {fx::SWITCH, 0, 0},
        {fx::ANY, 1e12, 2147483647.0},
        {fx::ANY, -1e12, -2147483648.0},
        {fx::RING, 0.0625, 0.0625},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(setCtrlVal(panel, c.ctrl, c.in), 0) << c.ctrl << " " << c.in;
        double got = -999;
        getCtrlVal(panel, c.ctrl, got);
        EXPECT_EQ(got, c.want) << "control " << c.ctrl << " given " << c.in;
    }
    // An operator entry is clamped the same way before its events.
    EXPECT_EQ(hl::enter(panel, fx::SMALL, 100), 0);
    int small = 0;
    getCtrlVal(panel, fx::SMALL, small);
    EXPECT_EQ(small, 3);
}

// Refused values return ERR_TYPE and leave the old value in place: a ring takes only one of its
// item values, and NaN, text for a number, a number for a string control, and any value for a
// command button are all refused. Ring indexes count from 0, so index 2 picks 0.0625 and index 3,
// past the last of the three items, is refused.
TEST_F(Runtime, ValuesThatDoNotFitAreRefusedAndLeaveTheControlAlone) {
    setCtrlVal(panel, fx::RING, 1.0);
    EXPECT_EQ(setCtrlVal(panel, fx::RING, 3.0), ERR_TYPE);  // not one of the items
    EXPECT_EQ(setCtrlVal(panel, fx::SMALL, std::nan("")), ERR_TYPE);
    EXPECT_EQ(setCtrlVal(panel, fx::SMALL, "3"), ERR_TYPE);
    EXPECT_EQ(setCtrlVal(panel, fx::NAME, 3.0), ERR_TYPE);
    EXPECT_EQ(setCtrlVal(panel, fx::BUTTON, 1.0), ERR_TYPE);
    double ring = 0;
    int small = 0;
    getCtrlVal(panel, fx::RING, ring);
    getCtrlVal(panel, fx::SMALL, small);
    EXPECT_EQ(ring, 1.0);
    EXPECT_EQ(small, -3);
    int index = -1;
    EXPECT_EQ(setCtrlIndex(panel, fx::RING, 2), 0);
    getCtrlIndex(panel, fx::RING, index);
    getCtrlVal(panel, fx::RING, ring);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(ring, 0.0625);
    EXPECT_EQ(setCtrlIndex(panel, fx::RING, 3), ERR_TYPE);
}

// Reading into int or unsigned keeps the stored value's 32-bit pattern: 0xFFFFFFF0 reads as -16
// through int, and SMALL's -9 reads as 0xFFFFFFF7 through unsigned.
TEST_F(Runtime, WholeNumberReadsKeepThe32BitPattern) {
    setCtrlVal(panel, fx::BIG, 0xFFFFFFF0u);
    int asInt = 0;
    unsigned asUnsigned = 0;
    getCtrlVal(panel, fx::BIG, asInt);
    getCtrlVal(panel, fx::BIG, asUnsigned);
    EXPECT_EQ(asInt, -16);
    EXPECT_EQ(asUnsigned, 0xFFFFFFF0u);
    setCtrlVal(panel, fx::SMALL, -9);
    getCtrlVal(panel, fx::SMALL, asUnsigned);
    EXPECT_EQ(asUnsigned, 0xFFFFFFF7u);
}

TEST_F(Runtime, AttributesReadBackAndRangeChangesReclampTheValue) {
    EXPECT_EQ(setCtrlAttr(panel, fx::SLIDER, Attr::Increment, 0.001), 0);
    EXPECT_EQ(setCtrlAttr(panel, fx::SLIDER, Attr::Decimals, 6), 0);
    EXPECT_EQ(setCtrlAttr(panel, fx::SLIDER, Attr::ReadoutLeft, 446), 0);
    EXPECT_EQ(setCtrlAttr(panel, fx::SLIDER, Attr::ReadoutWidth, 68), 0);
    EXPECT_EQ(setCtrlAttr(panel, fx::CAPTION, Attr::Left, 514), 0);
    EXPECT_EQ(setCtrlAttr(panel, fx::FLT, Attr::DigitColor, 0x006600), 0);
    EXPECT_EQ(setCtrlAttr(panel, fx::NAME, Attr::TextBgColor, 0xFFFF00), 0);
    EXPECT_EQ(setCtrlAttr(panel, fx::NAME, Attr::Label, "Named "), 0);
    EXPECT_EQ(setCtrlAttr(panel, fx::CAPTION, Attr::Visible, 0), 0);
    struct Want {
        int ctrl;
        Attr a;
        double v;
    };
    // Numeric attributes, colours and Visible included, read back through a double exactly as they
    // were set.
    for (const Want& w :
         {Want{fx::SLIDER, Attr::Increment, 0.001}, Want{fx::SLIDER, Attr::Decimals, 6},
          Want{fx::SLIDER, Attr::ReadoutLeft, 446}, Want{fx::SLIDER, Attr::ReadoutWidth, 68},
          Want{fx::CAPTION, Attr::Left, 514}, Want{fx::FLT, Attr::DigitColor, 0x006600},
          Want{fx::NAME, Attr::TextBgColor, 0xFFFF00}, Want{fx::CAPTION, Attr::Visible, 0}}) {
        double got = -1;
        EXPECT_EQ(getCtrlAttr(panel, w.ctrl, w.a, got), 0);
        EXPECT_EQ(got, w.v) << int(w.a);
    }
    std::string label;
    getCtrlAttr(panel, fx::NAME, Attr::Label, label);
    EXPECT_EQ(label, "Named ");

    // A text control's value is its text.
    setCtrlAttr(panel, fx::CAPTION, Attr::Text, "MHz");
    std::string caption;
    getCtrlVal(panel, fx::CAPTION, caption);
    EXPECT_EQ(caption, "MHz");

    // Lowering the minimum keeps the value; raising it above the value pulls it up.
    setCtrlVal(panel, fx::SLIDER, 5.0);
    setCtrlAttr(panel, fx::SLIDER, Attr::MinValue, 0.05);
    setCtrlVal(panel, fx::SLIDER, 0.06);
    double f = 0;
    getCtrlVal(panel, fx::SLIDER, f);
    EXPECT_EQ(f, 0.06);
    setCtrlAttr(panel, fx::SLIDER, Attr::MinValue, 4.0);
    getCtrlVal(panel, fx::SLIDER, f);
    EXPECT_EQ(f, 4.0);

    // Attributes that do not belong to the control.
    EXPECT_EQ(setCtrlAttr(panel, fx::SMALL, Attr::ReadoutLeft, 1), ERR_TYPE);
    EXPECT_EQ(setCtrlAttr(panel, fx::CAPTION, Attr::Increment, 1), ERR_TYPE);
    EXPECT_EQ(setCtrlAttr(panel, fx::SLIDER, Attr::MinValue, 40), ERR_TYPE);  // above max
    EXPECT_EQ(setCtrlAttr(panel, fx::SLIDER, Attr::Label, 1.0), ERR_TYPE);
}

TEST_F(Runtime, PanelAttributesAndActivePanel) {
    const std::string title = "Frequency Synthesizer                                 ZELOVANT";
    EXPECT_EQ(setPanelAttr(panel, PanelAttr::Title, title), 0);
    EXPECT_EQ(setPanelAttr(panel, PanelAttr::Top, 440), 0);
    EXPECT_EQ(setPanelAttr(panel, PanelAttr::Height, 600), 0);
    PanelInfo info;
    ASSERT_TRUE(panelInfo(panel, info));
    EXPECT_EQ(info.title, title);
    EXPECT_EQ(info.top, 440);
    // Attributes left unset keep their loaded values, here the left edge of 20.
    EXPECT_EQ(info.left, 20);
    EXPECT_EQ(info.height, 600);
    EXPECT_EQ(activePanel(), panel);
    // Hiding the active panel makes the other shown panel active, and a hidden panel cannot be
    // made active again.
    hidePanel(panel);
    EXPECT_EQ(activePanel(), other);
    EXPECT_EQ(setActivePanel(panel), ERR_INACTIVE);
}

// Records only the repaint notices. The loop and pop-up overrides return 0 at once, so nothing
// waits.
struct RecordingFrontend : Frontend {
    std::vector<std::pair<int, int>> changed;
    std::vector<int> panelsChanged;
    void controlChanged(int p, int c) override { changed.push_back({p, c}); }
    void panelChanged(int p) override { panelsChanged.push_back(p); }
    int runLoop() override { return 0; }
    void quitLoop(int) override {}
    int messagePopup(const std::string&, const std::string&) override { return 0; }
    int fileSelectPopup(const std::string&, const std::string&, const std::string&, FileButton,
                        std::string&) override {
        return 0;
    }
};

// Program changes notify the frontend: a control's value or attribute gives controlChanged, and a
// panel attribute or a hide gives panelChanged. setFrontend(nullptr) detaches the local f before
// it goes out of scope.
TEST_F(Runtime, FrontendHearsOfEveryChangeItMustRepaint) {
    RecordingFrontend f;
    setFrontend(&f);
    setCtrlVal(panel, fx::SMALL, 1);
    setCtrlAttr(panel, fx::NAME, Attr::Dimmed, 1);
    setPanelAttr(other, PanelAttr::Left, 5);
    hidePanel(other);
    setFrontend(nullptr);
    EXPECT_EQ(f.changed, (std::vector<std::pair<int, int>>{{panel, fx::SMALL}, {panel, fx::NAME}}));
    EXPECT_EQ(f.panelsChanged, (std::vector<int>{other, other}));
}

// ---- one callback at a time -----------------------------------------------------

std::vector<std::string> trace;

// Traces COMMIT only. For the button it queues a commit for the hidden CLOSE control, which
// deliverEvent reaches even though a click cannot. It then moves the virtual clock 10 seconds and
// tries timers and draws; the trace must show CLOSE starting only after the button ends, and no
// tick inside.
int nestingCallback(int panel, int ctrl, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    trace.push_back("begin " + std::to_string(ctrl));
    if (ctrl == fx::BUTTON) {
        // Raised inside a callback: delivered after it returns.
        deliverEvent(panel, fx::CLOSE, EVENT_COMMIT);
        // Due timers do not tick inside a callback, and redraws run nothing.
        base::clock().wait(10.0);
        serviceTimers();
        processDrawEvents();
    }
    trace.push_back("end " + std::to_string(ctrl));
    return 0;
}

int tickTrace(int, int ctrl, int, void*, int, int) {
    trace.push_back("tick " + std::to_string(ctrl));
    return 0;
}

TEST_F(Runtime, EventsRaisedInsideACallbackWaitAndTimersNeverTickInside) {
    trace.clear();
    installCtrlCallback(panel, fx::BUTTON, nestingCallback);
    installCtrlCallback(panel, fx::CLOSE, nestingCallback);
    installCtrlCallback(panel, fx::SLOW, tickTrace);
    // FAST gets no callback, so only SLOW's ticks can enter the trace.
    installCtrlCallback(panel, fx::FAST, nullptr);
    EXPECT_FALSE(inCallback());
    hl::click(panel, fx::BUTTON);
    EXPECT_EQ(trace, (std::vector<std::string>{"begin 2", "end 2", "begin 15", "end 15"}));
    // The 10-second jump leaves SLOW (interval 3) several intervals overdue, yet the first idle
    // tick delivers it only once.
    hl::tick();  // now idle: the overdue timer ticks once
    EXPECT_EQ(trace.back(), "tick 14");
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "tick 14"), 1);
}

// Timers keep running while their panel is hidden. Over 3 seconds FAST (0.5 s) ticks six times and
// SLOW (3 s) once, each stamped with its due time rather than the end of the advance. At the
// shared time 3.0, FAST is expected before SLOW.
TEST_F(Runtime, TimersTickInTimeOrderOnTheVirtualClockWhileTheirPanelIsHidden) {
    hidePanel(panel);
    EXPECT_EQ(hl::advance(3.0), 0);
    std::vector<std::pair<int, double>> ticks;
    for (const fx::Event& e : fx::rec.events) {
        EXPECT_EQ(e.event, EVENT_TIMER_TICK);
        ticks.push_back({e.ctrl, e.time});
    }
    const std::vector<std::pair<int, double>> want = {
        {fx::FAST, 0.5}, {fx::FAST, 1.0}, {fx::FAST, 1.5}, {fx::FAST, 2.0},
        {fx::FAST, 2.5}, {fx::FAST, 3.0}, {fx::SLOW, 3.0}};
    EXPECT_EQ(ticks, want);
    EXPECT_EQ(clock.now(), 3.0);
}

// Ticks falling due while suspended are dropped, not queued. After resuming, advancing from 2.0 to
// 2.6 gives one FAST tick at 2.5, on its original 0.5 beat rather than 0.5 seconds after the
// resume.
TEST_F(Runtime, SuspendedTimersDropTheirTicksAndResumeOnTheirBeat) {
    suspendTimerCallbacks();
    hl::advance(2.0);
    EXPECT_TRUE(fx::rec.events.empty());
    resumeTimerCallbacks();
    hl::advance(0.6);
    ASSERT_EQ(fx::eventsOf(panel, fx::FAST).size(), 1u);
    EXPECT_DOUBLE_EQ(fx::rec.events[0].time, 2.5);
}

// A disabled timer never ticks. FAST retimed to 2 seconds ticks three times in 6 seconds, at 2, 4
// and 6.
TEST_F(Runtime, DisabledOrRetimedTimers) {
    setCtrlAttr(panel, fx::SLOW, Attr::Enabled, 0);
    setCtrlAttr(panel, fx::FAST, Attr::Interval, 2.0);
    hl::advance(6.0);
    EXPECT_TRUE(fx::eventsOf(panel, fx::SLOW).empty());
    EXPECT_EQ(fx::eventsOf(panel, fx::FAST).size(), 3u);
}

// Delay advances the virtual clock by the requested seconds and records each wait, and
// SecondsTimer reads the same clock, so 0.22 + 0.05 = 0.27 passes without real sleeping. With no
// virtual clock installed, advance refuses with ERR_TYPE.
TEST_F(Runtime, DelayAndSecondsTimerGoThroughTheInjectedClock) {
    const double t0 = base::SecondsTimer();
    base::Delay(0.22);
    base::Delay(0.05);
    EXPECT_DOUBLE_EQ(base::SecondsTimer() - t0, 0.27);
    EXPECT_EQ(clock.waits(), (std::vector<double>{0.22, 0.05}));
    base::setClock(nullptr);
    EXPECT_EQ(hl::advance(1.0), ERR_TYPE);  // only a virtual clock can be advanced
    base::setClock(&clock);
}

// ---- keys, menus, close box ----------------------------------------------------------

TEST_F(Runtime, KeysOperateTheShortcutOwnerOfTheActivePanelOnly) {
    // pressKey returns how many controls it operated. F5 reaches BUTTON on the active panel and
    // not OTHER_BUTTON, and F9 has no owner here. Displaying `other` makes it active, so F5 then
    // goes there, and once its owner is dimmed F5 reaches nothing.
    EXPECT_EQ(hl::pressKey(Key::F5), 1);
    EXPECT_EQ(hl::pressKey(Key::F9), 0);
    EXPECT_EQ(fx::eventsOf(panel, fx::BUTTON), kCommitOnly);
    EXPECT_TRUE(fx::eventsOf(other, fx::OTHER_BUTTON).empty());
    displayPanel(other);
    EXPECT_EQ(hl::pressKey(Key::F5), 1);
    EXPECT_EQ(fx::eventsOf(panel, fx::BUTTON), kCommitOnly);
    EXPECT_EQ(fx::rec.events.back().panel, other);
    setCtrlAttr(other, fx::OTHER_BUTTON, Attr::Dimmed, 1);
    EXPECT_EQ(hl::pressKey(Key::F5), 0);
}

// Choosing FILE, a title with items, runs nothing. OPEN, and HELP with no items, run "menu" with
// the panel that owns the bar, and an unknown ID gives ERR_CONTROL.
TEST_F(Runtime, MenusRunTheirCallbackWithTheirPanelAndTitlesWithItemsRunNothing) {
    const int bar = panelMenuBar(panel);
    ASSERT_GT(bar, 0);
    EXPECT_EQ(hl::chooseMenu(bar, fx::BAR_FILE), 0);
    EXPECT_TRUE(fx::rec.menus.empty());
    EXPECT_EQ(hl::chooseMenu(bar, fx::BAR_FILE_OPEN), 0);
    EXPECT_EQ(hl::chooseMenu(bar, fx::BAR_HELP), 0);
    EXPECT_EQ(fx::rec.menus, (std::vector<int>{fx::BAR_FILE_OPEN, fx::BAR_HELP}));
    EXPECT_EQ(fx::rec.menuPanel, panel);
    EXPECT_EQ(hl::chooseMenu(bar, 42), ERR_CONTROL);
    EXPECT_EQ(panelMenuBar(other), 0);
}

// The close box commits the panel's close control; `other` names none, so its close box gives
// ERR_CONTROL.
TEST_F(Runtime, CloseBoxCommitsThePanelsCloseControl) {
    EXPECT_EQ(hl::closeWindow(panel), 0);
    EXPECT_EQ(fx::eventsOf(panel, fx::CLOSE), kCommitOnly);
    EXPECT_EQ(hl::closeWindow(other), ERR_CONTROL);  // it names none
}

// ---- pop-ups and the loop ---------------------------------------------------------------

TEST_F(Runtime, PopupsAreRecordedAndFileSelectionsAnsweredInOrder) {
    messagePopup("Restore Error", "Unable to find Restore File");
    ASSERT_EQ(hl::messages().size(), 1u);
    EXPECT_EQ(hl::messages()[0].title, "Restore Error");
    EXPECT_EQ(hl::messages()[0].message, "Unable to find Restore File");

    // One answer is queued. The first pop-up uses it, returns 2 and writes the path; the second
    // finds no answer, returns 0 and leaves the path alone. Both requests are recorded in call
    // order.
    hl::answerFileSelect(2, "/tmp/new.cfg");
    std::string path = "unchanged";
    EXPECT_EQ(fileSelectPopup(".", "*.*", "Choose a filename to save as:", FileButton::Save, path),
              2);
    EXPECT_EQ(path, "/tmp/new.cfg");
    path = "unchanged";
    EXPECT_EQ(fileSelectPopup(".", "*.*", "Choose a file to open", FileButton::Load, path), 0);
    EXPECT_EQ(path, "unchanged");
    ASSERT_EQ(hl::fileRequests().size(), 2u);
    EXPECT_EQ(hl::fileRequests()[1].title, "Choose a file to open");
    EXPECT_EQ(hl::fileRequests()[0].button, FileButton::Save);
}

// Quits the loop with code 7 on the first commit of the control it is installed on.
int quitOnCommit(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) quitUserInterface(7);
    return 0;
}

// Scheduled actions run in order until a quit. The second action's close box commits CLOSE, whose
// callback quits with 7, so the third action is left waiting and the quit request is consumed. A
// quit made outside the loop makes the next run return 3 at once; the run after that drains the
// last action and returns LOOP_IDLE.
TEST_F(Runtime, LoopRunsActionsUntilAQuitAndReturnsAtOnceWhenOneIsPending) {
    installCtrlCallback(panel, fx::CLOSE, quitOnCommit);
    int ran = 0;
    hl::schedule([&] {
        ++ran;
        hl::click(panel, fx::BUTTON);
    });
    hl::schedule([&] {
        ++ran;
        hl::closeWindow(panel);
    });
    hl::schedule([&] { ++ran; });
    EXPECT_EQ(runUserInterface(), 7);
    EXPECT_EQ(ran, 2);
    EXPECT_FALSE(quitRequested());

    quitUserInterface(3);
    EXPECT_EQ(runUserInterface(), 3);
    EXPECT_EQ(ran, 2);                             // the remaining action did not run yet
    EXPECT_EQ(runUserInterface(), hl::LOOP_IDLE);  // it runs now, and nothing quits
    EXPECT_EQ(ran, 3);
}

// Reset also drops recorded pop-ups, the initialised state and the registered names. The fixture
// is loaded again without registering "record", so the click runs no callback.
TEST_F(Runtime, ResetForgetsPanelsCallbacksAndRecords) {
    messagePopup("t", "m");
    hl::reset();
    EXPECT_TRUE(panels().empty());
    EXPECT_TRUE(hl::messages().empty());
    EXPECT_FALSE(isInitialised());
    initUserInterface();
    const int again = loadPanel(fx::fixturePath(), 1);
    EXPECT_EQ(again, 1);  // handles start over
    displayPanel(again);
    hl::click(again, fx::BUTTON);  // "record" was forgotten: nothing runs
    EXPECT_TRUE(fx::rec.events.empty());
}

}  // namespace
