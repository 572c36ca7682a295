// SPDX-License-Identifier: MIT
// The simulated port, its I2C bus decoder, the USB side and the VCD trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "link/d2xx.h"
#include "link/i2c_comms.h"
#include "link/lowlevel.h"
#include "link/port.h"
#include "sim/hmc1035.h"
#include "sim/instrument.h"
#include "sim/vcd.h"
#include "tests/sim/reg_device.h"

namespace {

// A push-pull driver on some pins (the PLL's SDO, for instance).
class Driver : public sim::PinDevice {
public:
    // Drives its masked pins to fixed levels and records every level byte the port reports to it.
    Driver(std::uint8_t mask, std::uint8_t levels) : mask_(mask), levels_(levels) {}
    void pinsChanged(std::uint8_t levels) override { seen.push_back(levels); }
    std::uint8_t driveMask() const override { return mask_; }
    std::uint8_t driveLevels() const override { return levels_; }
    std::vector<std::uint8_t> seen;

private:
    std::uint8_t mask_, levels_;
};

// The instrument is one shared object reset for each test, and resetPort also resets it between
// the cases of table tests. port is the program's side; TearDown clears the FT backend so no later
// test reaches this instrument through it.
class Sim : public ::testing::Test {
protected:
    void SetUp() override {
        base::setClock(&clock);
        resetPort();
    }
    // These tests look at the port alone: the PLL, powered at plug-in, keeps SDO free.
    void resetPort() {
        inst.reset();
        // A silent SDO leaves that pin to the port and pulls alone.
        inst.pinDevice<sim::Hmc1035>()->setSdoSilent(true);
    }
    void TearDown() override {
        setFtBackend(nullptr);
        base::setClock(nullptr);
    }
    // Writes straight into the simulated port, bypassing the program's Port.
    void write(std::uint8_t b) { inst.port().write(&b, 1); }

