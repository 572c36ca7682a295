// SPDX-License-Identifier: MIT
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/program_options.h"

namespace {

using Action = ProgramOptions::Action;

// args is taken by value and not changed after argv is built, so the pointers into its strings
// stay valid until readProgramOptions returns. "klyxfs" is prepended as argv[0], argv ends in a
// null pointer, and argc counts the words without that null.
ProgramOptions read(std::vector<std::string> args) {
    args.insert(args.begin(), "klyxfs");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return readProgramOptions(static_cast<int>(args.size()), argv.data());
}

// Each case gives the action expected and the problem text, which is "" when nothing is wrong.
// Help and Version win over an unknown option that follows them. A word after --serial is its
// value even if it looks like an option. A bare word is misuse, and an empty value counts as
// missing.
TEST(ProgramOptions, WhatTheCommandLineAsksFor) {
    const struct {
        std::vector<std::string> args;
        Action action;
        const char* problem;
    } cases[] = {
        {{}, Action::Run, ""},
        {{"--serial", "--help"}, Action::Run, ""},  // the word after --serial is its value
        {{"--help", "--bogus"}, Action::Help, ""},
        {{"-h"}, Action::Help, ""},
        {{"--version", "--bogus"}, Action::Version, ""},
        {{"--simulate", "--frequency", "12"}, Action::Misuse, "--frequency"},
        {{"settings.cfg", "--help"}, Action::Misuse, "settings.cfg"},
        {{"--mdns=maybe"}, Action::Misuse, "--mdns=maybe"},
        {{"--simulate", "--listen"}, Action::MissingValue, "--listen"},
        {{"--serial", ""}, Action::MissingValue, "--serial"},
        {{"--idle-timeout"}, Action::MissingValue, "--idle-timeout"},
        {{"--allow"}, Action::MissingValue, "--allow"},
        {{"--allow", "lab-pc"}, Action::BadValue, "--allow: 'lab-pc' is not a numeric IP address"},
        // A value that does not read loses to anything decided before start-up ...
        {{"--listen", "127.0.0.1:99999", "--help"}, Action::Help, ""},
        {{"--idle-timeout", "x", "--bogus"}, Action::Misuse, "--bogus"},
        // ... and otherwise the first one is told.
        {{"--idle-timeout", "-1", "--listen", "127.0.0.1:99999"},
         Action::BadValue,
         "--idle-timeout takes seconds, 0 or more (0: never)"},
        {{"--idle-timeout", "inf"},
         Action::BadValue,
         "--idle-timeout takes seconds, 0 or more (0: never)"},
        {{"--idle-timeout", "5s"},
         Action::BadValue,
         "--idle-timeout takes seconds, 0 or more (0: never)"},
        {{"--listen", "127.0.0.1:99999", "--idle-timeout", "-1"},
         Action::BadValue,
         "--listen: '99999' is not a port number (0 to 65535)"},
    };
    for (const auto& c : cases) {
        std::string line;
        // Each word is shown in brackets so an empty argument still shows in the trace, as [].
        for (const std::string& a : c.args) line += " [" + a + "]";
        SCOPED_TRACE(line);
        const ProgramOptions o = read(c.args);
        EXPECT_EQ(o.action, c.action);
        EXPECT_EQ(o.problem, c.problem);
    }
}

TEST(ProgramOptions, ValuesForTheProgramAndItsRemoteHost) {
    // With no arguments, every optional setting is empty and only mDNS announcement is on.
    const ProgramOptions none = read({});
    EXPECT_FALSE(none.simulate);
    EXPECT_FALSE(none.serial);
    EXPECT_FALSE(none.listen);
    EXPECT_FALSE(none.vxi11);
    EXPECT_FALSE(none.idleLimit);
    EXPECT_FALSE(none.allow);
    EXPECT_TRUE(none.mdns);  // announced by name unless told not to

    // --serial is given twice, so this checks that the later value wins. An idle timeout of 0 is
    // kept as 0.0 and is not taken as unset.
    const ProgramOptions all =
        read({"--simulate", "--serial", "KX1", "--listen", "[::1]:5025", "--idle-timeout", "0",
              "--serial", "KX2", "--vxi11", "--mdns=no"});
    EXPECT_EQ(all.action, Action::Run);
    EXPECT_TRUE(all.simulate);
    EXPECT_EQ(all.serial, std::optional<std::string>("KX2"));  // the last one
    EXPECT_TRUE(all.listen);
    EXPECT_EQ(all.where.host, "::1");
    EXPECT_EQ(all.where.port, 5025);
    EXPECT_TRUE(all.vxi11);
    EXPECT_EQ(all.idleLimit, std::optional<double>(0.0));
    EXPECT_FALSE(all.mdns);

    const ProgramOptions allow = read({"--listen", "0.0.0.0:5025", "--allow", "10.1.0.0/16,::1"});
    ASSERT_TRUE(allow.allow);
    EXPECT_TRUE(allow.allow->allows("10.1.200.3"));
    EXPECT_FALSE(allow.allow->allows("10.2.0.1"));

    // --vxi11 alone serves on the default address.
    const ProgramOptions vxi11 = read({"--vxi11"});
    // The listen address is the default-constructed ListenAddress, host and port alike.
    EXPECT_TRUE(vxi11.listen);
    EXPECT_EQ(vxi11.where.host, remote::ListenAddress{}.host);
    EXPECT_EQ(vxi11.where.port, remote::ListenAddress{}.port);
}

}  // namespace
