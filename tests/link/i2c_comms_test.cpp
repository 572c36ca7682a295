// SPDX-License-Identifier: MIT
// The bit-banged I2C primitives against the simulated instrument's bus.
#include "link/i2c_comms.h"

#include <gtest/gtest.h>

#include "link/fault_injector.h"
#include "link_fixture.h"
#include "tests/sim/reg_device.h"

namespace {

constexpr std::uint8_t kDev = 0x30;  // test device's write address byte (free on the instrument)

class I2c : public LinkFixture {
protected:
    void SetUp() override {
        LinkFixture::SetUp();
        dev = &inst.addI2cDevice(std::make_unique<simtest::RegDevice>(kDev));
        ASSERT_EQ(init_usb(port), 1);
        recorder->clear();
        clock.clearWaits();
    }
    void writeRegs(std::uint8_t reg, std::vector<std::uint8_t> bytes, std::uint8_t addr = kDev) {
        issue_i2c_start(port);
        tx_i2c_byte(port, addr);
        tx_i2c_byte(port, reg);
        for (auto b : bytes) tx_i2c_byte(port, b);
        issue_i2c_stop(port);
    }
    // Select a register, then a repeated START with the read address.
    void beginRead(std::uint8_t reg) {
        issue_i2c_start(port);
        tx_i2c_byte(port, kDev);
        tx_i2c_byte(port, reg);
        issue_i2c_start(port);
        tx_i2c_byte(port, kDev | 1);
    }
    simtest::RegDevice* dev = nullptr;
};

TEST_F(I2c, WriteTransactionReachesTheDeviceWithAcknowledges) {
    writeRegs(0x10, {0xA5, 0x00, 0xFF});
    EXPECT_EQ(dev->regs[0x10], 0xA5);
    EXPECT_EQ(dev->regs[0x11], 0x00);
    EXPECT_EQ(dev->regs[0x12], 0xFF);
    EXPECT_EQ(dev->stops, 1);
    const auto log = inst.i2c().log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].address, kDev);
    EXPECT_TRUE(log[0].addressAck);
    EXPECT_EQ(log[0].data, (std::vector<std::uint8_t>{0x10, 0xA5, 0x00, 0xFF}));
    EXPECT_EQ(log[0].acks, (std::vector<bool>{true, true, true, true}));
    EXPECT_TRUE(log[0].stopped);
    // Both lines released at the end; nobody drove against a device.
    EXPECT_EQ(port.pinDir & PINS_I2C, 0);
    EXPECT_EQ(inst.port().levels() & PINS_I2C, PINS_I2C);
    EXPECT_TRUE(inst.port().contentions().empty());
}

TEST_F(I2c, SentByteSendsOnlyMaskChangesWithDataBitsOnSdaWhileSclHigh) {
    issue_i2c_start(port);
    tx_i2c_byte(port, kDev);
    recorder->clear();
    inst.port().startTrace();
    tx_i2c_byte(port, 0xA5);
    // Two SCL edges per bit, one SDA edge where the bit changes (1010 0101 after the
    // released acknowledge: six), the acknowledge clock; the acknowledge is not sampled.
    EXPECT_EQ(recorder->count(FtOp::SetBitMode), 8u * 2 + 6 + 2);
    EXPECT_EQ(recorder->count(FtOp::GetBitMode), 0u);
    EXPECT_EQ(recorder->count(FtOp::Write), 5u);  // SDA's latch, 1 before each release after a 0

    // SDA at each SCL rising edge: the eight data bits, then the device's acknowledge (0).
    std::vector<int> sdaAtRise;
    std::uint8_t prev = inst.port().trace().initial;
    for (const auto& c : inst.port().trace().changes) {
        if ((c.levels & PIN_SCL) && !(prev & PIN_SCL))
            sdaAtRise.push_back((c.levels & PIN_SDA) ? 1 : 0);
        prev = c.levels;
    }
    EXPECT_EQ(sdaAtRise, (std::vector<int>{1, 0, 1, 0, 0, 1, 0, 1, 0}));
    // The acknowledge clock leaves SDA to the device: the port never drives SDA there.
    const auto& c = recorder->calls();
    ASSERT_EQ(c.back().op, FtOp::SetBitMode);
    EXPECT_EQ(c.back().mask & PINS_I2C, PIN_SCL);
    const FtCall& ackRelease = c[c.size() - 2];
    EXPECT_EQ(ackRelease.op, FtOp::SetBitMode);
    EXPECT_EQ(ackRelease.mask & PINS_I2C, 0);
}

