// SPDX-License-Identifier: MIT
// klyxfs-cli's hardware commands and global options, run as a shell user runs them,
// on the simulated instrument.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/lib/cli_run.h"

namespace {

using json = nlohmann::json;
using namespace clitest;

// Splits text at newlines; a trailing newline adds no empty last line.
std::vector<std::string> linesOf(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The CLI's own plan output gives the expected PLL words, so the test follows the planner and
// holds no constants of its own.
TEST(CliOnSimulator, SetFrequencyPutsThePlannedWordsIntoThePll) {
    const Result plan = cli("plan 17 --json");
    ASSERT_EQ(plan.code, 0);
    const json p = json::parse(plan.out);

    const Result r = cli("--simulate --state set --frequency 17");
    ASSERT_EQ(r.code, 0) << r.err;
    // The state document is the last line of output; parsing without exceptions lets a bad line
    // fail the assertion with the output shown.
    const json s = json::parse(lastLine(r.out), nullptr, false);
    ASSERT_FALSE(s.is_discarded()) << r.out;
    EXPECT_TRUE(s["connected"].get<bool>());
    EXPECT_TRUE(s["pll"]["powered"].get<bool>());
    EXPECT_EQ(s["pll"]["mode"], "open");
    EXPECT_EQ(s["pll"]["registers"]["0x03"], p["pllInteger"]);
    EXPECT_EQ(s["pll"]["registers"]["0x04"], p["pllFraction"]);
    EXPECT_EQ(s["pll"]["vco"]["2"], p["vcoDivider"]);
    EXPECT_NEAR(s["output_ghz"].get<double>(), 17.0, 1e-6);
    ASSERT_EQ(s["expanders"].size(), 5u);
    // Subdivider byte as planned; sync divisor 127 rounded up to the band's step of 3.
    EXPECT_EQ(s["expanders"][2]["pins"].get<int>() & 0xFF, p["subdividerByte"].get<int>());
    // 129 is 127 rounded up to the next multiple of 3, which is 43 × 3.
    EXPECT_EQ(s["expanders"][3]["pins"].get<int>() & 0xFF, 129);
    EXPECT_EQ(s["dacs"].size(), 2u);
    EXPECT_EQ(s["pots"].size(), 3u);
}

TEST(CliOnSimulator, SetAppliesAmplitudeAndDivisorAfterTheFrequency) {
    const Result r = cli("--simulate --state set --divisor 256 --amplitude 0.908 --frequency 32");
    ASSERT_EQ(r.code, 0) << r.err;
    // The amplitude line must come first, ahead of any other output, even though --amplitude is
    // given after --divisor on the command line.
    EXPECT_EQ(r.out.rfind("Amplitude Setting: 0.908000, val: 3.499326\n", 0), 0u) << r.out;
    const json s = json::parse(lastLine(r.out));
    EXPECT_NEAR(s["output_ghz"].get<double>(), 32.0, 1e-6);
    // 256 has a zero low byte, and that is what the sync expander's low byte shows.
    EXPECT_EQ(s["expanders"][3]["pins"].get<int>() & 0xFF, 0);
}

// With --json, standard output is the one JSON document, ready for jq; the library's
// own console lines go to standard error meanwhile.
TEST(CliOnSimulator, JsonOutputIsOneDocumentAlone) {
    // Each run's entire stdout must parse as one JSON document.
    for (const char* line : {"--simulate set --frequency 17 --amplitude 0.6 --divisor 64 --json",
                             "--simulate set --amplitude 0.5 --init --json",
                             "--simulate status --json", "--simulate list --json"}) {
        SCOPED_TRACE(line);
        const Result r = cli(line);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_FALSE(json::parse(r.out, nullptr, false).is_discarded()) << r.out;
    }
    const Result set = cli("--simulate set --amplitude 0.6 --json");
    // The library's console line still appears, but on stderr.
    EXPECT_NE(set.err.find("Amplitude Setting: 0.600000"), std::string::npos) << set.err;
}

TEST(CliOnSimulator, TraceDecodesInSigrok) {
    // Skipped when sigrok-cli is not on the PATH.
    if (shell("command -v sigrok-cli").out.empty()) GTEST_SKIP() << "sigrok-cli not installed";
    const std::string vcd = scratch("set17.vcd");
    const Result r = cli("--simulate --trace '" + vcd + "' set --frequency 17");
    ASSERT_EQ(r.code, 0) << r.err;
    const Result d = shell("sigrok-cli -i '" + vcd +
                           "' -I vcd -P i2c:scl=SCL:sda=SDA -A i2c=address-write:data-write");
    std::remove(vcd.c_str());
    ASSERT_EQ(d.code, 0) << d.err;

    // Each write transaction as "address: bytes"; the last ones to the subdivider
    // (expander 2, 0x52) and the sync divider (expander 3, 0x53).
    std::vector<std::string> writes;
    std::istringstream lines(d.out);
    // An "Address write" line opens a new entry, and each following "Data write" byte is appended
    // to it.
    for (std::string l; std::getline(lines, l);) {
        const std::string addr = "i2c-1: Address write: ", data = "i2c-1: Data write: ";
        if (l.rfind(addr, 0) == 0)
            writes.push_back(l.substr(addr.size()) + ":");
        else if (l.rfind(data, 0) == 0 && !writes.empty())
            writes.back() += " " + l.substr(data.size());
    }
    // Returns the last write to the given address, or "none" if there was none.
    auto last = [&](const std::string& address) {
        for (auto it = writes.rbegin(); it != writes.rend(); ++it)
            if (it->rfind(address + ":", 0) == 0) return *it;
        return std::string("none");
    };
    EXPECT_GT(writes.size(), 20u);
    EXPECT_EQ(last("52"), "52: F2 03");
    // 0x81 is 129, the rounded sync divisor checked in the first test of this file.
    EXPECT_EQ(last("53"), "53: F2 81");
}

TEST(CliOnSimulator, ListAndDump) {
    const Result list = cli("--simulate list");
    EXPECT_EQ(list.code, 0);
    // One instrument, printed as index, description and serial, separated by tabs.
    EXPECT_EQ(list.out, "0\tKLYX_FS\tKX000001\n");
    const Result listJson = cli("--simulate list --json");
    EXPECT_EQ(listJson.code, 0);
    EXPECT_EQ(json::parse(listJson.out),
              json::parse(R"([{"index":0,"description":"KLYX_FS","serial":"KX000001"}])"));

    // --serial: the instrument named, or none at all.
    EXPECT_EQ(cli("--simulate --serial KX000001 list").out, list.out);
    // An unknown serial gives an empty JSON array on stdout and the reason on stderr, and the
    // command still succeeds.
    const Result otherList = cli("--simulate list --json --serial KX000002");
    EXPECT_EQ(otherList.out, "[]\n");
    EXPECT_NE(otherList.err.find("no instrument attached"), std::string::npos);
    const Result chosen = cli("--simulate --serial KX000001 --state set --frequency 17");
    ASSERT_EQ(chosen.code, 0) << chosen.err;
    EXPECT_NEAR(json::parse(lastLine(chosen.out))["output_ghz"].get<double>(), 17.0, 1e-5);
    const Result missing = cli("--simulate --serial KX000002 set --frequency 17");
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("no instrument attached"), std::string::npos);

    // --simulate is accepted after the command as well as before it.
    const Result pll = cli("dump pll --simulate");
    ASSERT_EQ(pll.code, 0) << pll.err;
    const std::vector<std::string> rows = linesOf(pll.out);
    // Twenty register rows, from "R 0" to "R13".
    ASSERT_EQ(rows.size(), 20u) << pll.out;
    EXPECT_EQ(rows.front(), "R 0: a7975");
    EXPECT_EQ(rows.back().rfind("R13: ", 0), 0u);

    // A fresh process: expander 0's record starts with both pending flags.
    const Result iox = cli("--simulate dump iox");
    ASSERT_EQ(iox.code, 0) << iox.err;
    const auto line0 = iox.out.find("(iox0)");
    ASSERT_NE(line0, std::string::npos) << iox.out;
    // The first 13 characters from the "(iox0)" tag are skipped, and the rest is compared.
    EXPECT_EQ(iox.out.substr(line0, iox.out.find('\n', line0) - line0).substr(13),
              "ioxOutReg: 000 ioxContents: C000");

    // The LED walk names each LED as it is switched: fourteen on, then fourteen off.
    const Result leds = cli("--simulate dump leds");
    ASSERT_EQ(leds.code, 0) << leds.err;
    const std::vector<std::string> steps = linesOf(leds.out);
    ASSERT_EQ(steps.size(), 28u) << leds.out;
    EXPECT_EQ(steps[0], "LED: 0 IOX: 4 chio: 1");
    EXPECT_EQ(steps[13], "LED: 13 IOX: 0 chio: 0");
    EXPECT_EQ(steps[14], "LED: 0 IOX: 4 chio: 1");
}

// Without --simulate and with no instrument on this machine's USB.
TEST(Cli, SetWithoutAnInstrumentSaysSoOnStderr) {
    // The test needs a machine with no instrument attached, and skips otherwise.
    if (!cli("list").out.empty()) GTEST_SKIP() << "an instrument is attached to this machine";
    const Result r = cli("set --frequency 17");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "klyxfs-cli set: no instrument attached\n");
    EXPECT_EQ(r.out, "");
}

