// SPDX-License-Identifier: MIT
// Remote commands as a scripted operator: the SCPI engine on the panels of the
// program started headless on the simulated instrument. What a command does must
// show on the panels and reach the chips exactly as the operator's entry does.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "model/settings.h"
#include "app/connection.h"
#include "remote/panels/host.h"
#include "remote/panels/panel_target.h"
#include "remote/scpi_engine.h"
#include "tests/panels/panel_fixture.h"
#include "tests/support/pin_history.h"
#include "ui/more_panel.h"
#include "ui/remote_sweep.h"
#include "ui/status_line.h"

namespace paneltest {
namespace {

constexpr int RF_PIN = 2;  // expander 1 pin 2 switches the RF output
constexpr int FREQ_BIG_RF_OFF = 0x006600;
constexpr int FREQ_BIG_RF_ON = 0x00FF00;
constexpr int COLOUR_ROUNDED = 0xC0C0C0;

class Remote : public PanelsOnInstrument {
protected:
    void SetUp() override {
        PanelsOnInstrument::SetUp();
        app.usbConnected = 1;  // as the connection stage leaves it
    }
    // The replies of the one client to a message.
    std::vector<std::string> send(const std::string& message) {
        std::vector<std::string> mine;
        for (const scpi::Reply& r : engine.handle(client, message, clock.now()))
            mine.push_back(r.text);
        return mine;
    }
    std::string ask(const std::string& message) {
        const std::vector<std::string> r = send(message);
        return r.size() == 1 ? r[0] : "<" + std::to_string(r.size()) + " replies>";
    }
    int rfPin() { return (iox(1).pinLevels() >> RF_PIN) & 1; }

