// Remote control in the operator program on the offscreen platform: a client on
// another thread drives the simulated instrument over the socket while the Qt loop
// runs, and the panels' widgets show what it set.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include "app/state/app_state.h"
#include "tests/qt/qt_program.h"
#include "tests/remote/socket_client.h"
#include "ui/main_uir.h"
#include "ui/qt/remote_control.h"
#include "ui/rt/uir.h"

namespace {

constexpr int CLIENT_DEADLINE_MS = 20000;

TEST(QtRemote, CommandsOverTheSocketChangeThePanels)
{
    QtProgramOnSimulator program;
    ASSERT_NO_FATAL_FAILURE(program.start());
    klyxqt::QtFrontend& frontend = program.frontend;

    klyxqt::RemoteControl remote;
    char name[] = "klyxfs";
    char listen[] = "--listen";
    char address[] = "127.0.0.1:0";
    char* argv[] = {name, listen, address, nullptr};
    ASSERT_EQ(remote.startFromArguments(3, argv), 0);
    ASSERT_TRUE(remote.listening());

    // The operator is at the step entry: the script's commands leave the keyboard there.
    QWidget* mainWindow = frontend.window(app.mainPanel);
    mainWindow->activateWindow();
    QApplication::processEvents();
    auto* step = mainWindow->findChild<QAbstractSpinBox*>("FREQUENCY_STEP");
    ASSERT_NE(step, nullptr);
    step->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), step);

    std::vector<std::string> replies;
    std::atomic<bool> done{false};
    std::thread client([&] {
        SocketClient c(remote.port());
        replies.push_back(c.ask("FREQ 17GHZ;:OUTP OFF;*OPC?"));
        replies.push_back(c.ask("FREQ?;:OUTP?;:SYST:ERR?"));
        done = true;
    });
    // The Qt loop runs the commands; the client's replies end the wait.
    const QDeadlineTimer deadline(CLIENT_DEADLINE_MS);
    while (!done && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    client.join();

    EXPECT_EQ(replies, (std::vector<std::string>{"1", "17000000000;0;0,\"No error\""}));
    program.expectFrequencyShown(17.0);
    // OUTP opens no window; the More Features switch shows off all the same.
    EXPECT_FALSE(frontend.window(app.morePanel)->isVisible());
    auto* rf = frontend.window(app.morePanel)->findChild<QCheckBox*>("RF_ON");
    ASSERT_NE(rf, nullptr);
    EXPECT_FALSE(rf->isChecked());
    EXPECT_EQ(QApplication::activeWindow(), mainWindow);
    EXPECT_EQ(QApplication::focusWidget(), step);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
