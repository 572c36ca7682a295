// SPDX-License-Identifier: MIT
// The PLL code on the simulated instrument: what the simulated HMC1035 took
// from the wire, its register file, its serial mode and the times it saw.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "chips/ds4520.h"
#include "link/lowlevel.h"
#include "pll/pll_modes.h"
#include "pll/spi_comms.h"
#include "sim/hmc1035.h"
#include "sim/instrument.h"
#include "sim/vcd.h"
#include "ui/console_reports.h"
#include "core/default_instrument.h"

namespace {

using sim::Hmc1035;
using Kind = Hmc1035::Event::Kind;

constexpr double kTol = 1e-9;
const char* const kIdError = "Error reading HMC1035.  Please restart program or hardware.\n";

// The start-up register set, as the chip must hold it (register, data).
struct RegWrite {
    int reg;
    uint32_t data;
};
const RegWrite kStartup[] = {
    {0x01, 0x2},    {0x02, 0x1}, {0x06, 0xF4A}, {0x09, 0x242850}, {0x05, 0x110},  {0x05, 0xF98},
    {0x05, 0x4B38}, {0x05, 0x0}, {0x07, 0x14D}, {0x08, 0xC1BEFF}, {0x0A, 0x2046}, {0x0B, 0xF8061},
    {0x0C, 0x0},    {0x0F, 0x1}, {0x03, 0x28},  {0x04, 0x500000},
};

class PllOnInstrument : public ::testing::Test {
protected:
    base::VirtualClock clock;

    void SetUp() override {
        base::setClock(&clock);
        base::setInstrumentEvents(&consoleInstrumentEvents());  // the diagnostics, as printed
        sim::instrument().reset();
        sim::useSimulatedInstrument();
        useFreshDefaultInstrument();
        ASSERT_EQ(init_usb(defaultInstrument().port), 1);
        // Pull-ups on expander 4, as the bring-up leaves them, so VCO_EN can power the PLL.
        DS4520_init(defaultInstrument(), 4);
        ASSERT_NE(pll(), nullptr);
        pll()->clearEvents();
        clock.clearWaits();
    }
    void TearDown() override {
        setFtBackend(nullptr);
        base::setInstrumentEvents(nullptr);
        base::setClock(nullptr);
    }

    static Hmc1035* pll() { return sim::instrument().pinDevice<Hmc1035>(); }

    std::vector<Hmc1035::Event> eventsOf(Kind kind) const {
        std::vector<Hmc1035::Event> out;
        for (const auto& e : pll()->events())
            if (e.kind == kind) out.push_back(e);
        return out;
    }
    // Register writes other than the read selections of register 0.
    std::vector<Hmc1035::Event> registerWrites() const {
        std::vector<Hmc1035::Event> out;
        for (const auto& e : eventsOf(Kind::Write))
            if (e.reg != 0) out.push_back(e);
        return out;
    }
    double timeOf(Kind kind) const {
        auto ev = eventsOf(kind);
        return ev.empty() ? -1.0 : ev.front().time;
    }

