// SPDX-License-Identifier: MIT
// The DAC and potentiometer drivers end to end on the simulated MCP4728s and MCP4561s.
#include <gtest/gtest.h>

#include "chips/mcp4561.h"
#include "chips/mcp4728.h"
#include "tests/chips/chip_fixture.h"
#include "core/default_instrument.h"

using chiptest::Bytes;

namespace {

using Codes = std::vector<std::pair<int, int>>;

class DacPot : public chiptest::OnInstrument {};

// Inputs outside the DAC's range clamp to the ends: negative volts give 0, and 3.4 V and 1e30 give
// 4095, like 3.3 V.
TEST(DacCode, VoltsToCode) {
    const struct {
        float volts;
        int code;
    } cases[] = {{1.0f, 1241}, {1.65f, 2047}, {3.3f, 4095}, {3.4f, 4095},
                 {-0.5f, 0},   {0.0f, 0},     {1e30f, 4095}};
    for (const auto& c : cases) EXPECT_EQ(mcp4728_code_for(c.volts), c.code) << c.volts;
}

// The pot's range runs from 2.5 V at code 0 to 5.0 V at code 255, and anything below it clamps to
// 0.
TEST(PotCode, VoltsToCode) {
    const struct {
        float volts;
        int code;
    } cases[] = {{4.0f, 209}, {3.3f, 111}, {2.5f, 0}, {5.0f, 255}, {-1e30f, 0}};
    for (const auto& c : cases) EXPECT_EQ(mcp4561_code_for(c.volts), c.code) << c.volts;
}

TEST_F(DacPot, DacWriteSendsMultiWriteToTheRightChannelAndReportsCode) {
    dac_write(defaultInstrument(), 5, 1.0f);
    // Position 5 lands on DAC chip 1, channel 1. The bytes 0x14 0xD9 carry code 0x4D9 (1241) with
    // the gain bit set, as the simulated MCP4728 decodes the same three bytes.
    EXPECT_EQ(writes(dac(1)), (Bytes{{0x42, 0x14, 0xD9}}));
    EXPECT_TRUE(dac(0).log().transactions().empty());
    EXPECT_EQ(dac(1).output(1).code, 1241);
    // A multi-write changes only the channel register, so the chip's EEPROM count stays at zero.
    EXPECT_EQ(dac(1).eepromWrites(), 0);
    EXPECT_EQ(events.dacCodes, (Codes{{5, 1241}}));
    // The presence check rebuilds the device list before the transaction.
    ASSERT_GE(recorder.calls().size(), 2u);
    EXPECT_EQ(recorder.calls()[0].op, FtOp::CreateDeviceInfoList);
    EXPECT_EQ(recorder.calls()[1].op, FtOp::GetDeviceInfoList);
}

// Position p goes to chip p / 4, channel p % 4, so position 6 reaches chip 1, channel 2. Each
// position gets its own voltage, so a misrouted write leaves a wrong code behind.
TEST_F(DacPot, EveryPositionReachesItsChipAndChannel) {
    for (int p = 0; p < DAC_POSITIONS; ++p)
        dac_write(defaultInstrument(), p, 0.1f * static_cast<float>(p + 1));
    for (int p = 0; p < DAC_POSITIONS; ++p)
        EXPECT_EQ(dac(p / 4).output(p % 4).code, mcp4728_code_for(0.1f * static_cast<float>(p + 1)))
            << p;
    ASSERT_EQ(events.dacCodes.size(), std::size_t{DAC_POSITIONS});
    for (int p = 0; p < DAC_POSITIONS; ++p)
        EXPECT_EQ(events.dacCodes[p],
                  std::make_pair(p, mcp4728_code_for(0.1f * static_cast<float>(p + 1))));
}

TEST_F(DacPot, DacWriteWithoutInstrumentOnlyReportsTheCode) {
    // With the instrument unplugged, the code is still computed and reported, but no library Write
    // or SetBitMode call is made and the bus log stays empty.
    sim::instrument().unplug();
    recorder.clear();
    dac_write(defaultInstrument(), 0, 3.3f);
    EXPECT_EQ(events.dacCodes, (Codes{{0, 4095}}));
    EXPECT_TRUE(sim::instrument().i2c().log().empty());
    for (const FtCall& c : recorder.calls()) {
        EXPECT_NE(c.op, FtOp::Write);
        EXPECT_NE(c.op, FtOp::SetBitMode);
    }
}

TEST_F(DacPot, DacDumpPrintsRegisterAndEepromOfEightChannels) {
    mcp4728_dac_write(defaultInstrument(), 0, 2, 0x123, 1);
    mcp4728_dac_write(defaultInstrument(), 1, 3, 0xABC, 0);  // with its EEPROM copy
    clearAll();
    testing::internal::CaptureStdout();
    printDacDump(defaultInstrument());
    const std::string out = testing::internal::GetCapturedStdout();
    // Chip 0, channel 2 was written with EEPROM flag 1, yet only its register holds 0x123; channel
    // 7, written with flag 0, has the same bytes in both copies.
    EXPECT_NE(out.find("DAC R: 02-E0 11 23\nDAC E: 02-E0 00 00\n"), std::string::npos) << out;
    EXPECT_NE(out.find("DAC R: 07-F1 1A BC\nDAC E: 07-F1 1A BC\n\n"), std::string::npos) << out;
    // Only eight channels are printed, so no line starts with index 08.
    EXPECT_EQ(out.find("DAC R: 08"), std::string::npos);
    // Two 24-byte reads, every byte acknowledged.
    for (int chip : {0, 1}) {
        const auto& t = dac(chip).log().transactions();
        ASSERT_EQ(t.size(), 1u);
        ASSERT_EQ(t[0].segments.size(), 1u);
        EXPECT_TRUE(t[0].segments[0].read);
        // All 24 bytes, six per channel, are acknowledged in a single read segment, with no write
        // segment before it.
        EXPECT_EQ(t[0].segments[0].acks, std::vector<bool>(24, true));
    }
}

TEST_F(DacPot, PotWriteSetsTheWiperAndReportsTheCode) {
    const struct {
        int index;
        float volts;
    } cases[] = {{3, 4.0f}, {0, 3.3f}, {1, 5.0f}};
    for (const auto& c : cases) {
        pot_write(defaultInstrument(), c.index, c.volts);
        const int code = mcp4561_code_for(c.volts);
        EXPECT_EQ(writes(pot(c.index)).back(), (std::vector<uint8_t>{0x00, uint8_t(code)}));
        EXPECT_EQ(pot(c.index).wiper(), code);
        ASSERT_FALSE(events.potCodes.empty());
        EXPECT_EQ(events.potCodes.back(), std::make_pair(c.index, code));
    }
    // The first byte, 0x00, is the wiper write command; the second is the code, here 209 (0xD1)
    // for 4.0 V on pot 3.
    EXPECT_EQ(writes(pot(3)), (Bytes{{0x00, 0xD1}}));
    EXPECT_EQ(pot(3).eepromWrites(), 0);
}

// Which display shows a potentiometer's code is the panels' business (index 2 has none).
TEST_F(DacPot, PotIndexTwoGoesToAnAbsentChip) {
    // Index 2 maps to address 0x5C, which no simulated pot answers, so the address goes
    // unacknowledged and the code is still reported.
    pot_write(defaultInstrument(), 2, 4.0f);
    const auto log = sim::instrument().i2c().logFor(0x5C);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].address, 0x5C);
    EXPECT_FALSE(log[0].addressAck);
    EXPECT_EQ(events.potCodes, (Codes{{2, mcp4561_code_for(4.0f)}}));
    for (int i : {0, 1, 3}) EXPECT_TRUE(pot(i).log().transactions().empty());
}

