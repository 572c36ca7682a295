// SPDX-License-Identifier: MIT
// Soak test: the whole program on the simulated instrument, driven by thousands of
// random operator actions (frequencies in every band and the low range, amplitudes,
// divisors, Debug and More Features switches, saving and opening files), with the
// instrument unplugged and plugged in again at random library calls and with calls
// made to fail. Fixed seed; bounded by a minute of virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "model/settings.h"
#include "app/settings.h"
#include "chips/mcp4561.h"
#include "core/amplitude.h"
#include "core/frequency_plan.h"
#include "core/sync_divisor.h"
#include "link/fault_injector.h"
#include "link/ft_backend.h"
#include "sim/mcp4561.h"
#include "sim/output_model.h"
#include "tests/app/app_fixture.h"
#include "ui/main_uir.h"

namespace {

using apptest::Program;
namespace hl = uir::headless;

constexpr unsigned kSeed = 20261216;
constexpr double kVirtualSeconds = 60.0;
constexpr int kMaxActions = 6000;
constexpr double kFreqTolerance = 1e-4;  // GHz
constexpr double kTimerInterval = 0.5;   // the main panel's connection watch

// Debug switches and whether they move a line the output depends on; VCO_EN powers
// the PLL, whose registers only the next connection's start-up programs again.
struct DebugSwitch {
    int control;
    enum { Harmless, UntilNextFrequency, UntilReconnect } effect;
};
const DebugSwitch kDebugSwitches[] = {
    {PANELDEBUG_DVRX_DIV, DebugSwitch::UntilNextFrequency},
    {PANELDEBUG_DVRX_DIV4, DebugSwitch::UntilNextFrequency},
    {PANELDEBUG_SDVX_EN, DebugSwitch::UntilNextFrequency},
    {PANELDEBUG_DBLX_1_EN, DebugSwitch::UntilNextFrequency},
    {PANELDEBUG_DBLX_2_EN, DebugSwitch::UntilNextFrequency},
    {PANELDEBUG_VCO_EN, DebugSwitch::UntilReconnect},
    {PANELDEBUG_KELX_EN, DebugSwitch::Harmless},
    {PANELDEBUG_MUXSEL_1, DebugSwitch::Harmless},
    {PANELDEBUG_S3V3_3_EN, DebugSwitch::Harmless},
    {PANELDEBUG_CACHE_EN, DebugSwitch::UntilReconnect},
};

class Soak : public Program {
protected:
    // One random operator action, then the checks that hold after any action.
    void step();
    void checkAfterStep(const std::string& action);
    void checkPanelOnHardware(const std::string& action);

    double uniform(double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng);
    }
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng); }

    void applyFrequency(double ghz);
    void operateMore();
    void operateDebug();
    void fileAction();
    void faultAction();

    std::mt19937 rng{kSeed};
    FtFaultInjector injector{sim::instrument().backend()};
    std::vector<std::uint64_t> pendingFailures;  // call numbers that will fail
    bool tainted = false;                        // a call failed since the last clean reconnection
    bool overriddenUntilFrequency = false;
    bool overriddenUntilReconnect = false;
    int reconnections = 0, checkedReconnections = 0, actions = 0, outputChecks = 0;
    int savedFiles = 0;
    double lastPlugIn = -1;          // virtual time of the last plug-in
    std::vector<std::string> files;  // saved configurations that may be opened
};

// Marks the hardware as possibly out of step when a failure has fired.
void Soak::faultAction() {
    const std::uint64_t at = injector.calls() + static_cast<std::uint64_t>(pick(1, 4000));
    if (chance(0.5)) {
        injector.failCall(at);
        pendingFailures.push_back(at);
    } else {
        injector.unplugAt(at, [] { sim::instrument().unplug(); });
    }
}

void Soak::applyFrequency(double ghz) {
    // The slide is dimmed while the alternate output drives the PLL.
    const int expected = app.altOutActive ? uir::ERR_INACTIVE : 0;
    if (chance(0.3)) {
        EXPECT_EQ(hl::drag(app.mainPanel, PANELMAIN_FREQUENCY, uniform(4.0, 32.0)), expected);
        EXPECT_EQ(hl::drag(app.mainPanel, PANELMAIN_FREQUENCY, ghz), expected);
        EXPECT_EQ(hl::release(app.mainPanel, PANELMAIN_FREQUENCY), expected);
    } else {
        EXPECT_EQ(hl::enter(app.mainPanel, PANELMAIN_FREQUENCY, ghz), expected);
    }
    if (expected == 0) overriddenUntilFrequency = false;
}

