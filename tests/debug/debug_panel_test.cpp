// SPDX-License-Identifier: MIT
// The Debug panel worked as an operator works it, on the simulated instrument:
// what the expanders, DACs, potentiometers and the PLL received, what the
// console printed and what the panel shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/startup.h"
#include "chips/ds4520.h"
#include "chips/mcp4561.h"
#include "chips/mcp4728.h"
#include "core/frequency_plan.h"
#include "link/lowlevel.h"
#include "pll/pll_modes.h"
#include "pll/spi_comms.h"
#include "sim/hmc1035.h"
#include "sim/port.h"
#include "tests/chips/chip_fixture.h"
#include "tests/support/program_on_simulator.h"
#include "ui/debug_panel.h"
#include "ui/main_uir.h"
#include "base/clock.h"
#include "ui/rt/headless.h"
#include "ui/rt/uir.h"
#include "core/default_instrument.h"
#include "ui/state/app_state.h"

namespace {

using sim::Hmc1035;
using Kind = Hmc1035::Event::Kind;
namespace op = uir::headless;

// Bit mask of the SDO line in the simulated port's level byte; sdoHolder uses it to hold that line
// low for the timer test, and the serial pin switches are checked against masks of the same kind.
constexpr uint8_t kSdoPin = 0x20;

// Every test starts with the shell running, the debug panel open, the USB link up and every log
// empty, so anything a test counts was caused by its own clicks.
class DebugPanel : public chiptest::OnInstrument {
protected:
    // The clock goes in before the shell starts, and the recorder backend before init_usb, so both
    // take effect from the first call.
    void SetUp() override {
        base::setClock(&clock);
        op::reset();
        testsupport::resetProgram();
        ASSERT_TRUE(testsupport::startShell());
        // The connection watch has its own tests; here it would only add traffic.
        uir::setCtrlAttr(app.mainPanel, PANELMAIN_TIMER, uir::Attr::Enabled, 0);

        setFtBackend(&recorder);
        ASSERT_EQ(init_usb(defaultInstrument().port), 1);
        // These are the three expanders that kPins uses (0, 1 and 4).
        for (uint8_t i : {0, 1, 4})
            DS4520_init(defaultInstrument(), i);  // pull-ups on, as the bring-up leaves them
        init_open_mode(defaultInstrument());

        // F9 opens the debug panel; the assertions check both the key handler's result and the app
        // flag.
        ASSERT_EQ(op::pressKey(uir::Key::F9), 1);
        ASSERT_EQ(app.debugActive, 1);
        // Start-up and bring-up traffic is cleared here, so expander logs and PLL events start
        // empty in every test.
        clearAll();
        pll().clearEvents();
    }
    // Undoes SetUp in reverse order: the holder leaves the port first, then the backend and the
    // clock are removed.
    void TearDown() override {
        sim::instrument().port().detach(&sdoHolder);
        setFtBackend(nullptr);
        op::reset();
        base::setClock(nullptr);
    }

    // v starts at -1, so a read that leaves it unset shows up as -1.
    static int value(int ctrl) {
        int v = -1;
        uir::getCtrlVal(app.debugPanel, ctrl, v);
        return v;
    }
    static std::string text(int ctrl) {
        std::string s;
        uir::getCtrlVal(app.debugPanel, ctrl, s);
        return s;
    }
    static double debugValue(int ctrl) {
        double v = -1;
        uir::getCtrlVal(app.debugPanel, ctrl, v);
        return v;
    }
    // Clicking is expected to return 0; the control id is streamed so a failing row can be named.
    static void click(int ctrl) { ASSERT_EQ(op::click(app.debugPanel, ctrl), 0) << ctrl; }
    // Clicks only when the switch differs from the wanted position, so a switch that is already
    // set sends no traffic. The ASSERT inside this helper returns only from the helper, not from
    // the test.
    static void setSwitch(int ctrl, int on) {
        if (value(ctrl) != on) click(ctrl);
        ASSERT_EQ(value(ctrl), on) << ctrl;
    }
    static void enter(int ctrl, double v) {
        ASSERT_EQ(op::enter(app.debugPanel, ctrl, v), 0) << ctrl;
    }
    static void type(int ctrl, const std::string& s) {
        ASSERT_EQ(op::type(app.debugPanel, ctrl, s), 0) << ctrl;
    }
    // Captures everything the action prints to stdout, so tests can compare the console text
    // exactly.
    static std::string console(const std::function<void()>& action) {
        testing::internal::CaptureStdout();
        action();
        return testing::internal::GetCapturedStdout();
    }
    // Keeps only the PLL events of the given kind, in the order they were recorded.
    static std::vector<Hmc1035::Event> pllEvents(Kind kind) {
        std::vector<Hmc1035::Event> out;
        for (const auto& e : pll().events())
            if (e.kind == kind) out.push_back(e);
        return out;
    }

