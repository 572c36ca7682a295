// SPDX-License-Identifier: MIT
// The settings file through the whole program: restored at start with its pop-ups,
// written by the two exit commands and not by quit-without-saving, and the File
// menu's save and open.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <iterator>
#include <optional>

#include "app/settings.h"
#include "app/startup.h"
#include "model/settings.h"
#include "model/snapshot.h"
#include "sim/output_model.h"
#include "ui/initialize_config.h"
#include "tests/app/app_fixture.h"
#include "ui/main_uir.h"

namespace apptest {
namespace {

using uir::headless::messages;

constexpr const char* kGood =
    "KLYX_FS_ConfigData V1.1.0\nFREQUENCY 12.5000\nAMPLITUDE 700.0000\nSYNC_DIVISOR 9\n";

void fileQuit() { file_quit(MENUBAR, MENUBAR_MENU1_QUIT, nullptr, app.mainPanel); }

TEST_F(Program, StartWithoutSettingsFileShowsOnePopUpAndKeepsTheDefaults) {
    double f = 0, a = 0, d = 0;
    then([&] {
        f = mainValue(PANELMAIN_FREQUENCY);
        a = mainValue(PANELMAIN_AMPLITUDE_RAW);
        d = mainValue(PANELMAIN_SYNC_DIVISOR);
    });
    then(fileQuit);
    EXPECT_EQ(runProgram(), 0);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].title, "Restore Error");
    EXPECT_EQ(messages()[0].message, "Unable to find Restore File");
    EXPECT_EQ(f, 24.0);
    EXPECT_EQ(a, 900.0);
    EXPECT_EQ(d, 127.0);
    EXPECT_TRUE(entries(folder.path()).empty());  // quitting without saving writes nothing
}