    remote::PanelTarget target;
    scpi::Engine engine{target};
    scpi::ClientId client = engine.connect();
};

TEST_F(Remote, FrequencyIsTheOperatorsEntryOnTheMainPanel) {
    app.setupModified = 0;
    send("FREQ 17 GHz");
    EXPECT_EQ(mainValue(PANELMAIN_FREQUENCY), 17.0);
    EXPECT_EQ(mainValue(PANELMAIN_FREQ_BIG), 17.0);
    EXPECT_NEAR(sim::outputModel().outputGHz, 17.0, 1e-5);
    EXPECT_EQ(app.setupModified & SETUP_CHANGED, SETUP_CHANGED);
    // Band 3 rounds the sync divisor up; the query tells what the divider holds.
    EXPECT_EQ(ask("FREQ?;:SYNC:DIV?"), "17000000000;129");
    EXPECT_EQ(ioxByte(3), 129);
    EXPECT_EQ(attr(app.mainPanel, PANELMAIN_SYNC_DIVISOR, uir::Attr::TextBgColor), COLOUR_ROUNDED);
    EXPECT_NEAR(std::stod(ask("SYNC:FREQ?")), 17e9 / (10.666667 * 129), 1.0);

    // Entered, the divisor is rounded for the band as a frequency change rounds it.
    send("SYNC:DIV 64");
    EXPECT_EQ(ioxByte(3), 66);
    EXPECT_EQ(ask("SYNC:DIV?"), "66");
    EXPECT_EQ(model::settings().syncDivisor, 64);
    EXPECT_EQ(ask("SYST:ERR?"), "0,\"No error\"");
}

TEST_F(Remote, ValuesAreReadBackAsThePanelsHoldThem) {
    // Snap to step on (the operator's switch): 24.06 GHz becomes 241 steps of the
    // single-precision 0.1 GHz; the instrument is given 24.1 GHz in single precision,
    // and that is what the query reports, not the slide's drift.
    openMore();
    ASSERT_EQ(uir::headless::click(app.morePanel, PANELMORE_SNAP_TO_DETENT), 0);
    send("FREQ 24.06GHZ");
    EXPECT_EQ(ask("FREQ?"), "24100000000");
    EXPECT_NEAR(mainValue(PANELMAIN_FREQUENCY), 24.1, 1e-6);
    EXPECT_NEAR(sim::outputModel().outputGHz, 24.1, 1e-5);

    // Extra Range reaches down to 0.05 GHz: the limits follow the slide.
    EXPECT_EQ(ask("FREQ? MIN"), "4000000000");
    ASSERT_EQ(uir::headless::click(app.morePanel, PANELMORE_EXTRA_RANGE), 0);
    EXPECT_EQ(ask("FREQ? MIN;FREQ? MAX"), "50000000;32000000000");
    send("FREQ 3GHZ");
    EXPECT_NEAR(mainValue(PANELMAIN_FREQUENCY), 3.0, 1e-6);
    EXPECT_EQ(ask("SYST:ERR?"), "0,\"No error\"");
}

TEST_F(Remote, AmplitudeAndPowerMoveTheAmplitudePotentiometer) {
    const int before = pot(3).wiper();
    send("VOLT 500 mV");
    EXPECT_EQ(mainValue(PANELMAIN_AMPLITUDE_RAW), 500.0);
    EXPECT_LT(pot(3).wiper(), before);
    EXPECT_EQ(ask("VOLT?"), "0.5");

    // The More Features panel's dBm figure, with no transmission loss, is POW?.
    openMore();
    EXPECT_NEAR(std::stod(ask("POW?")), moreValue(PANELMORE_AMPLITUDE_DBM), 1e-4);
    send("POW -8 dBm");
    EXPECT_NEAR(moreValue(PANELMORE_AMPLITUDE_DBM), -8.0, 1e-3);
    EXPECT_NEAR(std::stod(ask("POW?")), -8.0, 1e-3);

    const int wiper = pot(3).wiper();
    send("VOLT 2");  // beyond the slide: refused, nothing moves
    EXPECT_EQ(ask("SYST:ERR?"), "-222,\"Data out of range\"");
    EXPECT_EQ(pot(3).wiper(), wiper);
}

TEST_F(Remote, PowerIsHeldAcrossEveryFrequencyChange) {
    openMore();
    send("FREQ 8.5GHZ;:POW -2 dBm");
    const auto holds = [&](const char* where) {
        EXPECT_NEAR(std::stod(ask("POW?")), -2.0, 1e-3) << where;
        EXPECT_NEAR(moreValue(PANELMORE_AMPLITUDE_DBM), -2.0, 1e-3) << where;
        EXPECT_EQ(ask("STAT:QUES:COND?"), "0") << where;
    };
    int wiper = pot(3).wiper();
    send("FREQ 6.25GHZ");  // left alone, the setting would give -1.33 dBm here
    holds("remote");
    EXPECT_LT(pot(3).wiper(), wiper);
    wiper = pot(3).wiper();
    slideFrequency(12.0);
    holds("operator");
    EXPECT_GT(pot(3).wiper(), wiper);

    send("FREQ:STAR 10GHZ;STOP 14GHZ;:SWE:POIN 3;DWEL 0.1;:FREQ:MODE SWE;:INIT");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(mainValue(PANELMAIN_FREQUENCY), 10.0 + 2.0 * i);
        holds("sweep point");
        clock.advance(engine.nextDue() - clock.now());
        engine.poll(clock.now());
    }

    // Out of reach at 30 GHz: the nearest setting, and the questionable power bit
    // until it can be reached again.
    send("FREQ:MODE CW;:FREQ 30GHZ");
    EXPECT_FLOAT_EQ(
        static_cast<float>(mainValue(PANELMAIN_AMPLITUDE_RAW)),
        static_cast<float>(attr(app.mainPanel, PANELMAIN_AMPLITUDE_RAW, uir::Attr::MaxValue)));
    EXPECT_EQ(ask("STAT:QUES:COND?;EVEN?"), "8;8");
    send("FREQ 8GHZ");
    holds("reachable again");