    base::VirtualClock clock;
    sim::SimulatedInstrument& inst = sim::instrument();
    Port port;  // the program's side of the port
};

// Example, second case: outputs 0x5B with latch 0x11 drive 0x11. The inputs 0xA4 read their
// pull-ups high, so the pins read 0xA4 | 0x11 = 0xB5. Fifth case: pin 0x02 drives high while the
// holder pulls it low. Low wins (0xFD) and one contention on 0x02 is recorded.
TEST_F(Sim, PinResolution) {
    struct Case {
        const char* name;
        std::uint8_t mode, dir, latch, pulled;
        std::uint8_t levels, contended;
    };
    const Case cases[] = {
        {"all inputs read their pull-ups", 0x04, 0x00, 0x00, 0x00, 0xFF, 0},
        {"outputs drive their latch", 0x01, 0x5B, 0x11, 0x00, 0xB5, 0},
        {"an input pulled low by a device", 0x04, 0x01, 0x00, 0x02, 0xFC, 0},
        {"output low and a pull-down agree", 0x04, 0x02, 0x00, 0x02, 0xFD, 0},
        {"output high against a pull-down", 0x04, 0x02, 0x02, 0x02, 0xFD, 0x02},
        {"reset mode: pins are inputs", 0x00, 0xFF, 0x00, 0x00, 0xFF, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetPort();
        // The holder pulls the pins in `pulled` low, as the expected levels of the third to fifth
        // cases show.
        sim::LineHolder holder(c.pulled);
        inst.port().attach(&holder);
        // The latch is loaded in mode 0x01 with every pin an output before the case's own
        // direction and mode are set.
        inst.port().setBitMode(0xFF, 0x01);
        write(c.latch);
        inst.port().setBitMode(c.dir, c.mode);
        EXPECT_EQ(inst.port().readPins(), c.levels);
        const auto& k = inst.port().contentions();
        if (c.contended) {
            ASSERT_EQ(k.size(), 1u);
            EXPECT_EQ(k[0].pins, c.contended);
        } else {
            EXPECT_TRUE(k.empty());
        }
        // Detached so the next case starts without it.
        inst.port().detach(&holder);
    }
}

TEST_F(Sim, WritesReachPinsOnlyInBitBangAndDevicesSeeEveryChange) {
    Driver sdo(0x20, 0x00);
    inst.port().attach(&sdo);
    // In reset mode pin 0x20 is an input, so the device driving it low is what is read.
    EXPECT_EQ(inst.port().readPins() & 0x20, 0);  // an input driven by a device
    inst.port().setBitMode(0x58, sim::Port::kModeReset);
    // A write in reset mode leaves the latch at 0, and the pins read their pull-ups.
    write(0x58);
    EXPECT_EQ(inst.port().latch(), 0x00);
    EXPECT_EQ(inst.port().readPins() & 0x58, 0x58);  // inputs: pull-ups
    inst.port().setBitMode(0x58, sim::Port::kModeAsync);
    const std::uint8_t seq[] = {0x08, 0x18, 0x50};
    sdo.seen.clear();
    // Asynchronous mode: each of the three bytes reaches the attached devices as its own change,
    // and nothing is queued for read-back.
    inst.port().write(seq, 3);
    EXPECT_EQ(inst.port().readbackPending(), 0u);  // no read-back in async mode
    ASSERT_EQ(sdo.seen.size(), 3u);
    EXPECT_EQ(sdo.seen[0] & 0x58, 0x08);
    EXPECT_EQ(sdo.seen[1] & 0x58, 0x18);
    EXPECT_EQ(sdo.seen[2] & 0x58, 0x50);
    // A rejected mode leaves the port in its previous mode.
    EXPECT_FALSE(inst.port().setBitMode(0x00, 0x02));  // a mode the port does not know
    EXPECT_EQ(inst.port().mode(), sim::Port::kModeAsync);
    inst.port().detach(&sdo);
}

TEST_F(Sim, SynchronousReadBackSamplesThePinsBeforeEachByteAndTheTraceKeepsDirections) {
    inst.port().setBitMode(0x58, sim::Port::kModeSync);
    inst.port().startTrace();
    const std::uint8_t seq[] = {0x08, 0x18, 0x50};
    inst.port().write(seq, 3);
    std::uint8_t rb[4] = {};
    // Three bytes give three samples; asking for four takes only those three.
    ASSERT_EQ(inst.port().takeReadback(rb, 4), 3u);
    // Each sample shows what the byte before it left: the power-on latch, then 0x08, 0x18.
    EXPECT_EQ(rb[0] & 0x58, 0x00);
    EXPECT_EQ(rb[1] & 0x58, 0x08);
    EXPECT_EQ(rb[2] & 0x58, 0x18);
    EXPECT_EQ(inst.port().readbackPending(), 0u);

    // Making an output high (0x10 latched) an input changes no level, yet the trace has it.
    const std::size_t before = inst.port().trace().changes.size();
    // Clearing 0x10 from the directions makes the pin an input while its pull-up still holds it
    // high. The levels stay as they were, yet one trace entry records the new direction.
    inst.port().setBitMode(0x48, sim::Port::kModeSync);
    ASSERT_EQ(inst.port().trace().changes.size(), before + 1);
    EXPECT_EQ(inst.port().trace().changes.back().direction, 0x48);
    EXPECT_EQ(inst.port().trace().changes.back().levels, inst.port().levels());
}

TEST_F(Sim, I2cBusRecordsTheTimingsItsDevicesMiss) {
    // The names give the level bytes that each case writes on the I2C pins.
    constexpr std::uint8_t kIdle = 0x03, kStart = 0x01, kSclLow = 0x00;
    struct Case {
        const char* name;
        bool oneWrite;  // the edges as bytes of one write (else one transfer each)
        std::vector<std::uint8_t> levels;
        std::vector<std::string> missed;
    };
    const Case cases[] = {
        {"START and first clock, a transfer apart", false, {kIdle, kStart, kSclLow}, {}},
        {"START and first clock at the bit-bang rate", true, {kIdle, kStart, kSclLow}, {"tHD;STA"}},
        {"STOP then START at the bit-bang rate",
         true,
         {kSclLow, kStart, kIdle, kStart},
         {"tSU;STO", "tBUF"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetPort();
        inst.port().setBitMode(PINS_I2C, sim::Port::kModeAsync);  // push-pull, for the test
        write(kIdle);
        // Virtual time passes with the bus idle before the edges under test.
        clock.wait(0.001);
        // Bytes of one write follow each other at the bit-bang rate. The bus decoder records too
        // short a START hold (tHD;STA), or too short a STOP set-up and bus-free time, as named
        // violations. Separate writes leave enough time between edges and record none.
        if (c.oneWrite) {
            inst.port().write(c.levels.data(), c.levels.size());
        } else {
            for (std::uint8_t b : c.levels) write(b);
        }
        std::vector<std::string> missed;
        for (const sim::I2cTimingViolation& v : inst.i2c().timingViolations())
            missed.push_back(v.what);
        EXPECT_EQ(missed, c.missed);
    }
}

// Register 0x07 stays 0 because the bytes after unplug reach no device. The handle stays open, so
// init_usb after plug works with one handle. A fresh START then completes the transfer, and the
// register-select byte 0x07 followed by 0x99 stores 0x99.
TEST_F(Sim, UnplugMidTransferAndReplug) {
    auto& dev = inst.addI2cDevice(std::make_unique<simtest::RegDevice>(0x30));
    setFtBackend(&inst.backend());
    ASSERT_EQ(init_usb(port), 1);
    Port& h = port;
    issue_i2c_start(h);
    tx_i2c_byte(h, 0x30);
    inst.unplug();
    tx_i2c_byte(h, 0x07);  // runs to its end without effect
    issue_i2c_stop(h);
    EXPECT_EQ(dev.regs[0x07], 0);
    EXPECT_EQ(usb_aliveQ(port), 0);
    EXPECT_EQ(inst.backend().openHandleCount(), 1);  // unplugging does not close

    inst.plug();
    ASSERT_EQ(init_usb(port), 1);
    EXPECT_EQ(inst.backend().openHandleCount(), 1);
    issue_i2c_start(h);  // the bus is idle again after the new START
    tx_i2c_byte(h, 0x30);
    tx_i2c_byte(h, 0x07);
    tx_i2c_byte(h, 0x99);
    issue_i2c_stop(h);
    EXPECT_EQ(dev.regs[0x07], 0x99);
}

// base::Delay moves the virtual clock by exactly 0.020 s and appears as one 20000 us wait. Between
// the two direction changes the trace time grows by that wait plus the one operation the second
// setBitMode costs. The clock itself shows only the delay.
TEST_F(Sim, WaitsAdvanceBusTimeAndAreTraced) {
    inst.port().startTrace();
    inst.port().setBitMode(0x01, sim::Port::kModeSync);
    base::Delay(0.020);
    inst.port().setBitMode(0x00, sim::Port::kModeSync);
    const sim::Trace& t = inst.port().trace();
    ASSERT_EQ(t.waits.size(), 1u);
    EXPECT_EQ(t.waits[0].durationUs, 20000u);
    ASSERT_EQ(t.changes.size(), 2u);
    EXPECT_EQ(t.changes[1].timeUs - t.changes[0].timeUs, 20000u + sim::Port::kUsPerOperation);
    EXPECT_DOUBLE_EQ(clock.now(), 0.020);
}

// Six signals named a to f start at #0 from 0xFF. At 3, 0xFD lowers b. At 5, 0xFC then 0xFD end
// where they began, so nothing is written. At 9, 0xFF raises b again. An endUs of 12 closes the
// dump with #13.
TEST_F(Sim, VcdLayout) {
    sim::Trace t;
    t.initial = 0xFF;
    t.changes = {{3, 0xFD}, {5, 0xFC}, {5, 0xFD}, {9, 0xFF}};
    t.endUs = 12;
    const std::string vcd = sim::toVcd(t);
    EXPECT_NE(vcd.find("$timescale 1us $end"), std::string::npos);
    for (const char* name :
         {" SCL $end", " SDA $end", " SCK $end", " SDI $end", " SDO $end", " SEN $end"})
        EXPECT_NE(vcd.find(name), std::string::npos) << name;
    // 21 is the length of "$enddefinitions $end\n", so body starts at the value changes.
    const std::string body = vcd.substr(vcd.find("$enddefinitions $end\n") + 21);
    // Every initial value at #0; changes within one microsecond collapse to their end state
    // (SCL fell and rose again at 5: nothing left to write there).
    EXPECT_EQ(body, "#0\n1a\n1b\n1c\n1d\n1e\n1f\n#3\n0b\n#9\n1b\n#13\n");
}

// What sigrok's I2C decoder makes of the trace must be what the bus model decoded.
TEST_F(Sim, SigrokDecodesTheSameI2cTransactions) {
    // Skips unless sigrok-cli runs from the shell.
    if (std::system("sigrok-cli --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "sigrok-cli not installed";
    auto& dev = inst.addI2cDevice(std::make_unique<simtest::RegDevice>(0x30));
    dev.regs[0x32] = 0xC3;
    setFtBackend(&inst.backend());
    ASSERT_EQ(init_usb(port), 1);
    Port& h = port;
    inst.port().startTrace();
    // The registers start at zero. The first transfer fills registers 0x30 and 0x31, so the later
    // read of 0x32 and 0x33 gives 0xC3 then 0x00. The transfer to 0x40 is not acknowledged. That
    // makes four logged transactions; the one ended by the repeated START has no Stop line.
    issue_i2c_start(h);  // write 0xA5 0x3C to register 0x30
    tx_i2c_byte(h, 0x30);
    tx_i2c_byte(h, 0x30);
    tx_i2c_byte(h, 0xA5);
    tx_i2c_byte(h, 0x3C);
    issue_i2c_stop(h);
    issue_i2c_start(h);  // read registers 0x32 and 0x33 with a repeated START
    tx_i2c_byte(h, 0x30);
    tx_i2c_byte(h, 0x32);
    issue_i2c_start(h);
    tx_i2c_byte(h, 0x31);
    rx_i2c_byte(h, I2cAck::Ack);
    rx_i2c_byte(h, I2cAck::NoAck);
    issue_i2c_stop(h);
    issue_i2c_start(h);  // nobody at 0x40
    tx_i2c_byte(h, 0x40);
    issue_i2c_stop(h);

    // The model's own view, as sigrok words it.
    std::ostringstream expected;
    for (const auto& tr : inst.i2c().log()) {
        // The expected text is built from the bus model's log, one line per event in sigrok's
        // words, with the 7-bit address (the logged address shifted right by one).
        expected << "Start\n" << (tr.read() ? "Read\n" : "Write\n");
        expected << (tr.read() ? "Address read: " : "Address write: ");
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X", tr.address >> 1);
        expected << hex << "\n" << (tr.addressAck ? "ACK" : "NACK") << "\n";
        for (std::size_t i = 0; i < tr.data.size(); ++i) {
            std::snprintf(hex, sizeof hex, "%02X", tr.data[i]);
            expected << (tr.read() ? "Data read: " : "Data write: ") << hex << "\n"
                     << (tr.acks[i] ? "ACK" : "NACK") << "\n";
        }
        if (tr.stopped) expected << "Stop\n";
    }
    ASSERT_EQ(inst.i2c().log().size(), 4u);
    EXPECT_EQ(inst.i2c().log()[2].data, (std::vector<std::uint8_t>{0xC3, 0x00}));

    const std::string path = ::testing::TempDir() + "klyx_i2c_trace.vcd";
    ASSERT_TRUE(sim::writeVcd(inst.port().trace(), path));
    const std::string cmd =
        "sigrok-cli -i " + path +
        " -I vcd -P i2c:scl=SCL:sda=SDA -A i2c=start:repeat-start:stop:ack:nack:"
        "address-read:address-write:data-read:data-write 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char line[256];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        const auto colon = s.find(": ");
        // Each annotation line loses whatever precedes its first ": ". A repeated START is counted
        // as a plain Start, as the model logs every transaction with one.
        if (colon != std::string::npos) s = s.substr(colon + 2);
        if (s == "Start repeat\n") s = "Start\n";
        out += s;
    }
    // Zero means sigrok-cli ran to its end without error.
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(out, expected.str());
    std::remove(path.c_str());
}

TEST_F(Sim, VcdFileEndsWithNewlineAndFinalTimestamp) {
    inst.port().startTrace();
    inst.port().setBitMode(0x01, sim::Port::kModeSync);
    inst.port().setBitMode(0x00, sim::Port::kModeSync);
    inst.port().readPins();
    const std::string path = ::testing::TempDir() + "klyx_small.vcd";
    ASSERT_TRUE(sim::writeVcd(inst.port().trace(), path));
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string vcd = ss.str();
    ASSERT_FALSE(vcd.empty());
    EXPECT_EQ(vcd.back(), '\n');
    // The first direction change, the second and the final read show up as timestamps 1, 2 and 4
    // in the file.
    EXPECT_NE(vcd.find("#1\n0a\n#2\n1a\n#4\n"), std::string::npos) << vcd;
    // A folder that does not exist makes writeVcd return false.
    EXPECT_FALSE(sim::writeVcd(inst.port().trace(), "/nonexistent-dir/x.vcd"));
    std::remove(path.c_str());
}

}  // namespace
