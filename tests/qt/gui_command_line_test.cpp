// SPDX-License-Identifier: MIT
// The operator program's command line, run as a process without any display, so a
// run that got as far as starting Qt could not show a panel (nor wait for one).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

struct GuiRun {
    int code = -1;
    std::string out, err;
};

std::string takeFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    std::remove(path.c_str());
    return text.str();
}

GuiRun runWithoutDisplay(const std::string& args, const std::string& env = "-u QT_QPA_PLATFORM") {
    // One pair of files per test process: ctest runs the cases side by side.
    const std::string base = std::string(KLYX_TEST_OUT) + "/gui_" + std::to_string(getpid());
    const std::string out = base + "_stdout.txt", err = base + "_stderr.txt";
    const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY " + env + " " +
                            std::string(KLYX_GUI) + " " + args + " >" + out + " 2>" + err;
    const int status = std::system(cmd.c_str());
    GuiRun r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = takeFile(out);
    r.err = takeFile(err);
    return r;
}

TEST(GuiCommandLine, AnswersItsOptionsAndRefusesOthersBeforeStarting) {
    const std::string usage = "Usage: klyxfs [--simulate]";
    const struct {
        const char* args;
        int code;
        bool usageOnStdout, usageOnStderr;
        const char* exactOut;  // nullptr: not compared
    } cases[] = {
        {"--help", 0, true, false, nullptr},
        {"-h", 0, true, false, nullptr},
        {"--version", 0, false, false, "klyxfs " KLYX_VERSION "\n"},
        {"--simulat", 2, false, true, ""},
        {"--simulate --frequency 12", 2, false, true, ""},
        {"settings.cfg", 2, false, true, ""},
        {"--simulate --listen", 2, false, true, ""},
        {"--serial", 2, false, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const GuiRun r = runWithoutDisplay(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out.find(usage) != std::string::npos, c.usageOnStdout) << r.out;
        EXPECT_EQ(r.err.find(usage) != std::string::npos, c.usageOnStderr) << r.err;
        if (c.exactOut) {
            EXPECT_EQ(r.out, c.exactOut);
        }
    }
    // The argument that was not understood is named.
    EXPECT_NE(runWithoutDisplay("--simulat").err.find("'--simulat'"), std::string::npos);
    EXPECT_NE(runWithoutDisplay("--listen").err.find("--listen needs a value"), std::string::npos);
}

TEST(GuiCommandLine, WithoutADisplaySaysSoInOneLineAndExitsWithOne) {
    for (const char* args : {"", "--simulate", "--simulate --serial KX1 --listen 127.0.0.1:0"}) {
        SCOPED_TRACE(args);
        const GuiRun r = runWithoutDisplay(args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "klyxfs: cannot show the panels: DISPLAY is not set\n");
    }
}

// A value that does not read is told once Qt has started (offscreen here), before any
// panel or server; without a display, the display is what is told.
TEST(GuiCommandLine, AnOptionValueThatDoesNotReadEndsTheProgramWithTwo) {
    const struct {
        const char* args;
        const char* message;
    } cases[] = {
        {"--simulate --idle-timeout -1",
         "klyxfs: --idle-timeout takes seconds, 0 or more (0: never)\n"},
        {"--simulate --listen 127.0.0.1:99999",
         "klyxfs: --listen: '99999' is not a port number (0 to 65535)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const GuiRun r = runWithoutDisplay(c.args, "QT_QPA_PLATFORM=offscreen");
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(runWithoutDisplay("--idle-timeout -1").code, 1);
}

}  // namespace
