// SPDX-License-Identifier: MIT
// The simulated expanders, DACs and potentiometers, driven through their bus hooks.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "sim/ds4520.h"
#include "sim/mcp4561.h"
#include "sim/mcp4728.h"
#include "tests/chips/chip_bus.h"

using chiptest::readTx;
using chiptest::writeTx;

namespace {

class SimChips : public ::testing::Test {
protected:
    void SetUp() override { base::setClock(&clock); }
    void TearDown() override { base::setClock(nullptr); }
    base::VirtualClock clock;
};

// ---- DS4520 ----------------------------------------------------------------

TEST_F(SimChips, Ds4520PinLevelsFollowIoControlAndPullUps) {
    struct Case {
        uint8_t pullLo, pullHi, ioLo, ioHi;
        uint16_t levels;
    };
    const Case cases[] = {
        {0xFF, 0x01, 0xFF, 0x01, 0x1FF},  // released on pull-ups: all high
        {0xFF, 0x01, 0x00, 0x00, 0x000},  // I/O control 0 pulls low
        {0xFF, 0x01, 0xA5, 0x00, 0x0A5},
        {0x0F, 0x00, 0xFF, 0x01, 0x00F},  // released without pull-up reads low
        {0xFF, 0x01, 0x00, 0x01, 0x100},  // pin 8 alone
    };
    for (const Case& c : cases) {
        sim::Ds4520 d(0xA8);
        writeTx(d, {0xF4, 0xFF});
        clock.advance(0.02);
        writeTx(d, {0xF0, c.pullLo, c.pullHi, c.ioLo, c.ioHi});
        EXPECT_EQ(d.pinLevels(), c.levels) << std::hex << int(c.ioLo);
        for (int n = 0; n <= 8; ++n) EXPECT_EQ(d.pin(n), (c.levels >> n) & 1);
        // The status registers report the same levels.
        EXPECT_EQ(readTx(d, {0xF8}, 2),
                  (std::vector<uint8_t>{uint8_t(c.levels & 0xFF), uint8_t(c.levels >> 8)}));
    }
}

TEST_F(SimChips, Ds4520PowersUpWithEveryLineLowAndKeepsSram) {
    sim::Ds4520 d(0xA0);
    EXPECT_EQ(d.pinLevels(), 0);
    writeTx(d, {0xFA, 0x55, 0xAA, 0x33, 0xCC, 0x0F, 0xF0});
    EXPECT_EQ(readTx(d, {0xFA}, 6), (std::vector<uint8_t>{0x55, 0xAA, 0x33, 0xCC, 0x0F, 0xF0}));
    // Status registers are read only.
    writeTx(d, {0xF8, 0xFF, 0xFF});
    EXPECT_EQ(d.reg(0xF8), 0x00);
    EXPECT_EQ(d.reg(0xF9), 0x00);
}

TEST_F(SimChips, Ds4520EepromWritesMakeItDeafUntilTheCycleEnds) {
    sim::Ds4520 d(0xA2);
    // Configuration 0x00 (factory): a pull-up write reaches the EEPROM too.
    writeTx(d, {0xF0, 0x0F});
    EXPECT_EQ(d.eeprom(0xF0), 0x0F);
    EXPECT_EQ(d.eepromWrites(), 1);
    EXPECT_EQ(writeTx(d, {0xF2, 0x00}), (std::vector<bool>{false}));
    EXPECT_EQ(d.reg(0xF2), 0xFF);
    clock.advance(sim::ds4520reg::EEPROM_WRITE_S);
    // Configuration 0xFF: writes stay volatile and the chip answers at once.
    writeTx(d, {0xF4, 0xFF});
    clock.advance(sim::ds4520reg::EEPROM_WRITE_S);
    writeTx(d, {0xF0, 0xFF});
    EXPECT_EQ(writeTx(d, {0xF2, 0x00}), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(d.reg(0xF0), 0xFF);
    EXPECT_EQ(d.eeprom(0xF0), 0x0F);
    d.powerCycle();
    EXPECT_EQ(d.reg(0xF0), 0x0F);
    EXPECT_EQ(d.reg(0xF4), 0xFF);
}

TEST_F(SimChips, SilentChipsAcknowledgeNothing) {
    sim::Ds4520 e(0xA0);
    sim::Mcp4728 dac(0xC0);
    sim::Mcp4561 pot(0x58);
    e.setSilent(true);
    dac.setSilent(true);
    pot.setSilent(true);
    for (sim::I2cDevice* d : std::initializer_list<sim::I2cDevice*>{&e, &dac, &pot})
        EXPECT_EQ(writeTx(*d, {0x40, 0x10, 0x00}), (std::vector<bool>{false}));
    EXPECT_TRUE(e.log().transactions().empty());
    EXPECT_EQ(pot.wiper(), sim::mcp4561mem::MID_SCALE);
}

// ---- MCP4728 ---------------------------------------------------------------

TEST_F(SimChips, Mcp4728MultiWriteSetsOneDacRegisterNotItsEeprom) {
    sim::Mcp4728 d(0xC2);
    EXPECT_EQ(writeTx(d, {0x42, 0x14, 0xD9}), (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(d.dac(1).code, 1241);
    EXPECT_TRUE(d.dac(1).gain);
    EXPECT_FALSE(d.dac(1).vref);
    EXPECT_EQ(d.output(1), d.dac(1));
    EXPECT_NEAR(d.volts(1), 3.3 * 1241 / 4096, 1e-9);
    EXPECT_EQ(d.eeprom(1), sim::Mcp4728::Channel{});
    EXPECT_EQ(d.eepromWrites(), 0);
    for (int ch : {0, 2, 3}) EXPECT_EQ(d.dac(ch).code, 0);
    // Two channels in one transaction; UDAC set holds the output back.
    writeTx(d, {0x40, 0x1F, 0xFF, 0x47, 0x12, 0x34});
    EXPECT_EQ(d.dac(0).code, 4095);
    EXPECT_EQ(d.dac(3).code, 0x234);
    EXPECT_EQ(d.output(3).code, 0);
}

TEST_F(SimChips, Mcp4728SingleAndSequentialWritesReachTheEeprom) {
    sim::Mcp4728 d(0xC0);
    writeTx(d, {0x5A, 0x81, 0x00});  // single write, channel 1
    EXPECT_EQ(d.eeprom(1).code, 0x100);
    EXPECT_TRUE(d.eeprom(1).vref);
    writeTx(d, {0x54, 0x00, 0x01, 0x00, 0x02});  // sequential from channel 2
    EXPECT_EQ(d.eeprom(2).code, 1);
    EXPECT_EQ(d.eeprom(3).code, 2);
    // Fast write: four channels, power-down bits in 5..4, reference kept.
    writeTx(d, {0x01, 0x11, 0x12, 0x22, 0x03, 0x33, 0x24, 0x44});
    EXPECT_EQ(d.dac(0).code, 0x111);
    EXPECT_EQ(d.dac(1).pd, 1);
    EXPECT_TRUE(d.dac(1).vref);
    EXPECT_EQ(d.dac(3).pd, 2);
    EXPECT_EQ(d.volts(3), 0.0);
    d.powerCycle();
    EXPECT_EQ(d.dac(0).code, 0);
    EXPECT_EQ(d.dac(2).code, 1);
}

TEST_F(SimChips, Mcp4728ReadGivesRegisterAndEepromPerChannel) {
    sim::Mcp4728 d(0xC2);
    writeTx(d, {0x5C, 0x9A, 0xBC});  // single write channel 2: EEPROM and register
    writeTx(d, {0x44, 0x15, 0x55});  // multi write channel 2: register only
    std::vector<uint8_t> got = readTx(d, {}, 24);
    ASSERT_EQ(got.size(), 24u);
    // Channel 2: RDY|POR|ch<<4|A=1, then register, then EEPROM copy.
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 12, got.begin() + 18),
              (std::vector<uint8_t>{0xE1, 0x15, 0x55, 0xE1, 0x9A, 0xBC}));
    EXPECT_EQ(got[0], 0xC1);
    EXPECT_EQ(got[18], 0xF1);
}

// ---- MCP4561 ---------------------------------------------------------------

TEST_F(SimChips, Mcp4561WiperWritesAndLimits) {
    struct Case {
        uint8_t cmd, data;
        uint16_t wiper;
    };
    const Case cases[] = {
        {0x00, 0xD1, 209}, {0x01, 0x00, 0x100}, {0x01, 0xFF, 0x100}, {0x00, 0x00, 0}};
    for (const Case& c : cases) {
        sim::Mcp4561 d(0x5E);
        EXPECT_EQ(writeTx(d, {c.cmd, c.data}), (std::vector<bool>{true, true, true}));
        EXPECT_EQ(d.wiper(), c.wiper);
        EXPECT_EQ(d.eepromWrites(), 0);
    }
    sim::Mcp4561 d(0x58);
    writeTx(d, {0x04});  // increment
    EXPECT_EQ(d.wiper(), sim::mcp4561mem::MID_SCALE + 1);
    writeTx(d, {0x08, 0x08});  // decrement twice in one transaction
    EXPECT_EQ(d.wiper(), sim::mcp4561mem::MID_SCALE - 1);
}

TEST_F(SimChips, Mcp4561EepromWordsAndBusyCycle) {
    sim::Mcp4561 d(0x5A);
    writeTx(d, {0x61, 0x55});
    EXPECT_EQ(d.word(6), 0x155);
    EXPECT_EQ(d.word(5), sim::mcp4561mem::STATUS_EEWA);
    // While the EEPROM writes, nonvolatile commands are refused; the wiper still works.
    EXPECT_EQ(writeTx(d, {0x70, 0xAA}), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(d.word(7), 0);
    writeTx(d, {0x00, 0x20});
    EXPECT_EQ(d.wiper(), 0x20);
    clock.advance(sim::mcp4561mem::EEPROM_WRITE_S);
    writeTx(d, {0x70, 0xAA});
    EXPECT_EQ(d.word(7), 0x0AA);
    clock.advance(sim::mcp4561mem::EEPROM_WRITE_S);
    // Read command, repeated START, two bytes.
    EXPECT_EQ(readTx(d, {0x6C}, 2), (std::vector<uint8_t>{0x01, 0x55}));
    EXPECT_EQ(readTx(d, {0x4C}, 2), (std::vector<uint8_t>{0x01, 0xFF}));  // TCON
    d.powerCycle();
    EXPECT_EQ(d.word(6), 0x155);
    EXPECT_EQ(d.wiper(), sim::mcp4561mem::MID_SCALE);
}

TEST_F(SimChips, Mcp4561RefusesCommandsItDoesNotHave) {
    sim::Mcp4561 d(0x58);
    // Increment of an EEPROM word, write to status, wiper 1 of a single potentiometer.
    for (uint8_t cmd : {uint8_t(0x64), uint8_t(0x50), uint8_t(0x10)}) {
        EXPECT_EQ(writeTx(d, {cmd, 0x12}), (std::vector<bool>{true, false, false})) << int(cmd);
    }
    EXPECT_EQ(d.wiper(), sim::mcp4561mem::MID_SCALE);
    EXPECT_EQ(d.eepromWrites(), 0);
}

TEST_F(SimChips, TransactionLogRecordsSegmentsAndAcknowledges) {
    sim::Ds4520 d(0xA4);
    writeTx(d, {0xFA, 0x12});
    readTx(d, {0xFA}, 2);
    const auto& t = d.log().transactions();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].written(), (std::vector<uint8_t>{0xFA, 0x12}));
    EXPECT_TRUE(t[0].stopped);
    ASSERT_EQ(t[1].segments.size(), 2u);
    EXPECT_TRUE(t[1].segments[1].read);
    EXPECT_EQ(t[1].segments[1].bytes, (std::vector<uint8_t>{0x12, 0x00}));
    EXPECT_EQ(t[1].segments[1].acks, (std::vector<bool>{true, false}));
}

}  // namespace
