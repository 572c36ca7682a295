// SPDX-License-Identifier: MIT
// The expander driver end to end: what the five simulated DS4520s received, their
// pin levels, and the library calls made (none for a skipped write).
#include <gtest/gtest.h>

#include "chips/ds4520.h"
#include "tests/chips/chip_fixture.h"
#include "core/default_instrument.h"

using chiptest::Bytes;

namespace {

class Ds4520Driver : public chiptest::OnInstrument {};

TEST_F(Ds4520Driver, InitSwitchesToVolatileWaitsAndEnablesAllPullUps) {
    const int eepromWritesBefore = iox(4).eepromWrites();
    DS4520_init(defaultInstrument(), 4);
    EXPECT_EQ(writes(iox(4)), (Bytes{{0xF4, 0xFF}, {0xF0, 0xFF, 0xFF}}));
    // The pull-up write went out after the wait and the chip took it: with every
    // pin still released, all nine lines are now high.
    EXPECT_EQ(clock.waits(), std::vector<double>{0.02});
    EXPECT_EQ(iox(4).reg(0xF0), 0xFF);
    EXPECT_EQ(iox(4).pinLevels(), 0x1FF);
    // Only the configuration write reached the EEPROM; the pull-ups stayed volatile.
    EXPECT_EQ(iox(4).eepromWrites(), eepromWritesBefore + 1);
    for (int other : {0, 1, 2, 3}) EXPECT_TRUE(iox(other).log().transactions().empty());
}

TEST_F(Ds4520Driver, AtProgramStartOnlyExpanderZeroIsUnknown) {
    // Not yet configured, each register write also goes to the chip's EEPROM, which
    // takes the chip off the bus for a while.
    auto settled = [this] { clock.advance(sim::ds4520reg::EEPROM_WRITE_S); };
    // The cache starts off: a repeated write goes out.
    for (int twice = 0; twice < 2; ++twice) {
        DS4520_IO_write(defaultInstrument(), 3, 8, 0);
        settled();
    }
    EXPECT_EQ(writes(iox(3)), (Bytes{{0xF3, 0x00}, {0xF3, 0x00}}));
    // With the cache on, writes equal to the all-low records go out once to expander 0,
    // whose registers nobody knows yet, and not at all to the others.
    defaultInstrument().ds4520.ioxCacheEnable = 1;
    for (std::uint8_t i : {0, 1}) {
        for (int twice = 0; twice < 2; ++twice) {
            DS4520_IOX_wr_multibit(defaultInstrument(), i, 0x00);
            settled();
            DS4520_IO_write(defaultInstrument(), i, 8, 0);
            settled();
        }
    }
    EXPECT_EQ(writes(iox(0)), (Bytes{{0xF2, 0x00}, {0xF3, 0x00}}));
    EXPECT_TRUE(writes(iox(1)).empty());
}

TEST_F(Ds4520Driver, PinWritesSetExactLinesAndCacheSkipsRepeats) {
    DS4520_init(defaultInstrument(), 4);
    defaultInstrument().ds4520.ioxCacheEnable = 1;
    DS4520_IOX_wr_multibit(defaultInstrument(), 4, 0x00);
    clearAll();
    DS4520_IO_write(defaultInstrument(), 4, 3, 1);
    DS4520_IO_write(defaultInstrument(), 4, 3, 1);
    EXPECT_EQ(writes(iox(4)), (Bytes{{0xF2, 0x08}}));
    EXPECT_EQ(iox(4).pinLevels(), 0x108);  // pin 8 still released on its pull-up
    recorder.clear();
    DS4520_IO_write(defaultInstrument(), 4, 3, 1);
    EXPECT_TRUE(recorder.calls().empty());
    DS4520_IO_write(defaultInstrument(), 4, 3, 0);
    EXPECT_EQ(iox(4).pin(3), 0);
    EXPECT_EQ(iox(4).reg(0xF2), 0x00);
}

TEST_F(Ds4520Driver, StagedPinsGoOutWithTheNextLowPinWriteOnly) {
    DS4520_init(defaultInstrument(), 1);
    defaultInstrument().ds4520.ioxCacheEnable = 1;
    clearAll();
    for (int pin : {1, 2, 5, 8}) ds4520_stage_pin(defaultInstrument(), 1, pin, 1);
    EXPECT_TRUE(recorder.calls().empty());
    // A pin-8 write sends F3 only; the staged low pins stay unsent.
    DS4520_IO_write(defaultInstrument(), 1, 8, 1);
    EXPECT_EQ(writes(iox(1)), (Bytes{{0xF3, 0x01}}));
    EXPECT_EQ(iox(1).reg(0xF2), 0xFF);
    // A low-pin write carries every staged pin in one transaction.
    DS4520_IO_write(defaultInstrument(), 1, 0, 1);
    EXPECT_EQ(writes(iox(1)), (Bytes{{0xF3, 0x01}, {0xF2, 0x27}}));
    EXPECT_EQ(iox(1).pinLevels(), 0x127);
}

TEST_F(Ds4520Driver, InitMakesTheNextByteAndPin8WritesGoOut) {
    // The records say every pin is low; the chip has every pin released.
    defaultInstrument().ds4520.ioxCacheEnable = 1;
    DS4520_init(defaultInstrument(), 2);
    clearAll();

    DS4520_IOX_wr_multibit(defaultInstrument(), 2, 0x00);  // equal to the record: sent once
    DS4520_IOX_wr_multibit(defaultInstrument(), 2, 0x00);
    DS4520_IO_write(defaultInstrument(), 2, 8, 0);  // unchanged pin 8: sent once
    DS4520_IO_write(defaultInstrument(), 2, 8, 0);
    EXPECT_EQ(writes(iox(2)), (Bytes{{0xF2, 0x00}, {0xF3, 0x00}}));
    EXPECT_EQ(iox(2).pinLevels(), 0x000);

    // A low-pin write with an unchanged byte is skipped even while the byte is unknown,
    // and leaves it unknown: the byte write after it still goes out.
    DS4520_init(defaultInstrument(), 2);
    clearAll();
    DS4520_IO_write(defaultInstrument(), 2, 4, 0);
    EXPECT_TRUE(recorder.calls().empty());
    DS4520_IOX_wr_multibit(defaultInstrument(), 2, 0x00);
    EXPECT_EQ(writes(iox(2)), (Bytes{{0xF2, 0x00}}));
    // A pin-8 write that changes the level leaves pin 8 unknown too: the same level
    // once more still goes out, and only then is it skipped.
    DS4520_IO_write(defaultInstrument(), 2, 8, 1);
    DS4520_IO_write(defaultInstrument(), 2, 8, 1);
    DS4520_IO_write(defaultInstrument(), 2, 8, 1);
    EXPECT_EQ(writes(iox(2)), (Bytes{{0xF2, 0x00}, {0xF3, 0x01}, {0xF3, 0x01}}));
}

TEST_F(Ds4520Driver, WithoutCacheEveryWriteIsSentAndRecorded) {
    DS4520_init(defaultInstrument(), 3);
    clearAll();
    DS4520_IO_write(defaultInstrument(), 3, 2, 1);
    DS4520_IO_write(defaultInstrument(), 3, 2, 1);
    DS4520_IO_write(defaultInstrument(), 3, 8, 0);
    DS4520_IO_write(defaultInstrument(), 3, 8, 0);
    DS4520_IOX_wr_multibit(defaultInstrument(), 3, 0xE5);
    DS4520_IOX_wr_multibit(defaultInstrument(), 3, 0xE5);
    EXPECT_EQ(
        writes(iox(3)),
        (Bytes{
            {0xF2, 0x04}, {0xF2, 0x04}, {0xF3, 0x00}, {0xF3, 0x00}, {0xF2, 0xE5}, {0xF2, 0xE5}}));
    EXPECT_EQ(iox(3).reg(0xF2), 0xE5);
    // The record followed what was sent: with the cache on, the same byte is skipped
    // and a pin write changes only its own pin of it.
    defaultInstrument().ds4520.ioxCacheEnable = 1;
    clearAll();
    DS4520_IOX_wr_multibit(defaultInstrument(), 3, 0xE5);
    DS4520_IO_write(defaultInstrument(), 3, 1, 1);
    EXPECT_EQ(writes(iox(3)), (Bytes{{0xF2, 0xE7}}));
}

TEST_F(Ds4520Driver, ExpanderOrPinOutsideTheChipsIsIgnored) {
    DS4520_IO_write(defaultInstrument(), 5, 0, 1);
    DS4520_IOX_wr_multibit(defaultInstrument(), 7, 0x12);
    DS4520_init(defaultInstrument(), 9);
    DS4520_IO_write(defaultInstrument(), 4, 9, 1);
    ds4520_stage_pin(defaultInstrument(), 4, 12, 1);
    EXPECT_TRUE(recorder.calls().empty());
    // Nothing staged by them: the next low-pin write of expander 4 carries its own pin only.
    DS4520_IO_write(defaultInstrument(), 4, 0, 1);
    EXPECT_EQ(writes(iox(4)), (Bytes{{0xF2, 0x01}}));
}

TEST_F(Ds4520Driver, DumpWritesPatternReadsEveryRegisterAndPrintsStatus) {
    for (uint8_t i = 0; i < DS4520_COUNT; ++i) DS4520_init(defaultInstrument(), i);
    DS4520_IOX_wr_multibit(defaultInstrument(), 1, 0x5A);
    DS4520_IO_write(defaultInstrument(), 1, 8, 0);
    iox(2).setSilent(true);  // an expander that answers nothing reads as all ones
    clearAll();
    testing::internal::CaptureStdout();
    printExpanderDump(defaultInstrument());
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(iox(1).reg(0xFA), 0x55);
    EXPECT_EQ(iox(1).reg(0xFF), 0xF0);
    EXPECT_NE(out.find("4520 RAM byte, chip@A2: addr F2: 5A\n"), std::string::npos);
    EXPECT_NE(out.find("4520 RAM byte, chip@A2: addr FB: AA\n"), std::string::npos);
    EXPECT_NE(out.find("4520 RAM byte, chip@A8: addr F8: FF\n"), std::string::npos);
    EXPECT_NE(out.find("4520 status, i2c_slave_addr A2 (iox1): 005A ioxOutReg: 05A "
                       "ioxContents: 405A\n\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("4520 status, i2c_slave_addr A0 (iox0): 01FF ioxOutReg: 000 "
                       "ioxContents: C000\n\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("4520 RAM byte, chip@A4: addr FA: FF\n"), std::string::npos);
    EXPECT_NE(out.find("4520 status, i2c_slave_addr A4 (iox2): FFFF"), std::string::npos);
    // The status read: both bytes from F8, the first acknowledged, the last not.
    const auto& last = iox(1).log().transactions().back();
    ASSERT_EQ(last.segments.size(), 2u);
    EXPECT_EQ(last.segments[0].bytes, (std::vector<uint8_t>{0xF8}));
    EXPECT_EQ(last.segments[1].bytes, (std::vector<uint8_t>{0x5A, 0x00}));
    EXPECT_EQ(last.segments[1].acks, (std::vector<bool>{true, false}));
}

TEST_F(Ds4520Driver, LedWalkLightsEachLedInTurnThenClearsThem) {
    for (uint8_t i = 0; i < DS4520_COUNT; ++i) DS4520_init(defaultInstrument(), i);
    clearAll();
    base::setInstrumentEvents(&consoleInstrumentEvents());  // the walk's lines, as printed
    testing::internal::CaptureStdout();
    ledTest(defaultInstrument());
    const std::string out = testing::internal::GetCapturedStdout();
    // Sweep of expanders 4 and 1, then each LED on, then each off.
    const Bytes e4 = writes(iox(4));
    ASSERT_GE(e4.size(), 3u);
    EXPECT_EQ((Bytes{e4[0], e4[1], e4[2]}), (Bytes{{0xF2, 0x00}, {0xF2, 0xFF}, {0xF2, 0x00}}));
    EXPECT_EQ(e4[3], (std::vector<uint8_t>{0xF2, 0x02}));  // row 0: expander 4 pin 1
    EXPECT_EQ(iox(4).pinLevels() & 0xFF, 0x00);
    EXPECT_EQ(iox(0).reg(0xF2), 0x00);
    EXPECT_EQ(clock.waits().size(), 2u + 28u);
    EXPECT_EQ(out.rfind("LED: 0 IOX: 4 chio: 1\n", 0), 0u) << out;
    EXPECT_NE(out.find("LED: 12 IOX: 1 chio: 8\nLED: 13 IOX: 0 chio: 0\nLED: 0 IOX: 4 chio: 1\n"),
              std::string::npos);
}

}  // namespace