    // What the slide shows is what the potentiometer holds: the operator's entry
    // of the same setting moves nothing.
    wiper = pot(3).wiper();
    ASSERT_EQ(uir::headless::enter(app.mainPanel, PANELMAIN_AMPLITUDE_RAW,
                                   mainValue(PANELMAIN_AMPLITUDE_RAW)),
              0);
    EXPECT_EQ(pot(3).wiper(), wiper);
    EXPECT_EQ(ask("SYST:ERR?"), "0,\"No error\"");
}

// The I2C clock edges on the port before the PLL's first serial clock edge, while
// the message runs.
int i2cEdgesBeforePll(const std::function<void()>& run) {
    constexpr std::uint8_t SCL = 1u << 0;
    constexpr std::uint8_t SCK = 1u << 3;
    sim::Port& port = sim::instrument().port();
    port.startTrace();
    run();
    port.stopTrace();
    int edges = 0;
    std::uint8_t last = port.trace().initial;
    for (const sim::TraceChange& c : port.trace().changes) {
        const std::uint8_t changed = c.levels ^ last;
        last = c.levels;
        if (changed & SCK) return edges;
        if (changed & SCL) ++edges;
    }
    return -1;  // the PLL was not written
}

TEST_F(Remote, HeldPowerReachesThePotentiometerBeforeThePll) {
    send("FREQ 8.5GHZ;:VOLT 0.8");
    const int plain = i2cEdgesBeforePll([&] { send("FREQ 6.25GHZ"); });
    ASSERT_GE(plain, 0);
    send("FREQ 8.5GHZ;:POW -2 dBm");
    const int wiper = pot(3).wiper();
    const int held = i2cEdgesBeforePll([&] { send("FREQ 6.25GHZ"); });
    EXPECT_NE(pot(3).wiper(), wiper);
    EXPECT_GT(held, plain);  // the potentiometer's write went first
}

TEST_F(Remote, AnAmplitudeSettingEndsTheHeldPower) {
    for (const bool byOperator : {false, true}) {
        send("FREQ 8.5GHZ;:POW 0 dBm");
        if (byOperator)
            ASSERT_EQ(uir::headless::enter(app.mainPanel, PANELMAIN_AMPLITUDE_RAW, 600.0), 0);
        else
            send("VOLT 0.6");
        const int wiper = pot(3).wiper();
        send("FREQ 20GHZ");
        slideFrequency(5.0);
        EXPECT_EQ(mainValue(PANELMAIN_AMPLITUDE_RAW), 600.0) << byOperator;
        EXPECT_EQ(pot(3).wiper(), wiper) << byOperator;
    }
}

// OUTP is the RF choice the switch makes, without a window: the line stays low through
// frequency changes, a sweep and a panel opening, and every display says what it holds.
TEST_F(Remote, OutputOffHoldsAndOpensNoWindow) {
    send("FREQ 17 GHZ;:SYNC:DIV 100");
    EXPECT_EQ(ioxByte(3), 102);
    uir::setActiveCtrl(app.mainPanel, PANELMAIN_AMPLITUDE_RAW);  // the operator is typing here
    const testsupport::PinHistory rf(iox(1), RF_PIN);
    send("OUTP OFF");
    EXPECT_EQ(app.moreActive, 0);
    EXPECT_FALSE(shown(app.morePanel));
    EXPECT_EQ(uir::activeCtrl(app.mainPanel), PANELMAIN_AMPLITUDE_RAW);
    const auto saysOff = [&](const char* where) {
        SCOPED_TRACE(where);
        EXPECT_EQ(rfPin(), 0);
        EXPECT_EQ(moreValue(PANELMORE_RF_ON), 0.0);
        EXPECT_EQ(attr(app.mainPanel, PANELMAIN_FREQ_BIG, uir::Attr::DigitColor), FREQ_BIG_RF_OFF);
        EXPECT_EQ(ask("OUTP?"), "0");
    };
    saysOff("OUTP OFF");
    EXPECT_EQ(ask("SYNC:DIV?"), "102");  // nothing it does not name

    send("FREQ 24 GHZ;:VOLT 0.8;:SYNC:DIV 127");
    saysOff("frequency change");
    EXPECT_EQ(uir::activeCtrl(app.mainPanel), PANELMAIN_AMPLITUDE_RAW);
    send("FREQ:STAR 20GHZ;STOP 26GHZ;:SWE:POIN 4;DWEL 0.2;:FREQ:MODE SWE;:INIT");
    for (int i = 0; i < 4; ++i) {
        saysOff("sweep point");
        clock.advance(engine.nextDue() - clock.now());
        engine.poll(clock.now());
    }
    openMore();
    saysOff("More Features opened");
    EXPECT_FALSE(rf.rose());

    // With the Debug panel open, its S3V3_5_EN switch follows OUTP at once.
    uir::setActivePanel(app.mainPanel);
    ASSERT_EQ(uir::headless::pressKey(uir::Key::F9), 1);
    const auto debugSwitch = [] {
        int v = -1;
        uir::getCtrlVal(app.debugPanel, PANELDEBUG_S3V3_5_EN, v);
        return v;
    };
    EXPECT_EQ(debugSwitch(), 0);

    send("OUTP ON");  // 26 GHz, band 1
    EXPECT_EQ(rfPin(), 1);
    EXPECT_EQ(debugSwitch(), 1);
    EXPECT_EQ(moreValue(PANELMORE_RF_ON), 1.0);
    EXPECT_EQ(attr(app.mainPanel, PANELMAIN_FREQ_BIG, uir::Attr::DigitColor), FREQ_BIG_RF_ON);
    EXPECT_EQ(ask("OUTP?;:SYST:ERR?"), "1;0,\"No error\"");
}

// Bands 2 and 5 keep the RF line low: RF on cannot be had there and is refused, the
// switch is dimmed and says off; the choice comes back with the next band.
TEST_F(Remote, OutputInABandThatKeepsTheRfLineLow) {
    send("FREQ 22 GHZ");  // band 2
    EXPECT_EQ(rfPin(), 0);
    EXPECT_EQ(ask("OUTP?"), "0");
    EXPECT_EQ(moreValue(PANELMORE_RF_ON), 0.0);
    EXPECT_EQ(attr(app.morePanel, PANELMORE_RF_ON, uir::Attr::Dimmed), 1.0);
    send("OUTP ON");
    EXPECT_EQ(ask("SYST:ERR?"), "-221,\"Settings conflict\"");
    EXPECT_EQ(rfPin(), 0);
    send("FREQ 24 GHZ");
    EXPECT_EQ(rfPin(), 1);  // the choice was on all along
    EXPECT_EQ(attr(app.morePanel, PANELMORE_RF_ON, uir::Attr::Dimmed), 0.0);

    // OUTP OFF is taken anywhere, and holds on leaving the band.
    send("FREQ 10 GHZ;:OUTP OFF;:FREQ 14 GHZ");
    EXPECT_EQ(ask("SYST:ERR?"), "0,\"No error\"");
    EXPECT_EQ(rfPin(), 0);
    EXPECT_EQ(ask("OUTP?"), "0");
}

TEST_F(Remote, ResetLeavesTheOutputOff) {
    send("FREQ 17 GHZ");
    const testsupport::PinHistory rf(iox(1), RF_PIN);
    send("*RST");
    EXPECT_EQ(rfPin(), 0);
    EXPECT_FALSE(rf.rose());
    EXPECT_EQ(moreValue(PANELMORE_RF_ON), 0.0);
    EXPECT_EQ(app.moreActive, 0);
    EXPECT_EQ(ask("OUTP?;:FREQ?;:SYNC:DIV?"), "0;24000000000;127");
}

TEST_F(Remote, EntryTheOperatorCannotMakeNowIsRefused) {
    // Alternate output drives the PLL: the main frequency slide is dimmed.
    openMore();
    ASSERT_EQ(uir::headless::click(app.morePanel, PANELMORE_ALT_OUT_ENABLE), 0);
    ASSERT_EQ(uir::headless::enter(app.morePanel, PANELMORE_TRIG_ALT_OUT, 10.0), 0);
    send("FREQ 12GHZ");
    EXPECT_EQ(ask("SYST:ERR?"), "-221,\"Settings conflict\"");
    EXPECT_EQ(mainValue(PANELMAIN_FREQUENCY), 24.0);
    // The sync output carries the alternate frequency.
    EXPECT_EQ(ask("SYNC:FREQ?"), "10000000");
}

TEST_F(Remote, IdentitySelfTestAndLock) {
    EXPECT_EQ(ask("*IDN?"), "ZELOVANT,KLYX_FS,KX000001,1.1.0");
    EXPECT_EQ(ask("*TST?;:PLL:LOCK?"), "0;1");
    sim::instrument().unplug();
    uir::headless::advance(0.5);              // the connection watch notices
    EXPECT_EQ(ask("*TST?;:PLL:LOCK?"), "1");  // the lock cannot be read
    EXPECT_EQ(ask("SYST:ERR?"), "-241,\"Hardware missing\"");
    EXPECT_EQ(ask("DIAG:SIM:STAT?"), "<0 replies>");  // a real instrument's diagnostics: none
}

// Unplugged, nothing that would go to the instrument is taken as done; what the panels
// and the sweep hold still answers, and once it is back the same commands work.
TEST_F(Remote, WithoutTheInstrumentSettingsAreRefusedUntilItIsBack) {
    send("FREQ 12 GHz");
    sim::instrument().unplug();
    uir::headless::advance(0.5);
    for (const char* command : {"FREQ 17 GHz", "POW -8", "VOLT 0.5", "OUTP OFF", "SYNC:DIV 9",
                                "*RST", "FREQ:MODE SWE;:INIT", "INIT:CONT ON"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(ask(std::string(command) + ";:SYST:ERR?"), "-241,\"Hardware missing\"");
    }
    EXPECT_EQ(ask("ABOR;:FREQ:MODE CW;:FREQ?;:VOLT?;:OUTP?;:SYNC:DIV?;:SYST:VERS?;:SYST:ERR?"),
              "12000000000;0.9;1;127;1999.0;0,\"No error\"");
    EXPECT_EQ(mainValue(PANELMAIN_FREQUENCY), 12.0);

    sim::instrument().plug();
    uir::headless::advance(0.5);  // the watch connects and brings it up
    EXPECT_EQ(ask("FREQ 17 GHz;:PLL:LOCK?;:SYST:ERR?"), "1;0,\"No error\"");
    EXPECT_NEAR(sim::outputModel().outputGHz, 17.0, 1e-5);
}

TEST_F(Remote, SweepPutsEachPointOnTheHardwareForItsDwell) {
    send("FREQ:STAR 20GHZ;STOP 26GHZ;:SWE:POIN 4;DWEL 0.2;:FREQ:MODE SWE;:INIT");
    for (int i = 0; i < 4; ++i) {
        const double ghz = 20.0 + 2.0 * i;
        EXPECT_EQ(mainValue(PANELMAIN_FREQUENCY), ghz) << i;
        EXPECT_EQ(mainValue(PANELMAIN_FREQ_BIG), ghz) << i;
        EXPECT_NEAR(sim::outputModel().outputGHz, ghz, 1e-5) << i;
        EXPECT_EQ(ask("*OPC?"), "<0 replies>");  // held until the sweep ends
        clock.advance(engine.nextDue() - clock.now());
        engine.poll(clock.now());
    }
    EXPECT_TRUE(std::isinf(engine.nextDue()));
    EXPECT_EQ(ask("FREQ?"), "26000000000");
}

// The sweep's parameters are the instrument model's: one engine's client sets them and
// another front-end on the same model reads them there; *RST puts the defaults back.
TEST_F(Remote, TheSweepsParametersAreTheModelsForEveryFrontEnd) {
    send("FREQ:STAR 5GHZ;STOP 9GHZ;:SWE:POIN 5;DWEL 0.2");
    const model::SweepSettings& s = model::settings().sweep;
    EXPECT_EQ(s.startHz, 5e9);
    EXPECT_EQ(s.stopHz, 9e9);
    EXPECT_EQ(s.points, 5);
    EXPECT_EQ(s.dwellS, 0.2);

    remote::PanelTarget otherTarget;
    scpi::Engine other{otherTarget};
    const scpi::ClientId c = other.connect();
    const std::vector<scpi::Reply> r =
        other.handle(c, "FREQ:STAR?;STOP?;:SWE:POIN?;DWEL?", clock.now());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].text, "5000000000;9000000000;5;0.2");