void Soak::operateMore() {
    if (!app.moreActive) {
        ASSERT_EQ(hl::click(app.mainPanel, PANELMAIN_MORE_FEATURES), 0);
        overriddenUntilFrequency = false;  // opening re-applies the main frequency
        return;
    }
    switch (pick(0, 6)) {
        case 0:
            hl::click(app.morePanel, PANELMORE_EXTRA_RANGE);
            break;
        case 1:
            hl::click(app.morePanel, PANELMORE_RF_ON);
            break;
        case 2:
            hl::click(app.morePanel, PANELMORE_ALT_OUT_ENABLE);
            if (!app.altOutActive) overriddenUntilFrequency = false;
            break;
        case 3:
            hl::enter(app.morePanel, PANELMORE_TRIG_ALT_OUT, uniform(0.1, 2000.0));
            break;
        case 4:
            hl::click(app.morePanel, PANELMORE_SNAP_TO_DETENT);
            break;
        case 5:
            hl::enter(app.morePanel, PANELMORE_FREQ_MULTIPLIER, uniform(0.0, 8.0));
            break;
        default:
            hl::click(app.morePanel, PANELMORE_QUITPANELMORE);
            break;
    }
}

void Soak::operateDebug() {
    if (!app.debugActive) {
        ASSERT_EQ(hl::click(app.mainPanel, PANELMAIN_DEBUG), 0);
        return;
    }
    if (chance(0.15)) {
        hl::click(app.debugPanel, PANELDEBUG_QUITPANELDEBUG);
        return;
    }
    const DebugSwitch& s = kDebugSwitches[pick(0, std::size(kDebugSwitches) - 1)];
    if (hl::click(app.debugPanel, s.control) != 0) return;
    if (s.effect == DebugSwitch::UntilNextFrequency) overriddenUntilFrequency = true;
    if (s.effect == DebugSwitch::UntilReconnect) overriddenUntilReconnect = true;
}

// A divisor entered while the instrument was away: refused, it changes no setting, but
// the control keeps showing it until the next frequency shows the operator's again.
std::optional<int> awayEntry;

// A saved divisor is the operator's; SYNC_DIVISOR shows it, or it rounded up for the
// band last applied, or an entry refused while the instrument was away.
bool savedDivisorIsTheOperators(int saved) {
    const int shown = static_cast<int>(apptest::Program::mainValue(PANELMAIN_SYNC_DIVISOR));
    return saved == model::settings().syncDivisor &&
           (saved == shown || syncDivisorFor(saved, app.syncGranularity).divisor == shown ||
            awayEntry == shown);
}

void Soak::fileAction() {
    const int menuBar = uir::panelMenuBar(app.mainPanel);
    if (files.empty() || chance(0.5)) {
        const std::string name = chance(0.2) ? std::string(SETTINGS_FILE)
                                             : "saved" + std::to_string(savedFiles++ % 5) + ".cfg";
        hl::answerFileSelect(2, name);
        ASSERT_EQ(hl::chooseMenu(menuBar, MENUBAR_MENU1_SAVE), 0);
        const SettingsText s = parseSettingsText(apptest::readFile(name));
        EXPECT_EQ(s.failures, 0) << name;
        EXPECT_NEAR(s.frequency, mainValue(PANELMAIN_FREQUENCY), 1e-4) << name;
        EXPECT_TRUE(savedDivisorIsTheOperators(s.syncDivisor)) << name << ": " << s.syncDivisor;
        if (std::find(files.begin(), files.end(), name) == files.end()) files.push_back(name);
    } else {
        const std::string name =
            files[static_cast<std::size_t>(pick(0, static_cast<int>(files.size()) - 1))];
        const SettingsText s = parseSettingsText(apptest::readFile(name));
        hl::answerFileSelect(1, name);
        ASSERT_EQ(hl::chooseMenu(menuBar, MENUBAR_MENU1_OPEN), 0);
        EXPECT_NEAR(mainValue(PANELMAIN_AMPLITUDE_RAW), s.amplitude, 1e-3) << name;
        overriddenUntilFrequency = false;  // the restore brings the instrument up again
    }
}

void Soak::step() {
    ++actions;
    const int bringUpsBefore = bringUps();
    const bool connectedBefore = app.usbConnected != 0;
    std::string action;
    const int kind = pick(0, 99);
    if (kind < 30) {
        // Every band's range, and the low range once Extra Range is on.
        const double lo = chance(0.3) ? 0.05 : 4.0;
        const double f = uniform(lo, 32.0);
        action = "frequency " + std::to_string(f);
        applyFrequency(f);
    } else if (kind < 40) {
        action = "amplitude";
        hl::enter(app.mainPanel, PANELMAIN_AMPLITUDE_RAW, uniform(250.0, 950.0));
    } else if (kind < 48) {
        action = "sync divisor";
        hl::enter(app.mainPanel, PANELMAIN_SYNC_DIVISOR, pick(0, 300));
        awayEntry.reset();
        if (!connectedBefore) awayEntry = static_cast<int>(mainValue(PANELMAIN_SYNC_DIVISOR));
    } else if (kind < 58) {
        action = "more features";
        operateMore();
    } else if (kind < 68) {
        action = "debug";
        operateDebug();
    } else if (kind < 73) {
        action = "file";
        fileAction();
    } else if (kind < 80) {
        action = "fault";
        faultAction();
    } else if (kind < 86) {
        action = "unplug";
        sim::instrument().unplug();
    } else if (kind < 93) {
        action = "plug in";
        if (!sim::instrument().backend().attached(sim::SimulatedInstrument::kSerial)) {
            sim::instrument().plug();
            lastPlugIn = clock.now();
        }
    } else {
        action = "wait";
        hl::advance(uniform(0.0, 0.25));
    }
    hl::advance(uniform(0.0, 0.005));

    // Which injected failures have fired by now.
    const auto fired = std::remove_if(pendingFailures.begin(), pendingFailures.end(),
                                      [&](std::uint64_t n) { return n <= injector.calls(); });
    const bool failedNow = fired != pendingFailures.end();
    pendingFailures.erase(fired, pendingFailures.end());

    const bool reconnected = !connectedBefore && app.usbConnected && bringUps() > bringUpsBefore;
    if (reconnected) {
        ++reconnections;
        if (!failedNow) {
            tainted = false;
            overriddenUntilFrequency = overriddenUntilReconnect = false;
            checkPanelOnHardware(action);
            ++checkedReconnections;
        }
    }
    if (failedNow) tainted = true;
    checkAfterStep(action);
}

