// SPDX-License-Identifier: MIT
// An outside decoder reads the wire: sigrok-cli's I2C decoder on the VCD trace of an
// expander, a DAC and a potentiometer write must report the same transactions.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "chips/ds4520.h"
#include "chips/mcp4561.h"
#include "chips/mcp4728.h"
#include "sim/vcd.h"
#include "tests/chips/chip_fixture.h"
#include "tests/support/command.h"
#include "core/default_instrument.h"

namespace {

// One I2C transaction as both sides see it: 7-bit address, data bytes, acknowledges.
struct Seen {
    int address = -1;
    std::vector<int> data;
    std::vector<bool> acks;  // address first
    bool operator==(const Seen& o) const {
        return address == o.address && data == o.data && acks == o.acks;
    }
};

using testsupport::commandOutput;

// Lines such as "i2c-1: Address write: 54", "i2c-1: Data write: F2", "i2c-1: ACK".
std::vector<Seen> parseSigrok(const std::string& text) {
    std::vector<Seen> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(": ");
        if (colon == std::string::npos) continue;
        const std::string what = line.substr(colon + 2);
        if (what == "Start") {
            out.emplace_back();
        } else if (out.empty()) {
            continue;
        } else if (what.rfind("Address write: ", 0) == 0) {
            out.back().address = std::stoi(what.substr(15), nullptr, 16);
        } else if (what.rfind("Data write: ", 0) == 0) {
            out.back().data.push_back(std::stoi(what.substr(12), nullptr, 16));
        } else if (what == "ACK" || what == "NACK") {
            out.back().acks.push_back(what == "ACK");
        }
    }
    return out;
}

class VcdI2c : public chiptest::OnInstrument {};

TEST_F(VcdI2c, SigrokDecodesTheSameTransactionsTheChipsReceived) {
    if (commandOutput("command -v sigrok-cli").empty()) GTEST_SKIP() << "sigrok-cli not installed";
    DS4520_init(defaultInstrument(), 4);
    clearAll();
    sim::Port& port = sim::instrument().port();
    port.startTrace();
    DS4520_IO_write(defaultInstrument(), 4, 3, 1);
    mcp4728_dac_write(defaultInstrument(), 1, 1, 1241, 1);
    mcp4561_pot_write(defaultInstrument(), 3, 0, 0, 209);
    port.stopTrace();

    const std::string path = std::string(KLYX_TEST_OUTPUT_DIR) + "/trace.vcd";
    ASSERT_TRUE(sim::writeVcd(port.trace(), path));
    const std::string out =
        commandOutput("sigrok-cli -i '" + path + "' -I vcd -P i2c:scl=SCL:sda=SDA 2>&1");

    // What the chips received, as the decoder reports it: 7-bit address, data, ACKs.
    std::vector<Seen> expected;
    for (const sim::LoggedChip* chip :
         std::initializer_list<const sim::LoggedChip*>{&iox(4), &dac(1), &pot(3)}) {
        ASSERT_EQ(chip->log().transactions().size(), 1u);
        const auto& seg = chip->log().transactions()[0].segments.at(0);
        Seen s;
        s.address = chip->address() >> 1;
        s.acks.push_back(true);
        for (std::size_t i = 0; i < seg.bytes.size(); ++i) {
            s.data.push_back(seg.bytes[i]);
            s.acks.push_back(seg.acks[i]);
        }
        expected.push_back(s);
    }
    EXPECT_EQ(expected[0].data, (std::vector<int>{0xF2, 0x08}));
    EXPECT_EQ(expected[1].data, (std::vector<int>{0x42, 0x14, 0xD9}));
    EXPECT_EQ(expected[2].data, (std::vector<int>{0x00, 0xD1}));
    EXPECT_EQ(parseSigrok(out), expected) << out;
}

}  // namespace