    // Built with kSdoPin but idle until a test attaches it to the port. TearDown detaches it
    // either way.
    sim::LineHolder sdoHolder{kSdoPin};
};

// Ties one panel switch to its expander (iox) and that expander's pin.
struct PinCase {
    int ctrl;
    int iox;
    int pin;
};
// Every expander switch on the panel, and the expander and pin it drives.
const PinCase kPins[] = {
    {PANELDEBUG_DVRX_DIV, 0, 0},   {PANELDEBUG_DVRX_DIV4, 0, 1},   {PANELDEBUG_FPLXVC1, 0, 2},
    {PANELDEBUG_FPLXVC0, 0, 3},    {PANELDEBUG_SPLX_OFF12G, 0, 4}, {PANELDEBUG_SPLX_OFFCHO, 0, 5},
    {PANELDEBUG_MUXSEL_1, 0, 6},   {PANELDEBUG_MUXSEL_2, 0, 7},    {PANELDEBUG_MUXSEL_3, 0, 8},
    {PANELDEBUG_S3V3_3_EN, 1, 0},  {PANELDEBUG_S3V3_4_EN, 1, 1},   {PANELDEBUG_S3V3_5_EN, 1, 2},
    {PANELDEBUG_FPLX_EN, 1, 3},    {PANELDEBUG_SPLX_EN, 1, 4},     {PANELDEBUG_MUXSEL_4, 4, 0},
    {PANELDEBUG_SDVX_SY_EN, 4, 1}, {PANELDEBUG_SDVX_EN, 4, 2},     {PANELDEBUG_VCO_EN, 4, 3},
    {PANELDEBUG_DBLX_1_EN, 4, 4},  {PANELDEBUG_DBLX_2_EN, 4, 5},   {PANELDEBUG_KELX_EN, 4, 6},
    {PANELDEBUG_S3V3_1_EN, 4, 7},  {PANELDEBUG_S3V3_2_EN, 4, 8},
};

// Each switch is clicked twice, so it ends where it started and the next row begins from the
// loaded state.
TEST_F(DebugPanel, EverySwitchDrivesItsExpanderPinBothWays) {
    for (const auto& c : kPins) {
        const int before = value(c.ctrl);
        click(c.ctrl);
        EXPECT_EQ(iox(c.iox).pin(c.pin), 1 - before) << "control " << c.ctrl;
        EXPECT_EQ(value(c.ctrl), 1 - before) << "control " << c.ctrl;
        click(c.ctrl);
        EXPECT_EQ(iox(c.iox).pin(c.pin), before) << "control " << c.ctrl;
    }
}

// Two clicks on CACHE_EN make it the last switch operated while leaving its position as it was.
TEST_F(DebugPanel, EitherCacheSwitchDecidesWhetherAToggleSendsOneTransactionOrTwo) {
    // The variable follows the switch last operated; the other switch keeps its position.
    click(PANELDEBUG_CACHE_EN);
    click(PANELDEBUG_CACHE_EN);
    // With caching on, the second of the two same-level writes a click makes is dropped, giving
    // one transaction; with caching off both writes go out, giving two.
    const struct {
        int cacheSwitch;
        int on;
        size_t transactions;
    } steps[] = {{PANELDEBUG_CACHE_EN, 1, 1},
                 {PANELDEBUG_CACHE_EN_2, 0, 2},
                 {PANELDEBUG_CACHE_EN_2, 1, 1},
                 {PANELDEBUG_CACHE_EN, 0, 2}};
    for (const auto& s : steps) {
        // The switch not named in this step must keep its position, even though the shared
        // variable now follows the other one.
        const int other =
            s.cacheSwitch == PANELDEBUG_CACHE_EN ? PANELDEBUG_CACHE_EN_2 : PANELDEBUG_CACHE_EN;
        const int otherBefore = value(other);
        setSwitch(s.cacheSwitch, s.on);
        EXPECT_EQ(value(other), otherBefore);
        // One pin from expander 4 and one from expander 0, so the cache setting is shown to cover
        // more than one expander.
        for (const auto& sw :
             {PinCase{PANELDEBUG_KELX_EN, 4, 6}, PinCase{PANELDEBUG_MUXSEL_2, 0, 7}}) {
            clearAll();
            click(sw.ctrl);  // value-changed, then commit: two writes of the same level
            EXPECT_EQ(iox(sw.iox).log().transactions().size(), s.transactions)
                << "switch " << s.cacheSwitch << " at " << s.on << ", control " << sw.ctrl;
        }
    }
}

// The LED must be lit only when both doubler switches are on; every other combination leaves it
// dark.
TEST_F(DebugPanel, AdjustmentNoticeLightsOnlyWhileBothDoublersAreOn) {
    setSwitch(PANELDEBUG_DBLX_1_EN, 0);
    setSwitch(PANELDEBUG_DBLX_2_EN, 1);
    // The LED is lit by hand first, so the 0 expected after the first click proves that the click
    // recomputed it.
    uir::setCtrlVal(app.debugPanel, PANELDEBUG_ADJUSTMENT_NOTICE_LED, 1);
    const struct {
        int ctrl;
        int led;
    } steps[] = {{PANELDEBUG_DBLX_2_EN, 0},   // 1 off, 2 off
                 {PANELDEBUG_DBLX_1_EN, 0},   // 1 on alone
                 {PANELDEBUG_DBLX_2_EN, 1},   // both on
                 {PANELDEBUG_DBLX_1_EN, 0},   // 1 off
                 {PANELDEBUG_DBLX_1_EN, 1},   // both on again
                 {PANELDEBUG_DBLX_2_EN, 0}};  // 2 off
    for (const auto& s : steps) {
        click(s.ctrl);
        EXPECT_EQ(value(PANELDEBUG_ADJUSTMENT_NOTICE_LED), s.led) << "after control " << s.ctrl;
    }
}

TEST_F(DebugPanel, DividerAndSubBandSwitchesShowTheirDecodedValues) {
    // The divider display decodes the two switches: DIV alone gives 2, both give 4, DIV4 alone
    // gives 1.
    const struct { int div, div4, ratio; } dvrx[] = {{1, 0, 2}, {1, 1, 4}, {0, 1, 1}};
    for (const auto& c : dvrx) {
        setSwitch(PANELDEBUG_DVRX_DIV, c.div);
        setSwitch(PANELDEBUG_DVRX_DIV4, c.div4);
        EXPECT_EQ(value(PANELDEBUG_DIV_RATIO_DVRX), c.ratio) << c.div << c.div4;
    }
    // The sub-band display maps (VC1, VC0) as (1,0) to 2, (1,1) to 4, (0,1) to 3 and (0,0) to 1.
    const struct { int vc1, vc0, band; } fplx[] = {{1, 0, 2}, {1, 1, 4}, {0, 1, 3}, {0, 0, 1}};
    for (const auto& c : fplx) {
        setSwitch(PANELDEBUG_FPLXVC1, c.vc1);
        setSwitch(PANELDEBUG_FPLXVC0, c.vc0);
        EXPECT_EQ(value(PANELDEBUG_VCO_FPLX), c.band) << c.vc1 << c.vc0;
    }
}

// DAC slides have indexes 0 to 5; index / 4 picks the DAC chip and index % 4 its channel, so index
// 5 is DAC 1, channel 1. Pot slides use index 0 or 1.
TEST_F(DebugPanel, BiasSlidesReachTheirDacPositionAndPotentiometer) {
    // Distinct voltages, so that two slides sharing or swapping a channel show.
    const struct {
        int ctrl;
        float volts;
        bool pot;
        int index;
    } slides[] = {
        {PANELDEBUG_DBLX_THRP_1, 1.4f, false, 0},  {PANELDEBUG_DBLX_THRN_1, 1.6f, false, 1},
        {PANELDEBUG_DBLX_THRP_2, 1.8f, false, 2},  {PANELDEBUG_DBLX_THRN_2, 2.0f, false, 3},
        {PANELDEBUG_DBLX_ICNTP_1, 0.5f, false, 4}, {PANELDEBUG_DBLX_ICNTP_2, 2.5f, false, 5},
        {PANELDEBUG_VCC_DBLX_1, 2.8f, true, 0},    {PANELDEBUG_VCC_DBLX_2, 3.1f, true, 1}};
    // Every DAC slide shows its code on the one shared DBLX_ICNTP_1_DBG display, and each pot
    // slide on its own hex display.
    for (const auto& s : slides) {
        enter(s.ctrl, s.volts);
        if (s.pot)
            EXPECT_EQ(
                debugValue(s.index == 0 ? PANELDEBUG_VCC_DBLX_1_HEX : PANELDEBUG_VCC_DBLX_2_HEX),
                mcp4561_code_for(s.volts));
        else
            EXPECT_EQ(debugValue(PANELDEBUG_DBLX_ICNTP_1_DBG), mcp4728_code_for(s.volts)) << s.ctrl;
    }
    // This is checked again after all slides are entered, so a later slide that overwrote an
    // earlier channel would fail here.
    for (const auto& s : slides) {
        if (s.pot)
            EXPECT_EQ(pot(s.index).wiper(), mcp4561_code_for(s.volts)) << "pot " << s.index;
        else
            EXPECT_EQ(dac(s.index / 4).dac(s.index % 4).code, mcp4728_code_for(s.volts))
                << "DAC " << s.index;
    }
    // A drag writes at each position, before the knob is released.
    ASSERT_EQ(op::drag(app.debugPanel, PANELDEBUG_DBLX_ICNTP_2, 1.0), 0);
    // ICNTP_2 is index 5, so DAC 1, channel 1.
    EXPECT_EQ(dac(1).dac(1).code, mcp4728_code_for(1.0f));
}

// The panel programs the PLL from the frequency cast to float; the divider column pins which
// divider each frequency gets.
TEST_F(DebugPanel, BaseFrequencyProgramsThePllInSinglePrecision) {
    const struct {
        double ghz;
        int divider;
    } cases[] = {{1.5, 2}, {1.500001, 1}, {0.75, 2}, {0.7499, 4}, {1.23456789, 2}};
    for (const auto& c : cases) {
        pll().clearEvents();
        enter(PANELDEBUG_BASE_FREQ, c.ghz);
        // The expected words come from the same float, so the test matches the panel's
        // single-precision result and not the double one.
        const PllSettings want = pllSettings(static_cast<float>(c.ghz));
        ASSERT_EQ(want.vcoDivider, c.divider) << c.ghz;
        EXPECT_EQ(pll().vcoReg(2), static_cast<uint32_t>(c.divider)) << c.ghz;
        EXPECT_EQ(pll().reg(3), static_cast<uint32_t>(want.pllInteger)) << c.ghz;
        EXPECT_EQ(pll().reg(4), static_cast<uint32_t>(want.pllFraction)) << c.ghz;
        // Divider, VCO register 0, integer, fraction: per event, in that order.
        std::vector<int> order;
        // Register 5 writes carry a VCO subregister in bits 3 to 6 and are recorded as 50 plus
        // that number, so 52 is VCO register 2 (the divider) and 50 is VCO register 0. Register 0
        // writes are left out.
        for (const auto& e : pll().events())
            if (e.kind == Kind::Write && e.reg != 0)
                order.push_back(e.reg == 5 ? 50 + int(e.data >> 3 & 0xF) : e.reg);
        // The full sequence appears twice, because entering a value fires two events and each of
        // them programs the PLL.
        EXPECT_EQ(order, (std::vector<int>{52, 50, 3, 4, 52, 50, 3, 4})) << c.ghz;
    }
    // The fraction of 1.23456789 GHz differs between double and single precision.
    EXPECT_NE(pllSettings(1.23456789).pllFraction,
              pllSettings(static_cast<float>(1.23456789)).pllFraction);
}

// The number is shown right-aligned in two hex digits after "0x", so 5 shows as "0x 5" and 19 as
// "0x13".
TEST_F(DebugPanel, RegisterSelectShowsTheNumberInHex) {
    const struct {
        int reg;
        const char* shown;
    } cases[] = {{5, "0x 5"}, {16, "0x10"}, {19, "0x13"}, {0, "0x 0"}};
    for (const auto& c : cases) {
        enter(PANELDEBUG_REG_SELECT, c.reg);
        EXPECT_EQ(text(PANELDEBUG_REG_HEX), c.shown);
    }
}

TEST_F(DebugPanel, WriteParsesHexDataWritesTheRegisterAndReadsItBack) {
    // Register 0x0C takes every write below.
    enter(PANELDEBUG_REG_SELECT, 0x0C);
    const struct {
        std::string data;
        uint32_t written;
        const char* echoed;
    } cases[] = {{"0x1f", 0x1F, "1f"},
                 {"1fz", 0x1F, "1f"},
                 {"  0X1F", 0x1F, "1f"},
                 {"ABCDEF12", 0xCDEF12, "abcdef12"},  // the chip takes the low 24 bits
                 {"0xq", 0, "0"},
                 {std::string(300, '0') + "2a", 0x2A, "2a"}};  // longer than any fixed buffer
    // "1fz" stops at z and writes 0x1F. "ABCDEF12" is echoed whole but only 0xCDEF12 reaches the
    // chip. "0xq" writes 0.
    for (const auto& c : cases) {
        pll().clearEvents();
        type(PANELDEBUG_WRITE_DATA, c.data);
        // The read-back field is blanked first, so the "0" checked afterwards must have come from
        // this write.
        uir::setCtrlVal(app.debugPanel, PANELDEBUG_WR_RB_DATA, "");
        const std::string out = console([] { click(PANELDEBUG_WRITE); });
        EXPECT_EQ(out, "HMC1035_Wdata_hex_input: " + c.data + "\nWdata: " + c.echoed + "\n");
        const auto writes = pllEvents(Kind::Write);
        ASSERT_EQ(writes.size(), 1u) << c.data;
        EXPECT_EQ(writes[0].reg, 0x0C);
        EXPECT_EQ(writes[0].data, c.written) << c.data;
        EXPECT_EQ(text(PANELDEBUG_WR_RB_DATA), "0");
    }
    // Read right-aligns the value in six digits after 0x.
    click(PANELDEBUG_READ);
    EXPECT_EQ(text(PANELDEBUG_READ_DATA), "0x    2a");
    enter(PANELDEBUG_REG_SELECT, 0);
    click(PANELDEBUG_READ);
    EXPECT_EQ(text(PANELDEBUG_READ_DATA), "0x a7975");
}

// Entering 0x96 with register 7 selected gives one register 5 write, 0x4B38. Bits 3 to 6 of it
// hold 7, the VCO subregister, and VCO register 7 then holds 150, which is 0x96.
TEST_F(DebugPanel, WriteVcoSendsTheVcoSubsystemWordThroughRegisterFive) {
    enter(PANELDEBUG_REG_SELECT, 7);
    type(PANELDEBUG_WRITE_DATA, "96");
    const std::string out = console([] { click(PANELDEBUG_WRITE_VCO); });
    EXPECT_EQ(out, "HMC1035_Wdata_hex_input: 96\nWdata: 96\n");
    const auto writes = pllEvents(Kind::Write);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].reg, 5);
    EXPECT_EQ(writes[0].data, 0x4B38u);
    EXPECT_EQ(pll().vcoReg(7), 150u);
    EXPECT_EQ(text(PANELDEBUG_WR_RB_DATA), "0");
}

