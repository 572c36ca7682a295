// SPDX-License-Identifier: MIT
// klyxfs-cli run as the operator would run it: output and exit codes.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// The code stays -1 when popen fails or the child did not exit normally; out holds all that was
// read.
struct CliRun {
    int code = -1;
    std::string out;
};

// Runs the command line with `args`; stderr joins stdout when `withErr`.
CliRun run(const std::string& args, bool withErr = false) {
    CliRun r;
    const std::string cmd =
        std::string(KLYX_CLI) + " " + args + (withErr ? " 2>&1" : " 2>/dev/null");
    // The command line runs through the shell; stderr is discarded unless withErr merges it into
    // stdout.
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = pclose(p);
    // A child killed by a signal has no exit status and gives -1, which no test expects.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(Cli, PanelsJsonListsTheCatalogue) {
    const CliRun r = run("panels --json");
    ASSERT_EQ(r.code, 0);
    // With exceptions off, bad JSON comes back as a discarded value, checked next, instead of
    // throwing.
    const auto doc = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded());
    std::vector<std::pair<std::string, size_t>> counts;
    for (const auto& p : doc["panels"])
        counts.push_back({p["constant"].get<std::string>(), p["controls"].size()});
    EXPECT_EQ(counts,
              (std::vector<std::pair<std::string, size_t>>{
                  {"PANELMAIN", 35}, {"PANELDEBUG", 93}, {"PANELHELP", 15}, {"PANELMORE", 24}}));

    const auto& main = doc["panels"][0];
    EXPECT_EQ(main["resource"], 3);
    EXPECT_EQ(main["title"], "Frequency Synthesizer");
    // Controls are indexed by ID minus 2, since IDs start at 2 (checked at the end): NET_DIVISOR,
    // ID 18, is at index 16.
    const auto& netDivisor = main["controls"][18 - 2];
    EXPECT_EQ(netDivisor["constant"], "NET_DIVISOR");
    EXPECT_EQ(netDivisor["tooltip"], "Divisor, Prescalar * User ");
    EXPECT_EQ(netDivisor["hidden"], true);
    EXPECT_EQ(netDivisor["min"], "any");
    const auto& step = main["controls"][20 - 2];
    EXPECT_EQ(step["min"].get<double>(), 0.000001);
    EXPECT_EQ(step["format"], (nlohmann::json{{"radix", "decimal"}, {"decimals", 2}}));
    const auto& incr = main["controls"][33 - 2];
    EXPECT_EQ(incr["constant"], "FREQ_STEP_INCR");
    EXPECT_EQ(incr["min"], -9);
    EXPECT_EQ(incr["max"], 3);
    EXPECT_TRUE(main["controls"][3 - 2]["label"].is_null());  // a command has no label
    EXPECT_EQ(main["controls"][35 - 2]["shortcut"], "F1");

    const auto& legend = doc["panels"][1]["controls"][80 - 2];
    EXPECT_EQ(legend["constant"], "321OG014V");
    EXPECT_EQ(legend["tooltip"],
              "MUXSEL_3 MUXSEL_2   MUXSEL_1 SPLX_OFFCHO SPLX_OFF12G   FPLX_VC0 FPLX_VC1 DVRX_DIV4 "
              "DVRX_DIV  ");
    EXPECT_EQ(doc["panels"][1]["controls"][74 - 2]["format"],
              (nlohmann::json{{"radix", "binary"}, {"digits", 9}}));

    ASSERT_EQ(doc["menubar"].size(), 3u);
    EXPECT_EQ(doc["menubar"][0]["items"][1]["text"], "Save  Configuration");
    EXPECT_EQ(doc["menubar"][2]["callback"], "open_help_panel");

    // IDs as catalogued: contiguous from 2 on every panel.
    for (const auto& p : doc["panels"])
        for (size_t i = 0; i < p["controls"].size(); ++i)
            EXPECT_EQ(p["controls"][i]["id"], int(i) + 2) << p["constant"];
}

TEST(Cli, UsageErrorsExitWithTwoAndSayWhy) {
    const CliRun unknown = run("frobnicate", true);
    EXPECT_EQ(unknown.code, 2);
    EXPECT_NE(unknown.out.find("unknown command 'frobnicate'"), std::string::npos) << unknown.out;
    // No arguments and an unknown option are usage errors as well, while --help succeeds and names
    // the panels command.
    EXPECT_EQ(run("").code, 2);
    EXPECT_EQ(run("panels --bogus").code, 2);
    const CliRun help = run("--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("panels"), std::string::npos);
}

TEST(Cli, UnreadableResourceFailsWithOne) {
    // An unreadable resource exits with 1, apart from the usage errors' 2, and the message names
    // the path.
    const CliRun r = run("panels --json --uir /nonexistent/main.uir", true);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("/nonexistent/main.uir"), std::string::npos) << r.out;
}

}  // namespace