TEST_F(DacPot, PotDumpReadsSixteenWordsAndStoresThePatternInTheSecondPot) {
    pot_write(defaultInstrument(), 3, 4.0f);
    clearAll();
    testing::internal::CaptureStdout();
    printPotDump(defaultInstrument());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Pot 5E 0: 00D1\n"), std::string::npos) << out;
    // A blank line separates each pot's sixteen words.
    EXPECT_NE(out.find("Pot 58 F: 0000\n\nPot 5A 0: 0080\n"), std::string::npos);
    // The third pass reads the pattern the first two passes stored at 0x5A.
    EXPECT_NE(out.find("Pot 5A 6: 0155\n"), std::string::npos);
    EXPECT_NE(out.find("Pot 5A D: 01FF\n"), std::string::npos);
    const uint16_t pattern[] = {0x155, 0x0AA, 0x133, 0x0CC, 0x10F,
                                0x0F0, 0x000, 0x1FF, 0x123, 0x045};
    for (int k = 0; k < 10; ++k) EXPECT_EQ(pot(1).word(uint8_t(6 + k)), pattern[k]) << k;
    // Pot 1 takes thirty EEPROM writes, each followed by a 0.02 s wait, long enough that no write
    // is refused as busy.
    EXPECT_EQ(pot(1).eepromWrites(), 30);  // every write taken: the waits outlast the cycle
    EXPECT_EQ(pot(0).eepromWrites(), 0);
    EXPECT_EQ(clock.waits(), std::vector<double>(30, 0.02));
    // A read: command, repeated START, high byte acknowledged, low byte not.
    const auto& t = pot(3).log().transactions().front();
    ASSERT_EQ(t.segments.size(), 2u);
    // A read of word 0 sends the command byte 0x0C alone, then reads the word back after a
    // repeated START.
    EXPECT_EQ(t.segments[0].bytes, (std::vector<uint8_t>{0x0C}));
    EXPECT_EQ(t.segments[1].bytes, (std::vector<uint8_t>{0x00, 0xD1}));
    EXPECT_EQ(t.segments[1].acks, (std::vector<bool>{true, false}));
}

}  // namespace