// Output that cannot be written (a full device) fails the command.
TEST(Cli, UnwritableStandardOutputFails) {
    for (const char* args :
         {"plan 17", "--help", "--simulate set --amplitude 0.6", "--simulate --state list"}) {
        // /dev/full fails every write, so the CLI must report the failure and exit with 1.
        const Result r = cli(std::string(args) + " >/dev/full");
        EXPECT_EQ(r.code, 1) << args;
        EXPECT_NE(r.err.find("cannot write to standard output"), std::string::npos)
            << args << " said: " << r.err;
    }
}

// Usage errors exit with 2; an error found while running, such as a trace file that cannot be
// written, exits with 1.
TEST(Cli, BadArgumentsAreRefusedWithAReason) {
    struct Case {
        const char* args;
        int code;
        const char* says;
    };
    for (const Case& c : {
             Case{"frobnicate", 2, "unknown command 'frobnicate'"},
             Case{"--simulate set --frequency abc", 2, "'abc' is not a frequency in GHz"},
             Case{"--simulate set --frequency 17GHz", 2, "'17GHz' is not a frequency"},
             Case{"--simulate set --divisor 2.5", 2, "'2.5' is not a whole number"},
             Case{"--simulate set --amplitude", 2, "--amplitude needs an amplitude"},
             Case{"--simulate set --frequency 5 --frequency 6", 2, "--frequency given twice"},
             Case{"--simulate set 17", 2, "unexpected argument '17'"},
             Case{"--simulate dump", 2, "name one of pll, iox, dacs, pots, leds"},
             Case{"--simulate dump regs", 2, "unknown dump 'regs'"},
             Case{"--simulate list extra", 2, "unexpected argument 'extra'"},
             Case{"--state set --frequency 17", 2,
                  "--state works on the simulated instrument only"},
             Case{"--trace", 2, "--trace needs a file name"},
             Case{"list --serial", 2, "--serial needs the instrument's serial number"},
             Case{"--simulate --trace /nonexistent-dir/t.vcd list", 1, "cannot write the trace"},
             // Values the library would have to limit: refused, with the range.
             Case{"--simulate set --frequency 40", 2, "--frequency 40 is outside 4..32 GHz"},
             Case{"--simulate --state set --frequency 3.9", 2,
                  "--frequency 3.9 is outside 4..32 GHz"},
             Case{"--simulate set --amplitude 1.2", 2, "--amplitude 1.2 is outside 0.315..0.908 V"},
             Case{"--simulate set --amplitude 0", 2, "--amplitude 0 is outside 0.315..0.908 V"},
             Case{"--simulate --state set --divisor 300", 2, "--divisor 300 is outside 1..256"},
             Case{"--simulate set --divisor 0", 2, "--divisor 0 is outside 1..256"},
             Case{"--simulate --state set --divisor 3000000000", 2,
                  "'3000000000' is not a whole number"},
             Case{"panels --uir", 2, "--uir needs the path of a resource file"},
         }) {
        const Result r = cli(c.args);
        EXPECT_EQ(r.code, c.code) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << " said: " << r.err;
        // With exit code 2 nothing ran, so stdout must be empty, with no state document either.
        if (c.code == 2) {
            EXPECT_EQ(r.out, "") << c.args;  // nothing ran: no state either
        }
    }
}

TEST(Cli, HelpNamesEveryCommandAndOption) {
    const Result r = cli("--help");
    ASSERT_EQ(r.code, 0);
    // Each usage string must appear exactly as written somewhere in the help output.
    for (const char* word :
         {"panels", "plan <GHz>", "list [--all] [--json]",
          "set [--frequency GHz] [--amplitude V] [--divisor N]", "dump pll|iox|dacs|pots|leds",
          "serve [--listen ADDR:PORT] [--allow ADDR[/BITS],...] [--idle-timeout S] "
          "[--vxi11[=yes|no]] [--mdns=yes|no] [--message-log FILE] [--http ADDR:PORT] [--tls-cert "
          "FILE --tls-key FILE] "
          "[--web-password FILE] [--restore] [--save]",
          "passwd [--file FILE] [--remove]", "--simulate", "--trace FILE.vcd", "--state",
          "--serial SN"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

}  // namespace