// Both write buttons refuse text that has no leading hex digit, including a leading sign, an "x"
// with no "0" before it, and blank input.
TEST_F(DebugPanel, WriteWithoutAHexNumberWritesNothingAndSaysSo) {
    for (int button : {PANELDEBUG_WRITE, PANELDEBUG_WRITE_VCO}) {
        for (const std::string data : {"", "   ", "zz", "x1f", "-1"}) {
            pll().clearEvents();
            type(PANELDEBUG_WRITE_DATA, data);
            // Preset to "0" so that the "no hex data" text checked below is known to come from
            // this click.
            uir::setCtrlVal(app.debugPanel, PANELDEBUG_WR_RB_DATA, "0");
            const std::string out = console([&] { click(button); });
            EXPECT_EQ(out, "HMC1035_Wdata_hex_input: " + data +
                               "\nWdata: no hexadecimal number, nothing written\n");
            EXPECT_TRUE(pllEvents(Kind::Write).empty()) << "'" << data << "'";
            EXPECT_EQ(text(PANELDEBUG_WR_RB_DATA), "no hex data");
        }
    }
}

TEST_F(DebugPanel, SerialPinSwitchesSetTheirPortPin) {
    const struct {
        int ctrl;
        uint8_t pin;
    } pins[] = {{PANELDEBUG_SEN, 0x40}, {PANELDEBUG_SDI, 0x10}, {PANELDEBUG_SCK, 0x08}};
    for (const auto& p : pins) {
        setSwitch(p.ctrl, 1);
        EXPECT_EQ(sim::instrument().port().levels() & p.pin, p.pin) << p.ctrl;
        setSwitch(p.ctrl, 0);
        EXPECT_EQ(sim::instrument().port().levels() & p.pin, 0) << p.ctrl;
    }
}

