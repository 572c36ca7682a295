// SPDX-License-Identifier: MIT
// The main window's status line, without a toolkit: what it says for each state,
// when it reads the PLL's lock, and that its RF field is the line the instrument has.
#include <string>
#include <vector>

#include "core/frequency_plan.h"
#include "tests/panels/panel_fixture.h"
#include "ui/status_line.h"
#include "core/default_instrument.h"

namespace paneltest {
namespace {

TEST(StatusTexts, SayWhatTheInstrumentAndTheRemoteClientsDo) {
    using L = LockReading;
    constexpr const char* kConnectHint = "connect it by USB (or start klyxfs --simulate)";
    const struct {
        StatusLineState status;
        StatusTexts texts;
    } cases[] = {
        {{false, std::nullopt, L::NotRead, {0, false, false, "", ""}},
         {"No instrument", kConnectHint, "Local"}},
        // Found, but the device node is not this user's: what to do about it.
        {{false, std::nullopt, L::NotRead, {0, false, false, "", ""}, true},
         {"No USB permission", "see README.md, \"Connecting a real instrument\"", "Local"}},
        {{true, true, L::Locked, {0, false, false, "", ""}, true},
         {"RF on", "PLL locked", "Local"}},
        {{true, true, L::Locked, {0, false, false, "", ""}}, {"RF on", "PLL locked", "Local"}},
        {{true, false, L::Unlocked, {1, false, false, "", ""}},
         {"RF off", "PLL unlocked", "Remote: 1 client"}},
        {{true, std::nullopt, L::NotRead, {3, true, false, "", ""}},
         {"RF unknown", "PLL not read yet", "Remote: 3 clients; a command waits for the pop-up"}},
        {{false, std::nullopt, L::Locked, {0, true, false, "", ""}},
         {"No instrument", kConnectHint, "Local; a command waits for the pop-up"}},
        // A remote sweep, and who started it, even once that client has gone.
        {{true, true, L::Locked, {1, false, true, "127.0.0.1:40000", ""}},
         {"RF on", "PLL locked", "Remote: 1 client; sweep by 127.0.0.1:40000 (Escape stops it)"}},
        {{true, true, L::Locked, {0, false, true, "a client that has gone", "Entry refused"}},
         {"RF on", "PLL locked",
          "Local; sweep by a client that has gone (Escape stops it); Entry refused"}},
    };
    for (const auto& c : cases) {
        const StatusTexts t = statusTexts(c.status);
        EXPECT_EQ(t.rf, c.texts.rf);
        EXPECT_EQ(t.lock, c.texts.lock);
        EXPECT_EQ(t.control, c.texts.control);
    }
}

TEST(LockReadSchedule, ReadsOnceSettledAfterAChangeAndOtherwiseEveryFewSeconds) {
    constexpr double settle = LockReadSchedule::kSettleSeconds;
    constexpr double idle = LockReadSchedule::kIdleReadSeconds;
    LockReadSchedule s;
    EXPECT_TRUE(s.due(0.0));  // never read
    s.readAt(0.0);
    EXPECT_FALSE(s.due(idle - 0.01));
    EXPECT_TRUE(s.due(idle));

    // A change is read once the frequency has stayed put, not while it moves.
    s.readAt(10.0);
    s.frequencyChanged(10.5);
    EXPECT_FALSE(s.due(10.5 + settle / 2));
    EXPECT_TRUE(s.due(10.5 + settle));
    s.readAt(10.5 + settle);
    EXPECT_FALSE(s.due(11.5));

    // A drag or sweep that never rests is read at the idle pace, not at each point:
    // 100 changes over 12.5 s.
    double t = 20.0;
    s.readAt(t);
    int reads = 0;
    for (int i = 0; i < 100; ++i, t += settle / 2) {
        s.frequencyChanged(t);
        if (s.due(t)) {
            ++reads;
            s.readAt(t);
        }
    }
    EXPECT_EQ(reads, 2);  // at 25 s and 30 s

    s.restart();  // a new connection
    EXPECT_TRUE(s.due(t));
}

class StatusOnInstrument : public PanelsOnInstrument {
protected:
    void SetUp() override {
        PanelsOnInstrument::SetUp();
        app.usbConnected = 1;  // as the connection stage leaves it
    }
    // The line's own reads of the lock, on the instrument.
    int lockReads = 0;
    StatusLine line{[this] {
        ++lockReads;
        return pll_read(defaultInstrument(), HMC1035_REG_LOCK_DETECT);
    }};
    // Whether the chip was asked for a register since the last clearLogs().
    static bool selected(int reg) {
        for (const auto& e : pll().events())
            if (e.kind == sim::Hmc1035::Event::Kind::Write &&
                e.reg == sim::Hmc1035::kRegReadSelect && e.data == static_cast<uint32_t>(reg))
                return true;
        return false;
    }
    void refreshAfter(double seconds) {
        uir::headless::advance(seconds);
        line.refresh(clock.now(), true);
    }
    static bool rfPinHigh() { return (iox(IOX_SUPPLIES).pinLevels() >> Iox1::S3V3_5_EN) & 1; }
};

TEST_F(StatusOnInstrument, RfFieldIsTheLineOnTheWire) {
    line.refresh(clock.now(), true);
    ASSERT_TRUE(line.status().connected);
    ASSERT_TRUE(line.status().rfOn.has_value());
    EXPECT_EQ(*line.status().rfOn, rfPinHigh());

    // Whatever the switch and the band make of the line, the field is what the chip holds.
    openMore();
    ASSERT_EQ(uir::headless::enter(app.morePanel, PANELMORE_RF_ON, 0), 0);
    line.refresh(clock.now(), true);
    EXPECT_EQ(*line.status().rfOn, rfPinHigh());
    for (double f : {5.0, 17.0, 30.0}) {
        slideFrequency(f);
        line.refresh(clock.now(), true);
        EXPECT_EQ(*line.status().rfOn, rfPinHigh()) << f;
    }
    ASSERT_EQ(uir::headless::enter(app.morePanel, PANELMORE_RF_ON, 1), 0);
    line.refresh(clock.now(), true);
    EXPECT_EQ(*line.status().rfOn, rfPinHigh());
}

TEST_F(StatusOnInstrument, LockIsReadAfterAFrequencyChangeAndRarelyWhenIdle) {
    line.refresh(clock.now(), true);
    EXPECT_EQ(line.status().lock, LockReading::Locked);
    EXPECT_EQ(lockReads, 1);

    refreshAfter(1.0);
    EXPECT_EQ(lockReads, 1);  // idle: not yet
    refreshAfter(LockReadSchedule::kIdleReadSeconds);
    EXPECT_EQ(lockReads, 2);

    // The PLL pushed out of its range is seen unlocked after the next change settles.
    slideFrequency(17.0);
    pll_write(defaultInstrument(), HMC1035_REG_INTEGER, 10);
    ASSERT_FALSE(pll().locked());
    line.refresh(clock.now(), true);
    EXPECT_EQ(lockReads, 2);  // still moving for all it knows
    refreshAfter(LockReadSchedule::kSettleSeconds);
    EXPECT_EQ(lockReads, 3);
    EXPECT_EQ(line.status().lock, LockReading::Unlocked);

    // Not while a callback or pop-up has the bus.
    slideFrequency(18.0);
    line.refresh(clock.now(), true);
    uir::headless::advance(1.0);
    line.refresh(clock.now(), false);
    EXPECT_EQ(lockReads, 3);
    line.refresh(clock.now(), true);
    EXPECT_EQ(lockReads, 4);
    EXPECT_EQ(line.status().lock, LockReading::Locked);

    // A read that nobody answers is no reading.
    pll().setSdoSilent(true);
    refreshAfter(LockReadSchedule::kIdleReadSeconds);
    EXPECT_EQ(lockReads, 5);
    EXPECT_EQ(line.status().lock, LockReading::NotRead);
}

TEST_F(StatusOnInstrument, DebugPanelReadingTheLockIsLeftToDoItAlone) {
    line.refresh(clock.now(), true);
    uir::setActivePanel(app.mainPanel);
    ASSERT_EQ(uir::headless::pressKey(uir::Key::F9), 1);
    ASSERT_TRUE(app.debugActive);
    ASSERT_EQ(uir::headless::enter(app.debugPanel, PANELDEBUG_DEBUG_NOREADS, 0), 0);
    ASSERT_EQ(uir::headless::enter(app.debugPanel, PANELDEBUG_DEBUG_NOREGS, 0), 0);
    // Until the Debug timer has ticked its lamp is no reading: the line keeps its own.
    uir::setCtrlVal(app.debugPanel, PANELDEBUG_LOCK, 0);
    line.refresh(clock.now(), true);
    EXPECT_EQ(line.status().lock, LockReading::Locked);
    pll_write(defaultInstrument(), HMC1035_REG_INTEGER,
              10);  // unlocked until the next frequency change
    clearLogs();
    lockReads = 0;

    for (int i = 0; i < 4; ++i) refreshAfter(LockReadSchedule::kIdleReadSeconds);
    EXPECT_EQ(lockReads, 0);
    EXPECT_TRUE(selected(sim::Hmc1035::kRegLockDetect));   // by the Debug timer
    EXPECT_EQ(line.status().lock, LockReading::Unlocked);  // the Debug lamp's reading

    // With the Debug panel's reads off (as it opens), the line reads for itself.
    ASSERT_EQ(uir::headless::enter(app.debugPanel, PANELDEBUG_DEBUG_NOREADS, 1), 0);
    clearLogs();
    refreshAfter(LockReadSchedule::kIdleReadSeconds);
    EXPECT_EQ(lockReads, 1);
    EXPECT_FALSE(selected(sim::Hmc1035::kRegVcoTune));
}

TEST_F(StatusOnInstrument, UnpluggedSaysNoInstrumentAndReadsAgainOncePluggedIn) {
    line.refresh(clock.now(), true);
    sim::instrument().unplug();
    uir::headless::advance(1.0);  // the connection watch notices
    lockReads = 0;
    refreshAfter(2 * LockReadSchedule::kIdleReadSeconds);
    EXPECT_FALSE(line.status().connected);
    EXPECT_EQ(line.texts().rf, "No instrument");
    EXPECT_EQ(lockReads, 0);

    sim::instrument().plug();
    refreshAfter(1.0);
    EXPECT_TRUE(line.status().connected);
    EXPECT_EQ(lockReads, 1);
    EXPECT_EQ(line.status().lock, LockReading::Locked);
    EXPECT_EQ(*line.status().rfOn, rfPinHigh());
}

}  // namespace
}  // namespace paneltest