TEST_F(Program, PartialFileReportsHowManyWereRestored) {
    struct Case {
        std::string text;
        std::string message;
        double frequency;
    };
    const Case cases[] = {
        {"KLYX_FS_ConfigData V1.1.0\nFREQUENCY 12.5\nAMPLITUDE x\nSYNC_DIVISOR 3\n",
         "Unable to Restore All Settings.  1 of 3 Restored", 12.5},
        {"KLYX_FS_ConfigData V1.1.0\nFREQUENCY 12.5\nSYNC_DIVISOR 3\n",
         "Unable to Restore All Settings.  1 of 3 Restored", 12.5},
        {"KLYX_FS_ConfigData V1.1.0\nFREQUENCY 12.5\nAMPLITUDE 1\n",
         "Unable to Restore All Settings.  2 of 3 Restored", 12.5},
        {"junk\n", "Unable to Restore All Settings.  0 of 3 Restored", 24.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SetUp();
        writeFile("settings.cfg", c.text);
        double f = 0;
        then([&] { f = mainValue(PANELMAIN_FREQUENCY); });
        then(fileQuit);
        EXPECT_EQ(runProgram(), 0);
        ASSERT_EQ(messages().size(), 1u);
        EXPECT_EQ(messages()[0].title, "Restore Error");
        EXPECT_EQ(messages()[0].message, c.message);
        EXPECT_EQ(f, c.frequency);
        EXPECT_EQ(readFile("settings.cfg"), c.text);
        TearDown();
    }
}

// A readable file with the instrument present: the bring-up runs at the connection
// and again after the restore; the field naming the file greys at the first tick
// after a change, and stays grey after further changes.
TEST_F(Program, GoodFileRestoresSilentlyAndGreysOnTheFirstChange) {
    writeFile("settings.cfg", kGood);
    then([&] {
        EXPECT_EQ(mainValue(PANELMAIN_FREQUENCY), 12.5);
        EXPECT_EQ(mainValue(PANELMAIN_AMPLITUDE_RAW), 700.0);
        EXPECT_EQ(mainValue(PANELMAIN_SYNC_DIVISOR), 9.0);
        EXPECT_EQ(bringUps(), 2);
        EXPECT_EQ(mainText(PANELMAIN_SETUP_LOADED), "");
        EXPECT_EQ(mainAttr(PANELMAIN_SETUP_LOADED, uir::Attr::Dimmed), 0.0);
        tick();
        tick();
        EXPECT_EQ(mainAttr(PANELMAIN_SETUP_LOADED, uir::Attr::Dimmed), 0.0);
    });
    then([] { slideFrequency(20.0); });
    then([&] {
        EXPECT_EQ(mainAttr(PANELMAIN_SETUP_LOADED, uir::Attr::Dimmed), 0.0);
        tick();
        EXPECT_EQ(mainAttr(PANELMAIN_SETUP_LOADED, uir::Attr::Dimmed), 1.0);
        EXPECT_EQ(app.setupModified, 2);
    });
    then([] { ASSERT_EQ(uir::headless::enter(app.mainPanel, PANELMAIN_AMPLITUDE_RAW, 500), 0); });
    then([&] {
        tick();
        EXPECT_EQ(mainAttr(PANELMAIN_SETUP_LOADED, uir::Attr::Dimmed), 1.0);
    });
    then(fileQuit);
    EXPECT_EQ(runProgram(), 0);
    EXPECT_TRUE(messages().empty());
}

// A divisor the band rounds up is kept as the operator set it: saved as typed, and
// restored it shows the same rounded value, and the whole value again in a band that
// takes it.
TEST_F(Program, ARoundedSyncDivisorIsSavedAndRestoredAsTheOperatorSetIt) {
    const std::string typed100 =
        "KLYX_FS_ConfigData V1.1.0\nFREQUENCY 17.5000\nAMPLITUDE 900.0000\nSYNC_DIVISOR 100\n";
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "restored" : "typed");
        SetUp();
        writeFile("settings.cfg", restart ? typed100 : kDefaultSettings);
        if (!restart)
            then([] {
                slideFrequency(17.5);
                ASSERT_EQ(uir::headless::enter(app.mainPanel, PANELMAIN_SYNC_DIVISOR, 100), 0);
            });
        then([&] {
            EXPECT_EQ(mainValue(PANELMAIN_SYNC_DIVISOR), 102.0);
            EXPECT_EQ(mainAttr(PANELMAIN_SYNC_DIVISOR, uir::Attr::TextBgColor), 0xC0C0C0);
            EXPECT_EQ(iox(3).pinLevels() & 0xFF, 102);
        });
        then([] { ASSERT_EQ(uir::headless::closeWindow(app.mainPanel), 0); });  // Exit
        EXPECT_EQ(runProgram(), 0);
        EXPECT_EQ(readFile("settings.cfg"), typed100);
        TearDown();
    }
    SetUp();
    writeFile("settings.cfg", typed100);
    then([] { slideFrequency(24.0); });
    then([&] {
        EXPECT_EQ(mainValue(PANELMAIN_SYNC_DIVISOR), 100.0);
        EXPECT_EQ(iox(3).pinLevels() & 0xFF, 100);
    });
    then(fileQuit);
    EXPECT_EQ(runProgram(), 0);
}

// The exit commands write the panel's values; quit-without-saving leaves the file
// byte for byte, even one the program would write differently.
TEST_F(Program, ExitCommandsWriteTheFileQuitLeavesIt) {
    const std::string odd =
        "klyx_fs_configdata v0\nfrequency 12.5\namplitude 700\nsync_divisor 9\n";
    const std::function<void()> commands[] = {
        [] { ASSERT_EQ(uir::headless::closeWindow(app.mainPanel), 0); },  // Exit button
        [] { uir::headless::chooseMenu(uir::panelMenuBar(app.mainPanel), MENUBAR_MENU1_Exit); },
        [] { uir::headless::chooseMenu(uir::panelMenuBar(app.mainPanel), MENUBAR_MENU1_QUIT); },
    };
    const std::string expected[] = {
        "KLYX_FS_ConfigData V1.1.0\nFREQUENCY 24.1235\nAMPLITUDE 700.0000\nSYNC_DIVISOR 9\n",
        "KLYX_FS_ConfigData V1.1.0\nFREQUENCY 24.1235\nAMPLITUDE 700.0000\nSYNC_DIVISOR 9\n",
        odd,
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        SetUp();
        writeFile("settings.cfg", odd);
        then([] { slideFrequency(24.123456); });
        then(commands[i]);
        then([] { ADD_FAILURE() << "the loop ran on after the quit command"; });
        EXPECT_EQ(runProgram(), 0);
        EXPECT_EQ(readFile("settings.cfg"), expected[i]);
        EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"settings.cfg"});
        // The device is closed by every quit command.
        EXPECT_EQ(sim::instrument().backend().openHandleCount(), 0);
        TearDown();
    }
}