// INIT_HM makes two HMC-mode reads and no writes; READ_HM makes one read. INIT_OM powers the PLL
// off once and then loads the open-mode integer and fraction words.
TEST_F(DebugPanel, ModeButtonsPowerCycleThePllIntoTheirModeAndReadInHmcMode) {
    click(PANELDEBUG_INIT_HM);
    EXPECT_EQ(pll().mode(), Hmc1035::Mode::Hmc);
    EXPECT_EQ(pllEvents(Kind::HmcRead).size(), 2u);
    EXPECT_TRUE(pllEvents(Kind::Write).empty());

    pll().clearEvents();
    click(PANELDEBUG_READ_HM);
    EXPECT_EQ(pllEvents(Kind::HmcRead).size(), 1u);

    pll().clearEvents();
    click(PANELDEBUG_INIT_OM);
    EXPECT_EQ(pll().mode(), Hmc1035::Mode::Open);
    EXPECT_EQ(pllEvents(Kind::PowerOff).size(), 1u);
    EXPECT_EQ(pll().reg(3), 0x28u);
    EXPECT_EQ(pll().reg(4), 0x500000u);
}

// A line each dump begins with; in the order "Dump" runs them.
const struct {
    int ctrl;
    const char* line;
} kDumps[] = {{PANELDEBUG_DACS, "DAC R: 00-"},
              {PANELDEBUG_PLL, "R 0: "},
              {PANELDEBUG_POTS, "Pot 58 0: "},
              {PANELDEBUG_LEDS, "LED: 0 IOX: 4 chio: 1\n"},
              {PANELDEBUG_IOX_TEST, "4520 RAM byte, chip@A0: addr F0: "}};

