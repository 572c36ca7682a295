// SPDX-License-Identifier: MIT
// What the link and the drivers report reaches the panels: the serial number of the
// instrument found on the main panel, the DAC and potentiometer codes on the Debug panel,
// the diagnostics on the console (as the command line prints them too).
#include <functional>
#include <string>

#include "apply_fixture.h"
#include "chips/mcp4561.h"
#include "chips/mcp4728.h"
#include "core/default_instrument.h"
#include "ui/console_reports.h"
#include "ui/instrument_display.h"

namespace applytest {
namespace {

class InstrumentDisplay : public OnInstrument {};

// A return of 1 from init_usb is taken as an opened link, after which the panel shows the
// simulated instrument's serial.
TEST_F(InstrumentDisplay, SerialNumberOfTheOpenedInstrumentOnTheMainPanel) {
    ASSERT_EQ(init_usb(defaultInstrument().port), 1);
    EXPECT_EQ(text(app.mainPanel, PANELMAIN_SERIAL_NUMBER), sim::SimulatedInstrument::kSerial);
}

// Positions 5, 0 and 2 all land in the same display: 1.0 V gives 1241 (1.0 / 3.3 x 4096 = 1241.2,
// truncated), and 3.3 V shows 4095, the top code.
TEST_F(InstrumentDisplay, EveryDacPositionShowsItsCodeInOneDisplayEvenWithoutTheInstrument) {
    dac_write(defaultInstrument(), 5, 1.0f);
    EXPECT_EQ(debugValue(PANELDEBUG_DBLX_ICNTP_1_DBG), 1241);
    dac_write(defaultInstrument(), 0, 0.8f);
    EXPECT_EQ(debugValue(PANELDEBUG_DBLX_ICNTP_1_DBG), mcp4728_code_for(0.8f));
    // After the unplug the code is still shown, so the display follows the request, not a
    // completed transfer.
    sim::instrument().unplug();
    dac_write(defaultInstrument(), 2, 3.3f);
    EXPECT_EQ(debugValue(PANELDEBUG_DBLX_ICNTP_1_DBG), 4095);
}

// Indices 0, 1 and 3 each have a display; index 2 has none.
TEST_F(InstrumentDisplay, EachPotentiometerCodeInItsOwnDisplayAndIndexTwoInNone) {
    const int displays[] = {PANELDEBUG_VCC_DBLX_1_HEX, PANELDEBUG_VCC_DBLX_2_HEX,
                            PANELDEBUG_CLOCK_AMPLITUDE_HEX};
    // Index 2 is written first, and all three displays must still read 0 after it.
    pot_write(defaultInstrument(), 2, 4.0f);
    for (int ctrl : displays) EXPECT_EQ(debugValue(ctrl), 0) << ctrl;

    const struct {
        int index;
        float volts;
        int ctrl;
    } cases[] = {{3, 4.0f, PANELDEBUG_CLOCK_AMPLITUDE_HEX},
                 {0, 3.3f, PANELDEBUG_VCC_DBLX_1_HEX},
                 {1, 5.0f, PANELDEBUG_VCC_DBLX_2_HEX}};
    // Each display must hold the code mcp4561_code_for gives for its volts.
    for (const auto& c : cases) {
        pot_write(defaultInstrument(), c.index, c.volts);
        EXPECT_EQ(debugValue(c.ctrl), mcp4561_code_for(c.volts)) << c.index;
    }
}

// Each case is a report call and the exact line it must print, newline included.
TEST_F(InstrumentDisplay, DiagnosticsPrintTheirConsoleLineOnTheGuiAndTheCommandLine) {
    const struct {
        std::function<void(base::InstrumentEvents&)> report;
        const char* line;
    } cases[] = {
        {[](base::InstrumentEvents& e) { e.instrumentNotFound(); },
         "Bug Check: Device KLYX_FS Not Found\n"},
        {[](base::InstrumentEvents& e) { e.deviceNotPermitted("/dev/bus/usb/001/007"); },
         "No permission to open the FTDI device /dev/bus/usb/001/007: see \"Connecting a real "
         "instrument\" in README.md (udev rule for 0403:6001/6010/6011/6014/6015, ftdi_sio "
         "driver)\n"},
        {[](base::InstrumentEvents& e) { e.pllNotIdentified(); },
         "Error reading HMC1035.  Please restart program or hardware.\n"},
        {[](base::InstrumentEvents& e) { e.ledWalkStep(12, 1, 8); }, "LED: 12 IOX: 1 chio: 8\n"},
    };
    // The panel and console listeners must print identical lines, so the GUI and the command line
    // report alike.
    for (base::InstrumentEvents* listener : {&panelInstrumentEvents(), &consoleInstrumentEvents()})
        for (const auto& c : cases) {
            // Capturing per case compares each report's output alone, not the run's accumulated
            // output.
            testing::internal::CaptureStdout();
            c.report(*listener);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        }
}

}  // namespace
}  // namespace applytest
