// SPDX-License-Identifier: MIT
// The Debug panel's pin displays follow the expander driver's wanted-output words.
#include "apply_fixture.h"
#include "ui/debug_display.h"
#include "core/default_instrument.h"

namespace applytest {
namespace {

// Adds nothing to the fixture; each test sets an expander's wanted word and reads the Debug panel
// back.
class DebugDisplay : public OnInstrument {};

// Ratio comes from pins 0 and 1 (DVRX_DIV low gives 1, DIV alone 2, both 4) and sub-band from pins
// 2 and 3 plus one; for 0x019, pin 0 high and pin 1 low give ratio 2, and bits 2 and 3 read 2, so
// sub-band 3.
TEST_F(DebugDisplay, DecodesRatioAndSubBandOfExpander0) {
    struct Row {
        unsigned word;
        int ratio;
        int subBand;
    };
    const Row rows[] = {
        {0x000, 1, 1}, {0x002, 1, 1},  // DVRX_DIV low: 1 whatever DVRX_DIV4 is
        {0x001, 2, 1}, {0x003, 4, 1}, {0x004, 1, 2},
        {0x008, 1, 3}, {0x00C, 1, 4}, {0x019, 2, 3},  // the bring-up's start levels
    };
    // The panel must count as shown, or updateDebug leaves it alone, as the last test checks.
    app.debugActive = 1;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.word);
        // Only the wanted word is set; the display is checked to follow it.
        defaultInstrument().ds4520.iox[0].wanted = r.word;
        updateDebug();
        EXPECT_EQ(debugValue(PANELDEBUG_DIV_RATIO_DVRX), r.ratio);
        EXPECT_EQ(debugValue(PANELDEBUG_VCO_FPLX), r.subBand);
    }
}

TEST_F(DebugDisplay, RowsAndSwitchesShowEachPin) {
    struct Pin {
        int iox, pin, ctrl;
    };
    const Pin pins[] = {
        {0, 0, PANELDEBUG_DVRX_DIV},    {0, 1, PANELDEBUG_DVRX_DIV4},
        {0, 2, PANELDEBUG_FPLXVC1},     {0, 3, PANELDEBUG_FPLXVC0},
        {0, 4, PANELDEBUG_SPLX_OFF12G}, {0, 5, PANELDEBUG_SPLX_OFFCHO},
        {0, 6, PANELDEBUG_MUXSEL_1},    {0, 7, PANELDEBUG_MUXSEL_2},
        {0, 8, PANELDEBUG_MUXSEL_3},    {1, 0, PANELDEBUG_S3V3_3_EN},
        {1, 1, PANELDEBUG_S3V3_4_EN},   {1, 2, PANELDEBUG_S3V3_5_EN},
        {1, 3, PANELDEBUG_FPLX_EN},     {1, 4, PANELDEBUG_SPLX_EN},
        {4, 0, PANELDEBUG_MUXSEL_4},    {4, 1, PANELDEBUG_SDVX_SY_EN},
        {4, 2, PANELDEBUG_SDVX_EN},     {4, 3, PANELDEBUG_VCO_EN},
        {4, 4, PANELDEBUG_DBLX_1_EN},   {4, 5, PANELDEBUG_DBLX_2_EN},
        {4, 6, PANELDEBUG_KELX_EN},     {4, 7, PANELDEBUG_S3V3_1_EN},
        {4, 8, PANELDEBUG_S3V3_2_EN},
    };
    // Indexed by expander number; slots 2 and 3 stay 0 because no pin in the table belongs to
    // those expanders.
    const int rowsR[] = {PANELDEBUG_IOX0_DISP, PANELDEBUG_IOX1_DISP, 0, 0, PANELDEBUG_IOX4_DISP};
    const int rowsW[] = {PANELDEBUG_IOX0_DISP_W, PANELDEBUG_IOX1_DISP_W, 0, 0,
                         PANELDEBUG_IOX4_DISP_W};
    app.debugActive = 1;
    // One pin high at a time: exactly its switch turns on.
    for (const Pin& p : pins) {
        SCOPED_TRACE(testing::Message() << "expander " << p.iox << " pin " << p.pin);
        // Clearing all three expanders each round keeps a pin from the previous round from
        // lighting a second switch.
        for (int i : {0, 1, 4}) defaultInstrument().ds4520.iox[i].wanted = 0;
        defaultInstrument().ds4520.iox[p.iox].wanted = 1u << p.pin;
        updateDebug();
        // The pins are compared by address, so exactly the entry under test must read 1 and every
        // other switch 0.
        for (const Pin& q : pins) EXPECT_EQ(debugValue(q.ctrl), &q == &p ? 1.0 : 0.0) << q.ctrl;
        // The row displays show the whole word, so pin 3 alone reads 8, in both the read and the
        // wanted row.
        EXPECT_EQ(debugValue(rowsR[p.iox]), 1 << p.pin);
        EXPECT_EQ(debugValue(rowsW[p.iox]), 1 << p.pin);
    }
}

// With debugActive left unset, even all nine pins wanted high (0x1FF) leave the row, the switch
// and the ratio at 0.
TEST_F(DebugDisplay, HiddenPanelIsLeftAlone) {
    defaultInstrument().ds4520.iox[0].wanted = 0x1FF;
    defaultInstrument().ds4520.iox[4].wanted = 0x1FF;
    updateDebug();
    EXPECT_EQ(debugValue(PANELDEBUG_IOX0_DISP), 0.0);
    EXPECT_EQ(debugValue(PANELDEBUG_MUXSEL_3), 0.0);
    EXPECT_EQ(debugValue(PANELDEBUG_DIV_RATIO_DVRX), 0.0);
}

}  // namespace
}  // namespace applytest