// Each report is first selected alone and must be the only one that appears; then all are selected
// and their first lines must appear in table order.
TEST_F(DebugPanel, DumpRunsTheSelectedReportsInOrder) {
    for (const auto& only : kDumps) {
        for (const auto& d : kDumps) setSwitch(d.ctrl, d.ctrl == only.ctrl);
        const std::string out = console([] { click(PANELDEBUG_DEBUG_BUTTON); });
        for (const auto& d : kDumps)
            EXPECT_EQ(out.find(d.line) != std::string::npos, d.ctrl == only.ctrl)
                << "selected " << only.line << ", looking for " << d.line;
    }
    for (const auto& d : kDumps) setSwitch(d.ctrl, 1);
    const std::string out = console([] { click(PANELDEBUG_DEBUG_BUTTON); });
    std::vector<size_t> at;
    for (const auto& d : kDumps) at.push_back(out.find(d.line));
    // No line may be missing, because npos sorts last and would otherwise pass the order check.
    EXPECT_EQ(std::count(at.begin(), at.end(), std::string::npos), 0);
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
}

// With no reports selected, Dump prints nothing, makes no I2C or PLL traffic, and still redraws
// the switches from the expander's cached wanted state.
TEST_F(DebugPanel, DumpWithNothingSelectedStillRefreshesThePanel) {
    for (const auto& d : kDumps) setSwitch(d.ctrl, 0);
    const int kelx = value(PANELDEBUG_KELX_EN);
    // The pin is written directly, not by a click, so only the refresh can bring the switch into
    // line with it.
    DS4520_IO_write(defaultInstrument(), 4, 6,
                    static_cast<uint8_t>(1 - kelx));  // behind the panel's back
    clearAll();
    pll().clearEvents();
    const std::string out = console([] { click(PANELDEBUG_DEBUG_BUTTON); });
    EXPECT_EQ(out, "");
    EXPECT_TRUE(sim::instrument().i2c().log().empty());
    EXPECT_TRUE(pll().events().empty());
    EXPECT_EQ(value(PANELDEBUG_KELX_EN), 1 - kelx);
    EXPECT_EQ(value(PANELDEBUG_IOX4_DISP_W),
              static_cast<int>(defaultInstrument().ds4520.iox[4].wanted));
}