    void expectStartupRegisterSet() {
        auto writes = registerWrites();
        ASSERT_EQ(writes.size(), std::size(kStartup));
        for (size_t i = 0; i < writes.size(); ++i) {
            EXPECT_EQ(writes[i].reg, kStartup[i].reg) << "write " << i;
            EXPECT_EQ(writes[i].data, kStartup[i].data) << "write " << i;
        }
        for (int r : {0x01, 0x02, 0x06, 0x09, 0x07, 0x08, 0x0A, 0x0B, 0x0C, 0x0F, 0x03, 0x04}) {
            uint32_t want = 0;
            for (const auto& w : kStartup)
                if (w.reg == r) want = w.data;
            EXPECT_EQ(pll()->reg(r), want) << "register " << r;
        }
        EXPECT_EQ(pll()->vcoReg(2), 2u);
        EXPECT_EQ(pll()->vcoReg(3), 31u);
        EXPECT_EQ(pll()->vcoReg(7), 150u);
        EXPECT_EQ(pll()->vcoReg(0), 0u);
        EXPECT_DOUBLE_EQ(pll()->divisionRatio(), 40.3125);
    }
};

TEST_F(PllOnInstrument, OpenModeStartUpProgramsTheRegisterSet) {
    testing::internal::CaptureStdout();
    init_open_mode(defaultInstrument());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the chip identified itself";

    EXPECT_EQ(pll()->mode(), Hmc1035::Mode::Open);
    expectStartupRegisterSet();
    EXPECT_TRUE(pll()->locked());

    // Off, 0.1 s, on, 0.1 s, mode select; 10 ms after register 3 and again after register 4.
    double off = timeOf(Kind::PowerOff);
    EXPECT_NEAR(timeOf(Kind::PowerOn) - off, 0.1, kTol);
    EXPECT_NEAR(timeOf(Kind::ModeOpen) - off, 0.2, kTol);
    auto writes = registerWrites();
    EXPECT_NEAR(writes[14].time - off, 0.2, kTol) << "no wait before register 3";
    EXPECT_NEAR(writes[15].time - writes[14].time, 0.01, kTol);
    EXPECT_NEAR(clock.now() - writes[15].time, 0.01, kTol);
    EXPECT_EQ(clock.waits(), (std::vector<double>{0.1, 0.1, 0.01, 0.01}));
    EXPECT_EQ(defaultInstrument().port.spiOut & (PIN_SEN | PIN_SDI | PIN_SCK), 0);
}

TEST_F(PllOnInstrument, RegistersReadBackThroughTheProgram) {
    init_open_mode(defaultInstrument());
    EXPECT_EQ(pll_read(defaultInstrument(), 0), HMC1035_CHIP_ID);
    EXPECT_EQ(pll_read(defaultInstrument(), 0x12) & 0x2, 0x2) << "locked at 40.3125";
    EXPECT_EQ(pll_read(defaultInstrument(), 0x09), 0x242850);
    pll_write(defaultInstrument(), HMC1035_REG_INTEGER, 80);  // 3.2 GHz: outside the VCO's range
    EXPECT_EQ(pll_read(defaultInstrument(), 0x12) & 0x2, 0);
    pll_VCO_Reg_write(defaultInstrument(), 2, 62);
    EXPECT_EQ(pll()->vcoOutputDivider(), 62);

    testing::internal::CaptureStdout();
    printPllDump(defaultInstrument());
    std::istringstream out(testing::internal::GetCapturedStdout());
    std::vector<std::string> lines;
    for (std::string l; std::getline(out, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines[0], "R 0: a7975");
    EXPECT_EQ(lines[3], "R 3: 50");
    EXPECT_EQ(lines[9], "R 9: 242850");
    EXPECT_EQ(lines[19].rfind("R13: ", 0), 0u);
}

TEST_F(PllOnInstrument, HmcModeStartUpOnlyReadsTwice) {
    init_open_mode(
        defaultInstrument());  // a register set that HMC-mode start-up must clear, not touch
    pll()->clearEvents();
    clock.clearWaits();

    init_HMC_mode(defaultInstrument());
    EXPECT_EQ(pll()->mode(), Hmc1035::Mode::Hmc);
    EXPECT_EQ(eventsOf(Kind::HmcRead).size(), 2u);
    EXPECT_TRUE(eventsOf(Kind::Write).empty());
    EXPECT_TRUE(eventsOf(Kind::HmcWrite).empty());
    EXPECT_EQ(pll()->reg(3), 0u) << "power cycled";
    EXPECT_NEAR(timeOf(Kind::PowerOn) - timeOf(Kind::PowerOff), 0.05, kTol);
    EXPECT_EQ(clock.waits(), (std::vector<double>{0.05, 0.05}));
    EXPECT_EQ(defaultInstrument().port.spiOut & (PIN_SEN | PIN_SDI | PIN_SCK), PIN_SDI);
}

TEST_F(PllOnInstrument, ReconnectionCheckSeesBothAnswersOfAnOpenReadInHmcMode) {
    for (bool answers : {false, true}) {
        pll()->setAnswerOpenReadsInHmcMode(answers);
        init_HMC_mode(defaultInstrument());
        EXPECT_EQ(pll_read(defaultInstrument(), 0), answers ? HMC1035_CHIP_ID : 0) << answers;
        init_open_mode(defaultInstrument());
        EXPECT_EQ(pll()->mode(), Hmc1035::Mode::Open);
        EXPECT_EQ(pll_read(defaultInstrument(), 0), HMC1035_CHIP_ID);
    }
}

TEST_F(PllOnInstrument, SilentPllReportsOnceAndStillGetsEveryWrite) {
    pll()->setSdoSilent(true);
    testing::internal::CaptureStdout();
    init_open_mode(defaultInstrument());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kIdError);
    expectStartupRegisterSet();
    EXPECT_EQ(clock.waits(), (std::vector<double>{0.1, 0.1, 0.01, 0.01}));
}

TEST_F(PllOnInstrument, NoDeviceStillWaitsAndReports) {
    useFreshDefaultInstrument();  // nothing open
    testing::internal::CaptureStdout();
    init_open_mode(defaultInstrument());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kIdError);
    // The I2C bus adds its 1 ms START retries when nothing answers; the PLL's own waits remain.
    std::vector<double> pllWaits;
    for (double w : clock.waits())
        if (w > 0.005) pllWaits.push_back(w);
    EXPECT_EQ(pllWaits, (std::vector<double>{0.1, 0.1, 0.01, 0.01}));
    EXPECT_TRUE(registerWrites().empty());
}

