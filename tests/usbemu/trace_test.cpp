// SPDX-License-Identifier: MIT
// The wire of the real path read by an outside decoder: sigrok-cli's I2C decoder
// must report the same transactions on the emulated port's trace of
// usb_init + set_frequency(17) (what `klyxfs-cli set --frequency 17` does) as on
// the simulator's trace of the same calls. And the stand-in preloaded into the
// unmodified klyxfs-cli: it lists the emulated instrument and leaves the trace
// named by KLYXFS_USBEMU_TRACE.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "include/klyxfs.h"
#include "app/exported.h"
#include "link/ft_backend.h"
#include "sim/vcd.h"
#include "tests/support/command.h"
#include "tests/usbemu/emu_fixture.h"

namespace emutest {
namespace {

constexpr float kFrequencyGHz = 17.0f;

using testsupport::commandOutput;

std::string scratch(const std::string& name) {
    return std::string(USBEMU_TEST_OUT) + "/" + std::to_string(::getpid()) + "_" + name;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

struct Decoded {
    std::string sigrok;            // sigrok-cli's reading of the trace
    std::size_t transactions = 0;  // what the instrument's I2C bus decoded itself
};

class Wire : public OnEmulatedUsb {
protected:
    // The exported functions on one path, traced from power-on.
    Decoded decodedSetFrequency(bool simulate, const std::string& vcd) {
        startProgram();
        resetExported();
        if (!simulate) plugInstrument();
        usb_simulate(simulate ? 1 : 0);
        sim::instrument().port().startTrace();
        EXPECT_EQ(usb_init(), 1);
        set_frequency(kFrequencyGHz);
        usb_close();
        EXPECT_TRUE(sim::writeVcd(sim::instrument().port().trace(), vcd));
        resetExported();
        return {commandOutput("sigrok-cli -i '" + vcd + "' -I vcd -P i2c:scl=SCL:sda=SDA 2>&1"),
                sim::instrument().i2c().log().size()};
    }
};

TEST_F(Wire, SigrokReadsTheSameI2cTransactionsOnBothPaths) {
    if (commandOutput("command -v sigrok-cli").empty()) GTEST_SKIP() << "sigrok-cli not installed";
    setFtBackend(nullptr);
    ftdi.reset();
    const Decoded simulated = decodedSetFrequency(true, scratch("sim.vcd"));
    const Decoded emulated = decodedSetFrequency(false, scratch("usb.vcd"));
    std::remove(scratch("sim.vcd").c_str());
    std::remove(scratch("usb.vcd").c_str());
    // sigrok-cli found every transaction the instrument took, and the same on both paths.
    EXPECT_GT(emulated.transactions, 0u);
    EXPECT_EQ(count(emulated.sigrok, "Address write") + count(emulated.sigrok, "Address read"),
              emulated.transactions)
        << emulated.sigrok.substr(0, 400);
    EXPECT_TRUE(emulated.sigrok == simulated.sigrok)
        << "sigrok lines: " << count(emulated.sigrok, "\n") << " against "
        << count(simulated.sigrok, "\n");
}

TEST(PreloadedStandIn, UnmodifiedCliListsTheEmulatedInstrumentAndLeavesTheTrace) {
    const std::string vcd = scratch("cli.vcd");
    const std::string env = std::string("LD_PRELOAD='") + USBEMU_PRELOAD +
                            "' KLYXFS_USBEMU_TRACE='" + vcd +
                            "' KLYXFS_USBEMU_LATENCY_US=0 ";  // transfers take no real time here
    EXPECT_EQ(commandOutput(env + KLYX_CLI + " list"),
              std::string("0\tKLYX_FS\t") + sim::SimulatedInstrument::kSerial + "\n");
    std::ifstream in(vcd);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("$var wire 1"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("#0"), std::string::npos);
    std::remove(vcd.c_str());
    // Without the stand-in the same program finds no instrument here.
    EXPECT_EQ(commandOutput(std::string(KLYX_CLI) + " list 2>/dev/null"), "");
}

}  // namespace
}  // namespace emutest
