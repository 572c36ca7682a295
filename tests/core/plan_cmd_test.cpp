// SPDX-License-Identifier: MIT
// The plan subcommand of klyxfs-cli, called through its handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace {

// Holds the exit code and captured output and error text of one cmd_plan call.
struct PlanRun {
    int code;
    std::string out;
    std::string err;
};

// Both string streams live until the handler returns, and their text is copied out afterwards.
PlanRun runPlan(std::vector<std::string> args) {
    std::ostringstream out, err;
    const int code = cli::cmd_plan(cli::Invocation{std::move(args), out, err});
    return {code, out.str(), err.str()};
}

// Parsing with exceptions off returns a discarded value for malformed text; the EXPECT records the
// failure with the raw output, and later checks on the document then fail too.
nlohmann::json parsed(const PlanRun& r) {
    auto doc = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << r.out;
    return doc;
}

// Comparing sorted key lists makes field order irrelevant while failing on any missing or extra
// key.
TEST(PlanCommand, JsonOfABandWithoutDividerOrDoublers) {
    const PlanRun r = runPlan({"24", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto doc = parsed(r);
    std::vector<std::string> keys;
    for (const auto& item : doc.items()) keys.push_back(item.key());
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> expected = {
        "row",          "band",         "lowRangeFactor", "scaledFreq",      "prescalar",
        "baseFreq",     "vcoDivider",   "pllInteger",     "pllFraction",     "fplxFreq",
        "FPLXVC0",      "FPLXVC1",      "fplxThreshold",  "fplxRestart",     "iox0",
        "iox4",         "iox1",         "subdividerByte", "syncGranularity", "doubler1Freq",
        "doubler2Freq", "doubler1Bias", "doubler2Bias"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(keys, expected);

    EXPECT_EQ(doc["band"], 1);
    EXPECT_EQ(doc["row"], 0);
    EXPECT_EQ(doc["vcoDivider"], 2);
    EXPECT_EQ(doc["pllInteger"], 75);
    EXPECT_EQ(doc["pllFraction"], 0);
    EXPECT_EQ(doc["fplxRestart"], true);
    EXPECT_EQ(doc["iox0"], 0x010);  // SPLX_OFF12G only
    EXPECT_EQ(doc["iox4"], 0x0CA);  // SDVX_SY_EN, VCO_EN, KELX_EN, S3V3_1_EN
    EXPECT_EQ(doc["iox1"], 0x04);   // S3V3_5_EN; FPLX_EN held low for its restart
    // Parts a band does not use are written as JSON null instead of being left out.
    for (const char* key :
         {"subdividerByte", "doubler1Freq", "doubler2Freq", "doubler1Bias", "doubler2Bias"})
        EXPECT_TRUE(doc[key].is_null()) << key;
    // Single-precision values with nine significant digits.
    EXPECT_NE(r.out.find("\"fplxThreshold\":26.2999992"), std::string::npos) << r.out;
}

TEST(PlanCommand, JsonOfADoubledAndSubdividedBand) {
    // Putting the flag before the frequency shows argument order does not matter.
    const PlanRun r = runPlan({"--json", "17"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto doc = parsed(r);
    EXPECT_EQ(doc["band"], 3);
    EXPECT_EQ(doc["subdividerByte"], 3);
    EXPECT_EQ(doc["syncGranularity"], 3);
    EXPECT_DOUBLE_EQ(doc["doubler1Freq"].get<double>(), 8.5);
    EXPECT_DOUBLE_EQ(doc["doubler2Freq"].get<double>(), 17.0);
    const std::vector<double> bias1 = doc["doubler1Bias"], bias2 = doc["doubler2Bias"];
    ASSERT_EQ(bias1.size(), 3u);
    ASSERT_EQ(bias2.size(), 3u);
    EXPECT_NEAR(bias1[0], 1.26, 1e-6);  // the 8.5 GHz row itself
    EXPECT_NEAR(bias1[1], 1.95, 1e-6);
    EXPECT_NEAR(bias1[2], 1.95, 1e-6);
    EXPECT_NEAR(bias2[0], 1.49, 1e-6);  // the 17 GHz row
    EXPECT_NEAR(bias2[1], 1.85, 1e-6);
    EXPECT_NEAR(bias2[2], 2.3, 1e-6);
}

TEST(PlanCommand, TextOutputAndNoPlan) {
    // Text mode prints one "name value" line per field; the base appears as 1.49999996, the double
    // quotient just below 1.5.
    const PlanRun text = runPlan({"4.0"});
    EXPECT_EQ(text.code, 0);
    EXPECT_NE(text.out.find("pllFraction 16777178\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("baseFreq 1.49999996\n"), std::string::npos) << text.out;

    // A valid frequency without a plan exits with 1, and in JSON mode prints a null plan.
    const PlanRun none = runPlan({"32.5", "--json"});
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.out, "{\"plan\":null}\n");
    EXPECT_EQ(runPlan({"7.9999995"}).code, 1);  // in the gap below band 6
}

// Anything that is not exactly one finite frequency, plus an optional --json, exits with 2, writes
// a message to the error stream and leaves standard output empty; this covers unit suffixes, nan,
// an empty string, no argument, two frequencies and unknown flags.
TEST(PlanCommand, ArgumentsThatAreNotAFrequency) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"abc"},
                                                 {"4GHz", "--json"},
                                                 {"nan"},
                                                 {""},
                                                 {},
                                                 {"4", "5"},
                                                 {"4", "--bogus"}}) {
        const PlanRun r = runPlan(args);
        EXPECT_EQ(r.code, 2) << (args.empty() ? "(none)" : args[0]);
        EXPECT_FALSE(r.err.empty());
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    EXPECT_NE(runPlan({"abc"}).err.find("'abc' is not a frequency"), std::string::npos);
}

}  // namespace