TEST_F(I2c, ReadWithRepeatedStartAndBothAcknowledgeModes) {
    dev->regs[0x20] = 0x3C;
    dev->regs[0x21] = 0xC3;
    beginRead(0x20);

    recorder->clear();
    EXPECT_EQ(rx_i2c_byte(port, I2cAck::Ack), 0x3C);
    EXPECT_EQ(recorder->count(FtOp::GetBitMode), 8u);  // the data bits, each used
    EXPECT_EQ(recorder->calls().size(), 29u);
    EXPECT_EQ(port.pinDir & PINS_I2C, PIN_SCL);  // SCL low, SDA released

    recorder->clear();
    EXPECT_EQ(rx_i2c_byte(port, I2cAck::NoAck), 0xC3);
    EXPECT_EQ(recorder->count(FtOp::GetBitMode), 8u);
    EXPECT_EQ(recorder->calls().size(), 26u);
    EXPECT_EQ(port.pinDir & PINS_I2C, PIN_SCL);
    issue_i2c_stop(port);

    EXPECT_EQ(dev->masterAcks, (std::vector<bool>{true, false}));
    const auto log = inst.i2c().log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_FALSE(log[0].stopped);  // ended by the repeated START
    EXPECT_EQ(log[1].address, kDev | 1);
    EXPECT_EQ(log[1].data, (std::vector<std::uint8_t>{0x3C, 0xC3}));
    EXPECT_EQ(log[1].acks, (std::vector<bool>{true, false}));
    EXPECT_TRUE(inst.port().contentions().empty());
}

TEST_F(I2c, AbsentAndSilentDevicesGiveNoAcknowledgeAndReadAllOnes) {
    inst.i2c().setSilent(kDev, true);
    for (std::uint8_t addr : {std::uint8_t{0x40}, kDev}) {
        SCOPED_TRACE(addr);
        inst.i2c().clearLog();
        issue_i2c_start(port);
        tx_i2c_byte(port, addr | 1);
        EXPECT_EQ(rx_i2c_byte(port, I2cAck::NoAck), 0xFF);
        issue_i2c_stop(port);
        const auto log = inst.i2c().log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_FALSE(log[0].addressAck);
    }
    writeRegs(0x00, {0x55});
    EXPECT_EQ(dev->regs[0x00], 0x00);
}

TEST_F(I2c, StartOnIdleBusSamplesOnceAndDoesNotWait) {
    EXPECT_EQ(issue_i2c_start(port), 0);
    EXPECT_EQ(recorder->calls().size(), 5u);  // the lines already released: no mask
    EXPECT_EQ(recorder->count(FtOp::GetBitMode), 1u);
    EXPECT_TRUE(clock.waits().empty());
    EXPECT_EQ(port.pinDir & PINS_I2C, PINS_I2C);
}

TEST_F(I2c, StartOnBusHeldLowWaitsTenMillisecondsThenDrivesStart) {
    sim::LineHolder holder(PIN_SDA);
    inst.port().attach(&holder);
    issue_i2c_start(port);
    EXPECT_EQ(waitsOf(0.001), 10u);
    EXPECT_EQ(clock.waits().size(), 10u);
    EXPECT_EQ(recorder->count(FtOp::GetBitMode), 3u);
    EXPECT_EQ(recorder->calls().size(), 7u);
    // The bytes of a START went out regardless.
    EXPECT_EQ(recorder->written(), (std::vector<std::uint8_t>{0x01, 0x00}));

    // A 1 bit after a 0 bit drives SDA high against the device holding it low.
    tx_i2c_byte(port, 0x7F);
    EXPECT_FALSE(inst.port().contentions().empty());
    EXPECT_EQ(inst.port().contentions()[0].pins, PIN_SDA);
    inst.port().detach(&holder);
}

TEST_F(I2c, WithNoInstrumentOpenEveryStartWaitsTheFullTenAttempts) {
    for (FT_HANDLE none : {FT_HANDLE_NONE, static_cast<FT_HANDLE>(nullptr)}) {
        clock.clearWaits();
        recorder->clear();
        Port port;
        port.ftHandle = none;
        issue_i2c_start(port);
        issue_i2c_start(port);
        EXPECT_EQ(waitsOf(0.001), 20u);
        EXPECT_EQ(recorder->calls().size(), 0u);  // refused before any backend
    }
}

TEST_F(I2c, FailedSamplesReadAsAllOnes) {
    dev->regs[0] = 0x00;
    beginRead(0x00);
    FtFaultInjector faults(*recorder);
    faults.failOp(FtOp::GetBitMode);
    setFtBackend(&faults);
    EXPECT_EQ(rx_i2c_byte(port, I2cAck::NoAck), 0xFF);
    wait_i2c_scl_high(port);  // nothing sampled: nobody looks at the pins there
    setFtBackend(recorder.get());
    issue_i2c_stop(port);
}

TEST_F(I2c, StopReleasesBothLinesAfterTheClock) {
    issue_i2c_start(port);
    recorder->clear();
    issue_i2c_stop(port);
    // The START left both lines low and the latch at 0: only the two releases go out.
    ASSERT_EQ(recorder->calls().size(), 2u);
    const auto& c = recorder->calls();
    EXPECT_EQ(c[0].mask & PINS_I2C, PIN_SDA);  // SCL released first
    EXPECT_EQ(c[1].mask & PINS_I2C, 0);        // then SDA rises: STOP
    EXPECT_EQ(port.pinDir & PINS_I2C, 0);
}

TEST_F(I2c, StepsKeepTheSerialBusDirectionBits) {
    port.pinDir = 0x58 | PINS_I2C;
    issue_i2c_stop(port);
    EXPECT_EQ(port.pinDir, 0x58);
    for (const auto& c : recorder->calls()) {
        if (c.op == FtOp::SetBitMode) {
            EXPECT_EQ(c.mask & 0x58, 0x58);
        } else if (c.op == FtOp::Write) {
            EXPECT_EQ(c.data, std::vector<std::uint8_t>{0x00});
        }
    }
}

}  // namespace
