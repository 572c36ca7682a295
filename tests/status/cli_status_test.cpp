// SPDX-License-Identifier: MIT
// klyxfs-cli's status, set and --simulate=FILE, run as a shell user runs them: a
// simulated instrument that stays plugged in between commands, set changing only what
// it names, and status reading back what the simulator holds.
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/lib/cli_run.h"

namespace {

using json = nlohmann::json;
using namespace clitest;

// If the text has no newline, find returns npos and substr keeps the whole text, so a single-line
// output is returned as it is.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Parsing without exceptions turns bad input into a discarded value. The expectation records the
// failure, but the discarded value is still returned, so the caller's lookups go on and report
// their own mismatches.
json parsed(const std::string& line) {
    json j = json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << line;
    return j;
}

// The parts of the simulator's state a set command can change, by name.
std::map<std::string, json> parts(const json& state) {
    // Registers 0x03 and 0x04 and VCO register 2 go into one array under "pll", so a change in any
    // of them counts as the PLL changing. Potentiometer keys use the decimal address, so 0x5E
    // becomes "pot94".
    std::map<std::string, json> p;
    p["pll"] = {state["pll"]["registers"]["0x03"], state["pll"]["registers"]["0x04"],
                state["pll"]["vco"]["2"]};
    for (int i = 0; i < 5; ++i) p["iox" + std::to_string(i)] = state["expanders"][i]["io_control"];
    p["dacs"] = state["dacs"];
    for (const json& pot : state["pots"])
        p["pot" + std::to_string(pot["address"].get<int>())] = pot["wiper"];
    return p;
}

const std::set<std::string> kFrequencyParts = {"pll",  "iox0", "iox1", "iox2",
                                               "iox3", "iox4", "dacs"};
const std::set<std::string> kAmplitudeParts = {"pot94"};  // potentiometer 0x5E
const std::set<std::string> kDivisorParts = {"iox3"};

// Status must echo the simulator state field by field. The sync divisor is worked out from
// expander 3's low pin byte, where 0 stands for 256: pins 0x181 give 0x81, which is 129, and pins
// 0x100 give 0, which is 256. RF on is bit 0x4 of expander 1's pins.
void expectStatusAgreesWithState(const json& st, const json& state) {
    EXPECT_TRUE(st["up"].get<bool>());
    EXPECT_TRUE(st["pll"]["locked"].get<bool>());
    for (const char* r : {"0x03", "0x04"})
        EXPECT_EQ(st["pll"]["registers"][r], state["pll"]["registers"][r]) << r;
    EXPECT_EQ(st["pll"]["vco_divider"], state["pll"]["vco"]["2"]);
    ASSERT_TRUE(st["output_ghz"].is_number());
    EXPECT_NEAR(st["output_ghz"].get<double>(), state["output_ghz"].get<double>(), 1e-9);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(st["expanders"][i]["address"], state["expanders"][i]["address"]);
        EXPECT_EQ(st["expanders"][i]["io_control"], state["expanders"][i]["io_control"]) << i;
        EXPECT_EQ(st["expanders"][i]["pins"], state["expanders"][i]["pins"]) << i;
    }
    EXPECT_EQ(st["dacs"], state["dacs"]);
    EXPECT_EQ(st["pots"], state["pots"]);
    const int syncByte = state["expanders"][3]["pins"].get<int>() & 0xFF;
    EXPECT_EQ(st["sync_divisor"], syncByte == 0 ? 256 : syncByte);
    EXPECT_EQ(st["rf_on"].get<bool>(), (state["expanders"][1]["pins"].get<int>() & 0x4) != 0);
}

class StateFile : public ::testing::Test {
protected:
    // Removing the file before and after each test makes every test start with no saved
    // instrument. The first set then finds it cold and brings it up.
    void SetUp() override { std::remove(file.c_str()); }
    void TearDown() override { std::remove(file.c_str()); }
    // Every command in a test names the same state file, so the simulated instrument stays plugged
    // in from one command to the next.
    Result run(const std::string& args) { return cli("--simulate=" + file + " " + args); }

    const std::string file = scratch("instrument.json");
};

