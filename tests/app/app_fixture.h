// SPDX-License-Identifier: MIT
#pragma once
// The whole operator program on the simulated instrument, started with
// klyxfs_main on the headless front-end, in a temporary working folder of its own
// (settings.cfg is looked up in the current directory) and on a virtual clock.
// A test schedules the operator's actions, ending with a quit command, then runs it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "sim/ds4520.h"
#include "sim/hmc1035.h"
#include "sim/instrument.h"
#include "base/clock.h"
#include "ui/rt/headless.h"
#include "ui/rt/uir.h"
#include "ui/state/app_state.h"
#include "tests/support/main_panel_values.h"
#include "tests/support/sim_parts.h"

namespace apptest {

namespace fs = std::filesystem;

// A fresh folder made the current directory for the object's life, then removed.
class WorkFolder {
public:
    WorkFolder();
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const fs::path& path() const { return path_; }
    // Makes the folder refuse new files (permissions, or the immutable flag when
    // permissions do not bind, as for root). False when neither works here.
    bool makeUnwritable();

private:
    void makeWritable();
    fs::path path_, previous_;
    bool immutable_ = false;
};

std::string readFile(const fs::path& p);
void writeFile(const fs::path& p, const std::string& text);
// Names of the entries in a folder, sorted.
std::vector<std::string> entries(const fs::path& folder);

// The unprivileged account that permission tests run as.
struct Account {
    uid_t uid;
    gid_t gid;
};
// The user nobody, when this process may become it (it runs as root, as in CI);
// otherwise nothing, and the permission tests skip themselves.
std::optional<Account> unprivilegedAccount();
// Runs `body` in a child process that has dropped every privilege to `account`
// and returns what the body returned (the child's failures come back as text).
std::string runAs(const Account& account, const std::function<std::string()>& body);

// The program's resource file copied into a fresh folder that every user may read,
// and looked up there first for the object's life, so that a child that dropped to
// another account finds it wherever the build tree lies (under a folder only root
// may enter, say). carried() is false when the resource was not found or not copied.
class CarriedResource {
public:
    explicit CarriedResource(const std::string& name);
    ~CarriedResource();
    CarriedResource(const CarriedResource&) = delete;
    CarriedResource& operator=(const CarriedResource&) = delete;
    bool carried() const { return carried_; }

private:
    fs::path folder_;
    bool carried_ = false;
};

inline constexpr const char* kDefaultSettings =
    "KLYX_FS_ConfigData V1.1.0\nFREQUENCY 24.0000\nAMPLITUDE 900.0000\nSYNC_DIVISOR 127\n";

class Program : public ::testing::Test,
                public testsupport::SimParts,
                public testsupport::MainPanelValues {
protected:
    void SetUp() override;
    void TearDown() override;

    // Queues an operator step; runProgram runs them in order inside the event loop.
    static void then(std::function<void()> step) { uir::headless::schedule(std::move(step)); }
    // klyxfs_main --simulate; its result.
    int runProgram();

public:
    // Operator helpers, for use inside steps.
    static void slideFrequency(double ghz);
    static void tick() { uir::headless::advance(0.5); }
    static std::string mainText(int ctrl);
    static double mainAttr(int ctrl, uir::Attr a);
    static int serialColour();

    // Bring-ups the instrument has seen: each configures expander 0 once.
    static int bringUps();

protected:
    WorkFolder folder;
    base::VirtualClock clock;
};

}  // namespace apptest