// A folder that takes no new file (so no temporary file either) with a writable
// settings file in it: the file is rewritten in place.
TEST_F(Program, ExitWritesInPlaceWhenTheFolderTakesNoNewFile) {
    writeFile("settings.cfg", kGood);
    if (!folder.makeUnwritable()) GTEST_SKIP() << "cannot make a folder unwritable here";
    then([] { slideFrequency(20.0); });
    then([] { ASSERT_EQ(uir::headless::closeWindow(app.mainPanel), 0); });
    EXPECT_EQ(runProgram(), 0);
    EXPECT_EQ(readFile("settings.cfg"),
              "KLYX_FS_ConfigData V1.1.0\nFREQUENCY 20.0000\nAMPLITUDE 700.0000\nSYNC_DIVISOR 9\n");
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(sim::instrument().backend().openHandleCount(), 0);
}

// A save that fails is told in a pop-up, at exit (which still ends) and from the File
// menu; a settings file that cannot be read at start is called unreadable, not missing.
TEST_F(Program, FailedSavesAndAnUnreadableFileAreReported) {
    const std::function<void()> exits[] = {
        [] { ASSERT_EQ(uir::headless::closeWindow(app.mainPanel), 0); },  // Exit button
        [] { uir::headless::chooseMenu(uir::panelMenuBar(app.mainPanel), MENUBAR_MENU1_Exit); },
    };
    for (const auto& exitCommand : exits) {
        SetUp();
        fs::create_directory("settings.cfg");  // opens for neither reading nor writing
        then([] {
            uir::headless::answerFileSelect(2, "nowhere/new.cfg");
            uir::headless::chooseMenu(uir::panelMenuBar(app.mainPanel), MENUBAR_MENU1_SAVE);
        });
        then(exitCommand);
        then([] { ADD_FAILURE() << "the loop ran on after the exit"; });
        EXPECT_EQ(runProgram(), 0);
        ASSERT_EQ(messages().size(), 3u);
        EXPECT_EQ(messages()[0].title, "Restore Error");
        EXPECT_EQ(messages()[0].message,
                  "Unable to read Restore File settings.cfg (Is a directory)");
        EXPECT_EQ(messages()[1].title, "Save Error");
        EXPECT_EQ(messages()[1].message,
                  "Unable to save the settings to nowhere/new.cfg (No such file or directory)");
        EXPECT_EQ(messages()[2].title, "Save Error");
        EXPECT_EQ(messages()[2].message,
                  "Unable to save the settings to settings.cfg (Is a directory)");
        EXPECT_EQ(sim::instrument().backend().openHandleCount(), 0);
        EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"settings.cfg"});
        fs::remove("settings.cfg");
        TearDown();
    }
}

// Saving as an operator without privileges: it succeeds exactly where opening the
// file for writing does, keeps the file's owner and mode, and writes in place where
// the folder takes no temporary file.
struct PermissionCase {
    const char* name;
    bool folderMine;
    bool fileExists, fileMine;
    fs::perms mode;
    int saved;
};