// Register reads are found by their register-0 writes of the register number, so the reads() set
// holds the register numbers the timer read.
TEST_F(DebugPanel, TimerReadsOnlyWhatItsSuppressionSwitchesAllow) {
    // The registers read: each read begins by writing the register's number into register 0.
    auto reads = [] {
        std::set<uint32_t> regs;
        for (const auto& e : pllEvents(Kind::Write))
            if (e.reg == 0) regs.insert(e.data);
        return regs;
    };
    using Regs = std::set<uint32_t>;
    ASSERT_EQ(value(PANELDEBUG_DEBUG_NOREADS), 1);
    ASSERT_EQ(value(PANELDEBUG_DEBUG_NOREGS), 1);
    // INIT_OM loads a ratio the simulated VCO locks on, so LOCK can read 1 once reads are allowed.
    click(PANELDEBUG_INIT_OM);  // the start-up register set: a ratio the VCO locks on
    ASSERT_TRUE(pll().locked());
    pll().clearEvents();

    // Both on, as loaded: nothing is read.
    ASSERT_EQ(op::advance(3.0), 0);
    EXPECT_EQ(reads(), Regs{});
    EXPECT_EQ(value(PANELDEBUG_LOCK), 0);
    EXPECT_EQ(text(PANELDEBUG_R10_VCO), "");

    // Reads on, registers off: SDO and LOCK only.
    setSwitch(PANELDEBUG_DEBUG_NOREADS, 0);
    op::advance(3.0);
    EXPECT_EQ(reads(), Regs{0x12});
    EXPECT_EQ(value(PANELDEBUG_LOCK), 1);
    EXPECT_EQ(text(PANELDEBUG_R10_VCO), "");
    EXPECT_EQ(text(PANELDEBUG_R11_SAR), "");
    // SDO is held low by sdoHolder, so the SDO switch, set to 1, must be overwritten with 0 by the
    // timer, and LOCK reads 0 as well.
    sim::instrument().port().attach(&sdoHolder);  // SDO held low: reads give 0
    setSwitch(PANELDEBUG_SDO, 1);
    op::advance(3.0);
    EXPECT_EQ(value(PANELDEBUG_SDO), 0);
    EXPECT_EQ(value(PANELDEBUG_LOCK), 0);
    sim::instrument().port().detach(&sdoHolder);

    // Both off: the two registers too, right-aligned in six hex digits.
    setSwitch(PANELDEBUG_DEBUG_NOREGS, 0);
    pll().clearEvents();
    op::advance(3.0);
    EXPECT_EQ(reads(), (Regs{0x10, 0x11, 0x12}));
    EXPECT_EQ(value(PANELDEBUG_LOCK), 1);
    // 0x28 is the integer word INIT_OM loaded, printed with %6x.
    EXPECT_EQ(text(PANELDEBUG_R11_SAR), "    28");  // the start-up integer word
    const uint32_t tune = pll().readRegister(Hmc1035::kRegVcoTune);
    ASSERT_GT(tune, 0u);
    char want[8];
    // The expected text is built with the same %6x format the display uses.
    std::snprintf(want, sizeof want, "%6x", tune);
    EXPECT_EQ(text(PANELDEBUG_R10_VCO), want);

    // An unlockable ratio puts LOCK out.
    pll_write(defaultInstrument(), HMC1035_REG_INTEGER, 0x10);
    op::advance(3.0);
    EXPECT_EQ(value(PANELDEBUG_LOCK), 0);
    EXPECT_EQ(text(PANELDEBUG_R11_SAR), "     0");

    // Panel closed: the timer does nothing.
    ASSERT_EQ(op::closeWindow(app.debugPanel), 0);
    ASSERT_EQ(app.debugActive, 0);
    pll().clearEvents();
    op::advance(3.0);
    EXPECT_EQ(reads(), Regs{});
}