// The steps run in order against one state file, so each step's expectations depend on what the
// steps before it left behind.
TEST_F(StateFile, EverySetChangesOnlyWhatItNamesAndStatusAgreesWithTheSimulator) {
    struct Step {
        const char* args;
        bool bringUp;
        std::set<std::string> named;
        std::optional<int> loaded;  // the sync divisor set says it loaded
        int inUse;                  // the sync divisor status reads back
    };
    std::set<std::string> frequencyAndAmplitude = kFrequencyParts;
    frequencyAndAmplitude.insert(kAmplitudeParts.begin(), kAmplitudeParts.end());
    const Step steps[] = {
        {"set --frequency 17", true, {}, 129, 129},  // cold: brought up, 127 rounded up in band 3
        {"set --amplitude 0.5", false, kAmplitudeParts, std::nullopt, 129},
        {"set --divisor 100", false, kDivisorParts, 100, 100},
        {"set --frequency 24", false, kFrequencyParts, 100, 100},
        {"set --frequency 5 --amplitude 0.7", false, frequencyAndAmplitude, 100, 100},
        {"set --frequency 17", false, kFrequencyParts, 102, 102},  // band 3's step of 3
        {"set --frequency 10", false, kFrequencyParts, 102, 102},  // what was in use stays in use
        {"set --divisor 256", false, kDivisorParts, 256, 256},
        {"set", false, {}, std::nullopt, 256},
        {"set --init", true, {}, 127, 127},
    };
    std::map<std::string, json> before;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.args);
        // With --state, set prints two lines that start with '{': first what it applied, then the
        // simulator's state. Any other output lines are filtered out.
        const Result set = run(std::string("--state ") + s.args + " --json");
        ASSERT_EQ(set.code, 0) << set.err;
        const std::vector<std::string> lines = [&] {
            std::vector<std::string> v;
            std::istringstream in(set.out);
            for (std::string l; std::getline(in, l);)
                if (!l.empty() && l[0] == '{') v.push_back(l);
            return v;
        }();
        ASSERT_EQ(lines.size(), 2u) << set.out;
        const json applied = parsed(lines[0]);
        EXPECT_EQ(applied["bring_up"].get<bool>(), s.bringUp);
        // A step that loads no divisor expects JSON null, not a number.
        EXPECT_EQ(applied["sync_divisor"], s.loaded ? json(*s.loaded) : json(nullptr));

        const std::map<std::string, json> after = parts(parsed(lines[1]));
        if (!s.bringUp) {
            for (const auto& [name, value] : after) {
                // The parts are compared with at(), so a part that appears only after a bring-up
                // makes at() throw instead of passing silently.
                if (!s.named.count(name)) {
                    EXPECT_EQ(value, before.at(name)) << name << " changed, not named";
                }
            }
        }
        // `before` is updated on every step, bring-ups included, so each step is compared with the
        // state the previous command left.
        before = after;

        const Result status = run("--state status --json");
        ASSERT_EQ(status.code, 0) << status.err;
        // Status with --state prints its own report on the first line and the simulator state on
        // the last.
        const json st = parsed(firstLine(status.out));
        expectStatusAgreesWithState(st, parsed(lastLine(status.out)));
        EXPECT_EQ(st["sync_divisor"], s.inUse);
    }
}