TEST_F(Program, SavingRespectsTheFilesPermissions) {
    const std::optional<Account> nobody = unprivilegedAccount();
    if (!nobody) GTEST_SKIP() << "needs root to prepare other users' files and drop to nobody";
    using P = fs::perms;
    const P rw = P::owner_read | P::owner_write | P::group_read | P::others_read;
    const P rwAll = rw | P::group_write | P::others_write;
    const PermissionCase cases[] = {
        {"own read-only file", true, true, true, P::owner_read | P::group_read | P::others_read, 0},
        {"another's file, no permissions", true, true, false, P::none, 0},
        {"another's file, readable", true, true, false, rw, 0},
        {"own file, own folder", true, true, true, P::owner_read | P::owner_write, 1},
        {"another's writable file, own folder", true, true, false, rwAll, 1},
        {"own file, another's folder", false, true, true, rw, 1},
        {"another's writable file, another's folder", false, true, false, rwAll, 1},
        {"new file, own folder", true, false, true, P::none, 1},
        {"new file, another's folder", false, false, true, P::none, 0},
    };
    fs::permissions(folder.path(),
                    P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec);
    std::vector<std::string> results;
    then([&] {
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const PermissionCase& c = cases[i];
            const fs::path dir = "case" + std::to_string(i);
            fs::create_directory(dir);
            if (c.folderMine) {
                ASSERT_EQ(::chown(dir.c_str(), nobody->uid, nobody->gid), 0);
            }
            const fs::path file = dir / "s.cfg";
            if (c.fileExists) {
                writeFile(file, kGood);
                if (c.fileMine) {
                    ASSERT_EQ(::chown(file.c_str(), nobody->uid, nobody->gid), 0);
                }
                fs::permissions(file, c.mode);
            }
            results.push_back(
                runAs(*nobody, [&] { return std::to_string(SaveSettings(file.string())); }));
        }
    });
    then(fileQuit);
    EXPECT_EQ(runProgram(), 0);
    ASSERT_EQ(results.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const PermissionCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path dir = folder.path() / ("case" + std::to_string(i));
        const fs::path file = dir / "s.cfg";
        EXPECT_EQ(results[i], std::to_string(c.saved));
        EXPECT_EQ(entries(dir), c.fileExists || c.saved ? std::vector<std::string>{"s.cfg"}
                                                        : std::vector<std::string>{});
        if (!c.fileExists && !c.saved) continue;
        EXPECT_EQ(readFile(file), c.saved ? kDefaultSettings : kGood);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.fileMine ? nobody->uid : 0u);
        if (c.fileExists) {
            EXPECT_EQ(static_cast<P>(st.st_mode & 07777), c.mode);
        }
    }
}

// The whole program as an operator who can neither read nor write settings.cfg (in a
// folder they may write): told at start that it is unreadable, told at exit that it
// could not be saved, and the file is left as it was.
TEST_F(Program, UnreadableSettingsFileIsReportedAndNotOverwritten) {
    const std::optional<Account> nobody = unprivilegedAccount();
    if (!nobody) GTEST_SKIP() << "needs root to prepare another user's file and drop to nobody";
    // nobody may not reach the build tree's panels (a checkout in a folder only root
    // may enter): the program takes them from a copy every user may read.
    const CarriedResource panels("main.uir");
    ASSERT_TRUE(panels.carried()) << "main.uir not found or not copied";
    writeFile("settings.cfg", kGood);
    fs::permissions("settings.cfg", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(::chown(folder.path().c_str(), nobody->uid, nobody->gid), 0);
    const std::string report = runAs(*nobody, [this] {
        then([] { slideFrequency(20.0); });
        then([] { ASSERT_EQ(uir::headless::closeWindow(app.mainPanel), 0); });
        std::string r = std::to_string(runProgram()) + "\n";
        for (const auto& m : messages()) r += m.title + ": " + m.message + "\n";
        return r;
    });
    EXPECT_EQ(report,
              "0\n"
              "Restore Error: Unable to read Restore File settings.cfg (Permission denied)\n"
              "Save Error: Unable to save the settings to settings.cfg (Permission denied)\n");
    EXPECT_EQ(readFile("settings.cfg"), kGood);
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"settings.cfg"});
}