// After a reconnection the instrument holds what the main panel asks for.
void Soak::checkPanelOnHardware(const std::string& action) {
    SCOPED_TRACE("reconnection after action " + std::to_string(actions) + " (" + action + ")");
    EXPECT_EQ(pll().mode(), sim::Hmc1035::Mode::Open);
    const float amplitude = static_cast<float>(mainValue(PANELMAIN_AMPLITUDE_RAW));
    const sim::Mcp4561* pot = sim::instrument().i2cDevice<sim::Mcp4561>(mcp4561_address(3));
    ASSERT_NE(pot, nullptr);
    EXPECT_EQ(pot->wiper(), mcp4561_code_for(ControlVoltageToOutputAmplitude(amplitude, -1)));
    EXPECT_EQ(iox(3).pinLevels() & 0xFF,
              static_cast<int>(mainValue(PANELMAIN_SYNC_DIVISOR)) & 0xFF);
}

void Soak::checkAfterStep(const std::string& action) {
    SCOPED_TRACE("after action " + std::to_string(actions) + " (" + action + ")");
    EXPECT_LE(sim::instrument().backend().openHandleCount(), 1);

    const SettingsText cfg = parseSettingsText(apptest::readFile(SETTINGS_FILE));
    EXPECT_TRUE(cfg.headerMatches);
    EXPECT_EQ(cfg.failures, 0);

    // An instrument unplugged and plugged in again between two ticks looks connected
    // until the next tick finds that our opening of it is gone.
    const bool seenSincePlugIn = clock.now() - lastPlugIn > kTimerInterval;
    const bool connected = app.usbConnected && seenSincePlugIn &&
                           sim::instrument().backend().attached(sim::SimulatedInstrument::kSerial);
    const double big = mainValue(PANELMAIN_FREQ_BIG);
    if (connected && !app.altOutActive && !tainted && !overriddenUntilFrequency &&
        !overriddenUntilReconnect && planFrequency(static_cast<float>(big))) {
        ++outputChecks;
        EXPECT_NEAR(sim::outputModel().outputGHz, big, kFreqTolerance);
    }
}

TEST_F(Soak, RandomOperatorActionsWithUnplugsAndFailingCalls) {
    apptest::writeFile(SETTINGS_FILE, apptest::kDefaultSettings);
    double start = 0;
    for (int i = 0; i < kMaxActions + 1; ++i) {
        then([this, i, &start] {
            if (i == 0) {
                setFtBackend(&injector);
                start = clock.now();
            }
            if (HasFatalFailure() || clock.now() - start > kVirtualSeconds) return;
            step();
        });
    }
    double frequency = 0, amplitude = 0, divisor = 0;
    then([&] {
        sim::instrument().plug();
        frequency = mainValue(PANELMAIN_FREQUENCY);
        amplitude = mainValue(PANELMAIN_AMPLITUDE_RAW);
        EXPECT_TRUE(savedDivisorIsTheOperators(model::settings().syncDivisor));
        divisor = model::settings().syncDivisor;
        hl::chooseMenu(uir::panelMenuBar(app.mainPanel), MENUBAR_MENU1_Exit);
    });
    EXPECT_EQ(runProgram(), 0);

    // Quitting saved the operator's last settings in full.
    const SettingsText cfg = parseSettingsText(apptest::readFile(SETTINGS_FILE));
    EXPECT_EQ(cfg.failures, 0);
    EXPECT_NEAR(cfg.frequency, frequency, 1e-4);
    EXPECT_NEAR(cfg.amplitude, amplitude, 1e-4);
    EXPECT_EQ(cfg.syncDivisor, static_cast<int>(divisor));
    EXPECT_LE(sim::instrument().backend().openHandleCount(), 1);

    // The run did what it is for: many actions, reconnections checked, outputs compared.
    EXPECT_GT(actions, 1000);
    EXPECT_GT(checkedReconnections, 10);
    EXPECT_GT(outputChecks, 100);
    std::printf(
        "soak: %d actions, %d reconnections (%d checked), %d output checks, %.1f s virtual\n",
        actions, reconnections, checkedReconnections, outputChecks, clock.now() - start);
}

}  // namespace