TEST_F(PllOnInstrument, PinOperationsReachThePortAndSdoIsRead) {
    init_open_mode(defaultInstrument());
    debugSen(defaultInstrument().port, 1);
    debugClk(defaultInstrument().port, 1);
    EXPECT_EQ(sim::instrument().port().levels() & (PIN_SEN | PIN_SCK | PIN_SDI), PIN_SEN | PIN_SCK);
    EXPECT_EQ(usb_input(defaultInstrument().port) & PIN_SDO, 0u)
        << "powered PLL drives SDO low when idle";
    debugClk(defaultInstrument().port, 0);
    debugSen(defaultInstrument().port, 0);
    DS4520_IO_write(defaultInstrument(), 4, 3, 0);
    EXPECT_EQ(pll()->mode(), Hmc1035::Mode::Off);
    EXPECT_EQ(usb_input(defaultInstrument().port) & PIN_SDO, PIN_SDO)
        << "unpowered SDO floats high";
}

}  // namespace

namespace {

// Runs a command and returns what it printed on stdout.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

// The words sigrok-cli's spi decoder finds in one data line of a trace.
std::vector<std::string> spiWords(const std::string& vcd, const std::string& row) {
    // No chip select: SEN drops inside a frame and the chip latches on its rising
    // edge, which no CS polarity frames; the trace holds only whole 32-clock words,
    // so plain counting from its start frames them. SPI mode 0 (sample on rising SCK).
    const std::string cmd = "sigrok-cli -i " + vcd +
                            " -I vcd -P spi:clk=SCK:mosi=SDI:miso=SDO:wordsize=32 -A spi=" + row +
                            " 2>&1";
    std::istringstream out(run(cmd));
    std::vector<std::string> words;
    for (std::string l; std::getline(out, l);) {
        const std::string tag = "spi-1: ";
        words.push_back(l.rfind(tag, 0) == 0 ? l.substr(tag.size()) : "unexpected: " + l);
    }
    return words;
}

TEST_F(PllOnInstrument, SigrokSpiDecoderReadsTheWordsOfAWriteAndARead) {
    init_open_mode(defaultInstrument());
    auto& port = sim::instrument().port();
    port.startTrace();
    pll_write(defaultInstrument(), 3, 0x1ABCDEF);
    int value = pll_read(defaultInstrument(), 9);
    port.stopTrace();
    ASSERT_EQ(value, 0x242850);
    const std::string vcd = std::string(PLL_TEST_OUT) + "/pll_trace.vcd";
    ASSERT_TRUE(sim::writeVcd(port.trace(), vcd));

    // The write's word, then the read's select word twice.
    EXPECT_EQ(spiWords(vcd, "mosi-data"), (std::vector<std::string>{"ABCDEF18", "900", "900"}));
    // SDO: idle during the write and the select, then register 9 in the top 24 bits.
    EXPECT_EQ(spiWords(vcd, "miso-data"), (std::vector<std::string>{"00", "00", "24285000"}));
}

}  // namespace