// With the simulator unplugged and USB closed, every read comes back as all ones: SDO and LOCK
// show 1, and the 24-bit registers show ffffff.
TEST_F(DebugPanel, WithoutAnInstrumentTheReadBacksShowAllOnes) {
    setSwitch(PANELDEBUG_DEBUG_NOREADS, 0);
    setSwitch(PANELDEBUG_DEBUG_NOREGS, 0);
    setSwitch(PANELDEBUG_SDO, 0);
    sim::instrument().unplug();
    closeUsb(defaultInstrument().port);
    op::advance(3.0);
    EXPECT_EQ(value(PANELDEBUG_SDO), 1);
    EXPECT_EQ(value(PANELDEBUG_LOCK), 1);
    EXPECT_EQ(text(PANELDEBUG_R10_VCO), "ffffff");
    EXPECT_EQ(text(PANELDEBUG_R11_SAR), "ffffff");
    enter(PANELDEBUG_REG_SELECT, 3);
    click(PANELDEBUG_READ);
    EXPECT_EQ(text(PANELDEBUG_READ_DATA), "0xffffff");
}

// Parsing skips leading blanks, takes an optional 0x or 0X, then reads hex digits up to the first
// non-hex character. With no digit it still succeeds with 0 after "0x", and fails on blank input
// or a leading sign. Past eight digits only the low 32 bits stay, so "123456789" gives 0x23456789.
TEST(WriteHexParser, AcceptsWhatAHexScanAcceptsAndRejectsTheRest) {
    const struct {
        const char* text;
        bool found;
        uint32_t value;
    } cases[] = {{"1f", true, 0x1F},
                 {"0x1f", true, 0x1F},
                 {"0X1F", true, 0x1F},
                 {" \t 0x1f", true, 0x1F},
                 {"1fz", true, 0x1F},
                 {"1f 2", true, 0x1F},
                 {"0", true, 0},
                 {"0x", true, 0},
                 {"0xz", true, 0},
                 {"ffffffff", true, 0xFFFFFFFF},
                 {"123456789", true, 0x23456789},
                 {"", false, 0},
                 {"   ", false, 0},
                 {"z1", false, 0},
                 {"x1f", false, 0},
                 {"-1", false, 0},
                 {"+1", false, 0}};
    for (const auto& c : cases) {
        // A failed parse must leave v as it was; 0xDEADBEEF is there only to show that it was
        // untouched.
        uint32_t v = 0xDEADBEEF;
        EXPECT_EQ(parseWriteHex(c.text, v), c.found) << "'" << c.text << "'";
        EXPECT_EQ(v, c.found ? c.value : 0xDEADBEEF) << "'" << c.text << "'";
    }
    // Only the given length is read: no terminator needed, none looked for.
    const char unterminated[] = {'2', 'a', '7'};
    uint32_t v = 0;
    // With a length of 2 only "2a" is read, and a length of 0 counts as no number.
    EXPECT_TRUE(parseWriteHex(unterminated, 2, v));
    EXPECT_EQ(v, 0x2Au);
    EXPECT_FALSE(parseWriteHex(unterminated, 0, v));
}

}  // namespace