TEST_F(StateFile, SetSaysWhatItApplied) {
    struct Case {
        const char* args;
        const char* says;
    };
    for (
        const Case& c : {
            // The cases share one file and run in order. The first set finds the instrument cold
            // and reports a bring-up; the --init case leaves 24 GHz and divisor 127, which the
            // status checks below read back.
            Case{"set --frequency 17",
                 "set: bring-up, frequency 17 GHz, amplitude 0.9 V, sync divisor 129"},
            Case{"set --amplitude 0.6", "set: amplitude 0.6 V"},
            Case{"set --frequency 12.345678 --divisor 7",
                 "set: frequency 12.345678 GHz, sync divisor 7"},
            Case{"set", "set: nothing to change, the instrument is up"},
            Case{"set --init --json",
                 R"({"bring_up":true,"frequency_ghz":24.0,"amplitude_v":0.9,"sync_divisor":127})"},
            Case{
                "set --amplitude 0.5 --json",
                R"({"bring_up":false,"frequency_ghz":null,"amplitude_v":0.5,"sync_divisor":null})"},
        }) {
        const Result r = run(c.args);
        EXPECT_EQ(r.code, 0) << c.args << ": " << r.err;
        EXPECT_EQ(lastLine(r.out), c.says) << c.args;
    }
    const Result text = run("status");
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_NE(text.out.find("instrument    up\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("output        24 GHz, RF on\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("sync divisor  127\n"), std::string::npos) << text.out;
}

// The instrument left with RF off (as OUTP OFF or the panel's switch leave it): status
// says so, and set keeps the line low through the frequencies it sets.
TEST_F(StateFile, RfOffHeldByTheInstrumentIsReportedAndKeptBySet) {
    ASSERT_EQ(run("set --frequency 24").code, 0);
    {
        // The state file is edited directly to mimic an instrument left with RF off. Clearing bit
        // 0x04 of expander 0xA2's pin register is the same bit expectStatusAgreesWithState reads
        // as rf_on.
        json state = json::parse(slurp(file));
        for (json& x : state["expanders"])
            if (x["address"] == 0xA2)  // expander 1; register F2 holds pins 0..7
                x["registers"][2] = x["registers"][2].get<int>() & ~0x04;
        // Writing in binary mode keeps the dump byte for byte, with no newline translation.
        std::ofstream(file, std::ios::binary) << state.dump();
    }
    struct Step {
        const char* set;
        const char* says;
        bool lineInBand;
    };
    const char* const off = " GHz, RF off\n";
    // The step with no set command only checks status straight after the edit. The later sets must
    // keep RF off; at 22 GHz the report adds that the band holds the line low, and rf_line_in_band
    // turns false.
    for (const Step& s :
         {Step{nullptr, off, true}, Step{"set --frequency 17", off, true},
          Step{"set --frequency 32 --divisor 9", off, true},
          Step{"set --frequency 22", " GHz, RF off (the band keeps the RF line low)\n", false}}) {
        SCOPED_TRACE(s.set ? s.set : "status");
        if (s.set) {
            const Result set = run(s.set);
            ASSERT_EQ(set.code, 0) << set.err;
        }
        const Result text = run("status");
        ASSERT_EQ(text.code, 0) << text.err;
        EXPECT_NE(text.out.find(s.says), std::string::npos) << text.out;
        const Result js = run("--state status --json");
        ASSERT_EQ(js.code, 0) << js.err;
        const json st = parsed(firstLine(js.out));
        expectStatusAgreesWithState(st, parsed(lastLine(js.out)));
        EXPECT_FALSE(st["rf_on"].get<bool>());
        EXPECT_EQ(st["rf_line_in_band"].get<bool>(), s.lineInBand);
    }
}

TEST_F(StateFile, PlainSimulateIsAFreshInstrumentEveryRun) {
    for (int run = 0; run < 2; ++run) {
        // Plain --simulate, with no file, gives no state that survives the run, so both runs
        // report a bring-up and the following status finds the instrument down with no output
        // frequency.
        const Result r = cli("--simulate set --amplitude 0.5 --json");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(parsed(lastLine(r.out))["bring_up"].get<bool>());
    }
    const Result st = cli("--simulate status --json");
    ASSERT_EQ(st.code, 0) << st.err;
    const json s = parsed(lastLine(st.out));
    EXPECT_FALSE(s["up"].get<bool>());
    EXPECT_TRUE(s["output_ghz"].is_null());
}

TEST_F(StateFile, AFileThatIsNoStateIsRefusedAndLeftAlone) {
    ASSERT_EQ(run("set --frequency 17").code, 0);
    const std::string good = slurp(file);
    // The contents tried are free text, an empty object, the first third of a valid state, and
    // valid JSON holding only the expanders array. Each must be refused with exit code 1 and no
    // stdout, and the file must be left byte for byte as written.
    for (const std::string& content :
         {std::string("not a state\n"), std::string("{}"), good.substr(0, good.size() / 3),
          json::parse(good).at("expanders").dump()}) {
        { std::ofstream(file, std::ios::binary) << content; }
        const Result r = run("set --amplitude 0.5");
        EXPECT_EQ(r.code, 1) << content;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_NE(r.err.find(file + ": not a simulated-instrument state"), std::string::npos)
            << r.err;
        EXPECT_EQ(slurp(file), content);
    }

    // A state path in a directory that does not exist fails with exit code 1. An empty name after
    // --simulate= gives exit code 2 instead.
    const Result unwritable = cli("--simulate=/nonexistent-dir/instrument.json list");
    EXPECT_EQ(unwritable.code, 1);
    EXPECT_NE(unwritable.err.find("cannot be written"), std::string::npos) << unwritable.err;
    EXPECT_EQ(cli("--simulate= list").code, 2);
}

TEST(CliDump, PotsAsksBeforeItWritesThePotentiometersEeprom) {
    // Without --yes the pots dump exits with code 2 and prints nothing to stdout. Its error names
    // potentiometer 0x5A, whose EEPROM the dump would write, and the --yes flag that allows it.
    const Result refused = cli("--simulate dump pots");
    EXPECT_EQ(refused.code, 2);
    EXPECT_TRUE(refused.out.empty()) << refused.out;
    EXPECT_NE(refused.err.find("writes a test pattern into the EEPROM of potentiometer 0x5A"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("--yes"), std::string::npos) << refused.err;

    const Result done = cli("--simulate dump pots --yes");
    EXPECT_EQ(done.code, 0) << done.err;
    EXPECT_NE(done.out.find("Pot 5A 6: 0155\n"), std::string::npos) << done.out;
    // --yes is also accepted before the dump target and by dumps that only read.
    EXPECT_EQ(cli("--simulate dump --yes pll").code, 0);  // reading dumps take it too
}

}  // namespace
