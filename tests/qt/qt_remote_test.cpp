// SPDX-License-Identifier: MIT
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
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "core/frequency_plan.h"
#include "gui/instrument_status.h"
#include "gui/remote_control.h"
#include "sim/ds4520.h"
#include "tests/qt/qt_program.h"
#include "tests/remote/socket_client.h"
#include "ui/main_uir.h"
#include "ui/rt/uir.h"
#include "ui/state/app_state.h"

namespace {

constexpr int CLIENT_DEADLINE_MS = 20000;

// As `klyxfs --listen 127.0.0.1:0` starts it.
void listenOnAnyPort(klyxqt::RemoteControl& remote) {
    char name[] = "klyxfs";
    char listen[] = "--listen";
    char address[] = "127.0.0.1:0";
    char simulate[] = "--simulate";
    char* argv[] = {name, listen, address, simulate, nullptr};
    ASSERT_EQ(remote.start(readProgramOptions(4, argv)), 0);
}

TEST(QtRemote, CommandsOverTheSocketChangeThePanels) {
    QtProgramOnSimulator program;
    ASSERT_NO_FATAL_FAILURE(program.start());
    klyxqt::QtFrontend& frontend = program.frontend;

    klyxqt::RemoteControl remote;
    ASSERT_NO_FATAL_FAILURE(listenOnAnyPort(remote));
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
    std::string diagnosis;
    std::atomic<bool> done{false};
    std::thread client([&] {
        SocketClient c(remote.port());
        replies.push_back(c.ask("FREQ 17GHZ;:OUTP OFF;*OPC?"));
        replies.push_back(c.ask("FREQ?;:OUTP?;:SYST:ERR?"));
        diagnosis = c.ask("DIAG:SIM:STAT?");
        done = true;
    });
    // The Qt loop runs the commands; the client's replies end the wait.
    const QDeadlineTimer deadline(CLIENT_DEADLINE_MS);
    while (!done && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 10);
    client.join();

    EXPECT_EQ(replies, (std::vector<std::string>{"1", "17000000000;0;0,\"No error\""}));
    // The operator program serves the simulated instrument's decoded state too.
    EXPECT_NE(diagnosis.find("\"outputs_ghz\":[16.99999"), std::string::npos) << diagnosis;
    program.expectFrequencyShown(17.0);
    // OUTP opens no window; the More Features switch shows off all the same.
    EXPECT_FALSE(frontend.window(app.morePanel)->isVisible());
    auto* rf = frontend.window(app.morePanel)->findChild<QCheckBox*>("RF_ON");
    ASSERT_NE(rf, nullptr);
    EXPECT_FALSE(rf->isChecked());
    EXPECT_EQ(QApplication::activeWindow(), mainWindow);
    EXPECT_EQ(QApplication::focusWidget(), step);
}

// Runs the Qt loop until `done` holds or the deadline passes.
template <class F>
bool processUntil(F done) {
    const QDeadlineTimer deadline(CLIENT_DEADLINE_MS);
    while (!done() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

TEST(QtRemote, StatusLineShowsTheWireAndWhoDrivesTheInstrument) {
    QtProgramOnSimulator program;
    ASSERT_NO_FATAL_FAILURE(program.start());
    klyxqt::RemoteControl remote;
    ASSERT_NO_FATAL_FAILURE(listenOnAnyPort(remote));
    klyxqt::showInstrumentStatus(program.frontend, remote);

    auto* main = program.frontend.window(app.mainPanel);
    auto* line = main->findChild<klyxqt::StatusBar*>(QStringLiteral("statusLine"));
    ASSERT_NE(line, nullptr);
    // Under the panel's controls, inside the window.
    EXPECT_GE(line->y(), main->content()->geometry().bottom());
    EXPECT_TRUE(main->rect().contains(line->geometry()));
    const auto field = [&](const char* f) {
        line->refresh();
        return main->findChild<QLabel*>(QLatin1String(f))->text();
    };
    const auto rfOnTheWire = [] {
        const auto* iox1 =
            sim::instrument().i2cDevice<sim::Ds4520>(static_cast<uint8_t>(0xA0 + 2 * IOX_SUPPLIES));
        return ((iox1->pinLevels() >> Iox1::S3V3_5_EN) & 1) ? QStringLiteral("RF on")
                                                            : QStringLiteral("RF off");
    };
    EXPECT_EQ(field("status.rf"), rfOnTheWire());
    EXPECT_EQ(field("status.lock"), QStringLiteral("PLL locked"));
    EXPECT_EQ(field("status.control"), QStringLiteral("Local"));

    // While a pop-up waits for the operator, a client connects and sends a command.
    std::atomic<int> stage{0};
    std::string reply;
    std::thread client([&] {
        while (stage < 1) std::this_thread::yield();
        SocketClient c(remote.port());
        reply = c.ask("FREQ 9GHZ;:OUTP OFF;*OPC?");
        stage = 2;
    });
    QString whilePopup;
    double frequencyWhilePopup = 0;
    QTimer::singleShot(0, [&] {
        stage = 1;
        processUntil(
            [&] { return remote.activity().waitingForPopup && remote.activity().clients == 1; });
        whilePopup = field("status.control");
        frequencyWhilePopup = sim::outputModel().outputGHz;
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->accept();
    });
    uir::messagePopup("Restore Error", "Unable to find Restore File");
    EXPECT_TRUE(processUntil([&] { return stage == 2; }));
    client.join();
    EXPECT_EQ(whilePopup, QStringLiteral("Remote: 1 client; a command waits for the pop-up"));
    EXPECT_NE(frequencyWhilePopup, 9.0);  // the command waited
    EXPECT_EQ(reply, "1");
    EXPECT_EQ(field("status.rf"), rfOnTheWire());
    EXPECT_TRUE(processUntil([&] { return field("status.control") == QLatin1String("Local"); }));

    // Without a pop-up the count alone.
    std::atomic<bool> leave{false};
    std::thread idle([&] {
        SocketClient c(remote.port());
        while (!leave) std::this_thread::yield();
    });
    EXPECT_TRUE(
        processUntil([&] { return field("status.control") == QLatin1String("Remote: 1 client"); }));
    leave = true;
    idle.join();
    EXPECT_TRUE(processUntil([&] { return field("status.control") == QLatin1String("Local"); }));
}

// A client's sweep as the operator meets it through the widgets: the status line says
// who runs it, a frequency typed meanwhile is refused with a word there, and Escape on
// the main panel stops it; the client's *OPC? then ends and it is told why.
TEST(QtRemote, TheOperatorSeesARemoteSweepAndStopsItWithEscape) {
    QtProgramOnSimulator program;
    ASSERT_NO_FATAL_FAILURE(program.start());
    klyxqt::RemoteControl remote;
    ASSERT_NO_FATAL_FAILURE(listenOnAnyPort(remote));
    klyxqt::showInstrumentStatus(program.frontend, remote);
    auto* main = program.frontend.window(app.mainPanel);
    auto* line = main->findChild<klyxqt::StatusBar*>(QStringLiteral("statusLine"));
    ASSERT_NE(line, nullptr);
    const auto control = [&] {
        line->refresh();
        return main->findChild<QLabel*>(QStringLiteral("status.control"))->text();
    };

    std::string opc, error;
    std::atomic<bool> done{false};
    std::thread client([&] {
        SocketClient c(remote.port());
        // The program's clock is virtual here: the sweep stays at its first point.
        opc = c.ask("FREQ:STAR 5GHZ;STOP 9GHZ;:SWE:POIN 5;DWEL 1;:FREQ:MODE SWE;:INIT;*OPC?");
        error = c.ask("SYST:ERR?");
        done = true;
    });
    EXPECT_TRUE(processUntil([&] {
        return control().contains(QLatin1String("sweep by 127.0.0.1:"));
    })) << control().toStdString();
    EXPECT_TRUE(control().endsWith(QLatin1String("(Escape stops it)")));

    main->activateWindow();
    QApplication::processEvents();
    auto* frequency = main->findChild<QAbstractSpinBox*>(QStringLiteral("FREQUENCY.readout"));
    ASSERT_NE(frequency, nullptr);
    frequency->setFocus();
    QTest::keyClick(frequency, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(frequency, QStringLiteral("17"));
    QTest::keyClick(frequency, Qt::Key_Return);
    EXPECT_NEAR(sim::outputModel().outputGHz, 5.0, 1e-4);
    EXPECT_TRUE(control().contains(QLatin1String("Entry refused")));

    QTest::keyClick(main, Qt::Key_Escape);
    EXPECT_TRUE(processUntil([&] { return done.load(); }));
    client.join();
    EXPECT_EQ(opc, "1");
    EXPECT_EQ(error, "-200,\"Execution error\"");
    EXPECT_TRUE(processUntil([&] {
        return control() == QLatin1String("Local; Remote sweep stopped by the operator");
    })) << control().toStdString();
    EXPECT_NEAR(sim::outputModel().outputGHz, 5.0, 1e-4);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