// A save whose writing fails part-way (here: the file size limit) leaves the
// previous file whole and no temporary file behind.
TEST_F(Program, FailedWriteLeavesThePreviousFile) {
    writeFile("settings.cfg", kGood);
    int saved = -1;
    then([&] {
        slideFrequency(20.0);
        rlimit before{};
        getrlimit(RLIMIT_FSIZE, &before);
        rlimit none = before;
        none.rlim_cur = 0;
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &none);
        saved = SaveSettings("settings.cfg");
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, previous);
    });
    then(fileQuit);
    EXPECT_EQ(runProgram(), 0);
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(readFile("settings.cfg"), kGood);
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"settings.cfg"});
}

TEST_F(Program, SaveAndOpenThroughTheFileMenu) {
    fs::create_directory("configs");
    writeFile("C:\\configs\\lab.cfg", kGood);  // a Windows-style name is one file here
    std::string savedText;
    then([&] {
        slideFrequency(16.0);
        uir::headless::answerFileSelect(2, "configs/new.cfg");
        uir::headless::chooseMenu(uir::panelMenuBar(app.mainPanel), MENUBAR_MENU1_SAVE);
        savedText = readFile("configs/new.cfg");
        // Cancelled and new-file answers to the open pop-up change nothing.
        uir::headless::chooseMenu(uir::panelMenuBar(app.mainPanel), MENUBAR_MENU1_OPEN);
        uir::headless::answerFileSelect(2, "C:\\configs\\lab.cfg");
        uir::headless::chooseMenu(uir::panelMenuBar(app.mainPanel), MENUBAR_MENU1_OPEN);
        EXPECT_EQ(mainValue(PANELMAIN_FREQUENCY), 16.0);
        tick();
        EXPECT_EQ(mainAttr(PANELMAIN_SETUP_LOADED, uir::Attr::Dimmed), 1.0);

        uir::headless::answerFileSelect(1, "C:\\configs\\lab.cfg");
        uir::headless::chooseMenu(uir::panelMenuBar(app.mainPanel), MENUBAR_MENU1_OPEN);
        EXPECT_EQ(mainValue(PANELMAIN_FREQUENCY), 12.5);
        EXPECT_EQ(mainText(PANELMAIN_SETUP_LOADED), "lab.cfg");
        EXPECT_EQ(mainAttr(PANELMAIN_SETUP_LOADED, uir::Attr::Dimmed), 0.0);

        // Folders before the name are not shown either; a partial file raises nothing.
        writeFile("configs/part.cfg", "KLYX_FS_ConfigData V1.1.0\nFREQUENCY 10\n");
        uir::headless::answerFileSelect(1, (folder.path() / "configs/part.cfg").string());
        uir::headless::chooseMenu(uir::panelMenuBar(app.mainPanel), MENUBAR_MENU1_OPEN);
        EXPECT_EQ(mainValue(PANELMAIN_FREQUENCY), 10.0);
        EXPECT_EQ(mainText(PANELMAIN_SETUP_LOADED), "part.cfg");
    });
    then(fileQuit);
    EXPECT_EQ(runProgram(), 0);
    EXPECT_EQ(
        savedText,
        "KLYX_FS_ConfigData V1.1.0\nFREQUENCY 16.0000\nAMPLITUDE 900.0000\nSYNC_DIVISOR 127\n");
    ASSERT_EQ(messages().size(), 1u);  // only the start-up's missing settings.cfg
    const auto& req = uir::headless::fileRequests();
    ASSERT_EQ(req.size(), 5u);
    EXPECT_EQ(req[0].title, "Choose a filename to save as:");
    EXPECT_EQ(req[0].button, uir::FileButton::Save);
    EXPECT_EQ(req[1].title, "Choose a file to open");
    EXPECT_EQ(req[1].button, uir::FileButton::Load);
    for (const auto& r : req) {
        EXPECT_EQ(r.pattern, "*.*");
        EXPECT_EQ(r.defaultDir, ".");
    }
}