    send("*RST");
    EXPECT_EQ(s.startHz, model::DEFAULT_START_HZ);
    EXPECT_EQ(s.points, model::DEFAULT_SWEEP_POINTS);
}

// A sweep a remote client runs, as the operator meets it: the status line says it runs
// and who started it, an entry of the operator's is refused with a word there, and
// Escape on the main panel stops it; the operator's entries are taken again after.
TEST_F(Remote, TheOperatorSeesARemoteSweepAndStopsItWithEscape) {
    installMainPanelKeys();
    remote::Host host(target);
    host.opened(1);
    host.notePeer(1, "192.0.2.7:40000");
    host.received(1, {"FREQ:STAR 5GHZ;STOP 9GHZ;:SWE:POIN 5;DWEL 1;:FREQ:MODE SWE;:INIT"});
    EXPECT_TRUE(remoteSweep().running);
    EXPECT_NEAR(sim::outputModel().outputGHz, 5.0, 1e-5);
    const auto control = [] {
        RemoteActivity a;
        takeRemoteSweep(a);
        return statusTexts(StatusLineState{true, true, LockReading::Locked, a}).control;
    };
    EXPECT_EQ(control(), "Local; sweep by 192.0.2.7:40000 (Escape stops it)");

    ASSERT_EQ(uir::headless::enter(app.mainPanel, PANELMAIN_FREQUENCY, 17.0), uir::ERR_NONE);
    EXPECT_EQ(mainValue(PANELMAIN_FREQUENCY), 5.0);
    EXPECT_NEAR(sim::outputModel().outputGHz, 5.0, 1e-5);
    EXPECT_NE(control().find("; Entry refused: a remote sweep sets the frequency"),
              std::string::npos);

    clock.advance(1.0);
    host.poll();
    EXPECT_NEAR(sim::outputModel().outputGHz, 6.0, 1e-5);  // the sweep goes on
    uir::setActivePanel(app.mainPanel);
    EXPECT_EQ(uir::headless::pressKey(uir::Key::Escape), 1);
    EXPECT_FALSE(remoteSweep().running);
    EXPECT_EQ(control(), "Local; Remote sweep stopped by the operator");
    clock.advance(5.0);
    host.poll();
    EXPECT_NEAR(sim::outputModel().outputGHz, 6.0, 1e-5);  // no point after the stop

    ASSERT_EQ(uir::headless::enter(app.mainPanel, PANELMAIN_FREQUENCY, 17.0), uir::ERR_NONE);
    EXPECT_NEAR(sim::outputModel().outputGHz, 17.0, 1e-5);
    EXPECT_EQ(control(), "Local");
    EXPECT_EQ(uir::headless::pressKey(uir::Key::Escape), 0);  // nothing to stop
}

}  // namespace
}  // namespace paneltest