// A link is saved through and stays a link; an endless file is read only as far as
// the reader needs.
TEST_F(Program, SaveThroughALinkAndRestoreFromAnEndlessFile) {
    writeFile("real.cfg", kGood);
    fs::create_symlink("real.cfg", "link.cfg");
    // Links whose targets do not exist yet, one of them relative to its own folder.
    fs::create_directory("configs");
    fs::create_symlink("later.cfg", "dangling.cfg");
    fs::create_symlink("../up.cfg", "configs/up-link.cfg");
    int fromZero = -1;
    std::vector<int> saved;
    then([&] {
        for (const char* link : {"link.cfg", "dangling.cfg", "configs/up-link.cfg"})
            saved.push_back(SaveSettings(link));
        fromZero = RestoreSettings("/dev/zero");
    });
    then(fileQuit);
    EXPECT_EQ(runProgram(), 0);
    EXPECT_EQ(saved, (std::vector<int>{1, 1, 1}));
    for (const char* link : {"link.cfg", "dangling.cfg", "configs/up-link.cfg"})
        EXPECT_TRUE(fs::is_symlink(link)) << link;
    for (const char* target : {"real.cfg", "later.cfg", "up.cfg"})
        EXPECT_EQ(readFile(target), kDefaultSettings) << target;
    EXPECT_EQ(fromZero, 3);
}

// The instrument model, not the main panel's controls, is what the settings file saves
// and what the bring-up applies: intents made through the model with no panel touched
// are saved, and values put into the controls without their callbacks are neither saved
// nor applied; the bring-up shows the model's in the controls again.
TEST_F(Program, TheModelNotTheControlsIsSavedAndApplied) {
    std::string saved;
    then([&] {
        model::setFrequency(13.25, {});
        model::setAmplitude(650.0f);
        uir::setCtrlVal(app.mainPanel, PANELMAIN_FREQUENCY, 30.0);
        uir::setCtrlVal(app.mainPanel, PANELMAIN_AMPLITUDE_RAW, 400.0);
        ASSERT_EQ(SaveSettings("model.cfg"), 1);
        saved = readFile("model.cfg");
        InitializeConfig();
        EXPECT_NEAR(sim::outputModel().outputGHz, 13.25, 1e-5);
        EXPECT_EQ(model::appliedRecord().amplitudeMv, std::optional<float>(650.0f));
        EXPECT_EQ(mainValue(PANELMAIN_FREQUENCY), 13.25);
        EXPECT_EQ(mainValue(PANELMAIN_AMPLITUDE_RAW), 650.0);
    });
    then(fileQuit);
    EXPECT_EQ(runProgram(), 0);
    EXPECT_EQ(
        saved,
        "KLYX_FS_ConfigData V1.1.0\nFREQUENCY 13.2500\nAMPLITUDE 650.0000\nSYNC_DIVISOR 127\n");
}

// Restoring a file that cannot be opened changes nothing: no bring-up, field untouched.
TEST_F(Program, UnreadableFileChangesNothing) {
    then([&] {
        const int before = bringUps();
        uir::setCtrlVal(app.mainPanel, PANELMAIN_SETUP_LOADED, "earlier.cfg");
        uir::setCtrlAttr(app.mainPanel, PANELMAIN_SETUP_LOADED, uir::Attr::Dimmed, 1.0);
        EXPECT_EQ(RestoreSettings("nowhere/none.cfg"), -1);
        EXPECT_EQ(bringUps(), before);
        EXPECT_EQ(mainText(PANELMAIN_SETUP_LOADED), "earlier.cfg");
        EXPECT_EQ(mainAttr(PANELMAIN_SETUP_LOADED, uir::Attr::Dimmed), 1.0);
        EXPECT_EQ(SaveSettings("nowhere/none.cfg"), 0);
    });
    then(fileQuit);
    EXPECT_EQ(runProgram(), 0);
}

}  // namespace
}  // namespace apptest
