// SPDX-License-Identifier: MIT
// The program with its instrument I/O on the worker thread, as the GUI and serve run
// it: while the instrument is busy the panels and the remote clients go on, one
// client's commands keep their order, *OPC? waits for the instrument, and a slider
// dragged meanwhile applies only its latest value. The worker is held (at a gate, or
// by the instrument's lock taken here), and what it hands back is run by the test,
// so every step is in the test's order.
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/settings.h"
#include "app/connection.h"
#include "app/settings.h"
#include "remote/panels/panel_target.h"
#include "remote/scpi_engine.h"
#include "tests/remote/worker_fixture.h"
#include "tests/support/ui_thread.h"
#include "core/frequency_plan.h"
#include "model/instrument_jobs.h"
#include "ui/more_panel.h"
#include "ui/status_line.h"
#include "model/worker.h"

namespace paneltest {
namespace {

class InstrumentWorker : public PanelsOnWorker {
protected:
    // The replies a message gives, for one client; the virtual clock is read only
    // while the worker is held or idle.
    std::vector<std::string> send(scpi::ClientId c, const std::string& message) {
        return textsFor(c, engine.handle(c, message, clock.now()));
    }
    static std::vector<std::string> textsFor(scpi::ClientId c,
                                             const std::vector<scpi::Reply>& replies) {
        std::vector<std::string> mine;
        for (const scpi::Reply& r : replies)
            if (r.client == c) mine.push_back(r.text);
        return mine;
    }
    // Runs the worker's jobs until the client's held message is answered (each
    // background reading is one job), adding the replies given meanwhile.
    void releaseHeld(scpi::ClientId c, std::vector<scpi::Reply>& released) {
        for (int round = 0; round < 3 && engine.waiting(c); ++round) {
            ui.runUntilIdle(worker);
            for (scpi::Reply& r : engine.poll(clock.now())) released.push_back(std::move(r));
        }
    }
    static std::string debugText(int ctrl) {
        std::string s;
        uir::getCtrlVal(app.debugPanel, ctrl, s);
        return s;
    }
    bool frequencyDimmed() { return attr(app.mainPanel, PANELMAIN_FREQUENCY, uir::Attr::Dimmed); }

    scpi::ClientId a = engine.connect();
    scpi::ClientId b = engine.connect();
};

using Replies = std::vector<std::string>;

TEST_F(InstrumentWorker, ClientsAreAnsweredInTheOrderTheirMessagesArrived) {
    const double before = mainValue(PANELMAIN_FREQ_BIG);
    // The frequency's job waits for the instrument's lock, held here.
    std::unique_lock<std::mutex> instrument(defaultInstrument().lock);

    EXPECT_EQ(send(a, "FREQ 17 GHz"), Replies{});
    // Handed to the worker: the read-out still what is applied, the control operable.
    EXPECT_FALSE(frequencyDimmed());
    EXPECT_EQ(mainValue(PANELMAIN_FREQ_BIG), before);
    // A query of no instrument state is answered at once.
    EXPECT_EQ(send(b, "*IDN?").size(), 1u);
    // A query of the instrument's state answers the state A's setting leaves there.
    EXPECT_EQ(send(b, "FREQ?"), Replies{});
    EXPECT_TRUE(engine.waiting(b));
    EXPECT_EQ(send(a, "SYNC:DIV?;*OPC?"), Replies{});
    // B's setting goes to the instrument at once, behind A's; its reply waits behind
    // the one to its query.
    EXPECT_EQ(send(b, "FREQ 18 GHz;*OPC?"), Replies{});
    EXPECT_EQ(send(a, "SYST:ERR?"), Replies{});  // behind A's own *OPC?

    instrument.unlock();
    ui.runUntilIdle(worker);
    // Both settings are on the instrument, one after the other in the order they came;
    // each query answered the state the settings before it left there.
    EXPECT_NEAR(sim::outputModel().outputGHz, 18.0, 1e-5);
    EXPECT_EQ(mainValue(PANELMAIN_FREQ_BIG), 18.0);
    const std::vector<scpi::Reply> released = engine.poll(clock.now());
    EXPECT_EQ(textsFor(b, released), (Replies{"17000000000", "1"}));
    EXPECT_EQ(textsFor(a, released), (Replies{"129;1", "0,\"No error\""}));  // band 3 rounds 127 up
}

// The RF line the panels and OUTP? report comes from the expander's record, which the
// worker writes: the user-interface thread shows the state the last finished job
// published, and the new level once the job's completion has come back.
TEST_F(InstrumentWorker, TheRfLineIsReadFromTheRecordOnlyWhenTheWorkerIsDone) {
    const bool before = rfLineHigh();
    ASSERT_EQ(rfLineAsWritten(), std::optional<bool>(before));
    testsupport::Gate gate(worker);
    std::promise<void> written;
    worker.run([before, &written] {
        DS4520_IO_write(defaultInstrument(), IOX_SUPPLIES, Iox1::S3V3_5_EN, before ? 0 : 1);
        written.set_value();
    });
    gate.open();
    written.get_future().wait();  // made on the worker; its completion not yet run here
    EXPECT_EQ(rfLineHigh(), before);
    EXPECT_EQ(rfLineAsWritten(), std::optional<bool>(before));
    ui.runUntilIdle(worker);
    EXPECT_EQ(rfLineHigh(), !before);
    EXPECT_EQ(rfLineAsWritten(), std::optional<bool>(!before));
    EXPECT_EQ(target.output(), !before);
}

TEST_F(InstrumentWorker, ASliderDraggedWhileBusyAppliesItsLatestValue) {
    testsupport::Gate gate(worker);
    const std::uint64_t jobsBefore = worker.jobsRun();
    // The knob moves over twenty stops while the instrument is busy.
    for (int i = 1; i <= 20; ++i) {
        uir::setCtrlVal(app.mainPanel, PANELMAIN_FREQUENCY, 10.0 + 0.5 * i);
        uir::deliverEvent(app.mainPanel, PANELMAIN_FREQUENCY, uir::EVENT_VAL_CHANGED);
    }
    EXPECT_EQ(worker.pending(kFrequencyJob), 1);
    gate.open();
    ui.runUntilIdle(worker);
    EXPECT_EQ(worker.jobsRun() - jobsBefore, 2u);  // the gate and one frequency
    EXPECT_NEAR(sim::outputModel().outputGHz, 20.0, 1e-5);
    EXPECT_EQ(mainValue(PANELMAIN_FREQ_BIG), 20.0);
    EXPECT_FALSE(frequencyDimmed());
}

void pressOnMain(uir::Key key) {
    uir::setActivePanel(app.mainPanel);
    ASSERT_EQ(uir::headless::pressKey(key), 1);
}

// Opening More Features and Debug re-applies the frequency on the worker: the panels
// are up at once and filled when it is done. A frequency entry still on its way fills
// them itself, and its own completion (the control undimmed, the read-out) still runs.
TEST_F(InstrumentWorker, PanelsOpenAtOnceAndAreFilledWhenTheFrequencyIsOnTheInstrument) {
    for (const double f : {24.0, 17.0}) {
        const bool entryOnItsWay = f != 24.0;
        SCOPED_TRACE(entryOnItsWay ? "entry on its way" : "idle");
        for (const int panel : {app.morePanel, app.debugPanel})
            if (shown(panel)) {
                ASSERT_EQ(uir::headless::closeWindow(panel), 0);
            }
        const BandPlan plan = *planFrequency(static_cast<float>(f));
        const bool doubler = plan.doubler1Freq || plan.doubler2Freq;
        uir::setCtrlVal(app.debugPanel, PANELDEBUG_BAND, "none");
        uir::setCtrlVal(app.morePanel, PANELMORE_DOUBLER_USED, doubler ? 0 : 1);
        clearLogs();
        {
            testsupport::Gate gate(worker);
            if (entryOnItsWay) {
                uir::setCtrlVal(app.mainPanel, PANELMAIN_FREQUENCY, f);
                uir::deliverEvent(app.mainPanel, PANELMAIN_FREQUENCY, uir::EVENT_VAL_CHANGED);
            }
            pressOnMain(uir::Key::F5);
            pressOnMain(uir::Key::F9);
            EXPECT_TRUE(shown(app.morePanel));
            EXPECT_TRUE(shown(app.debugPanel));
            EXPECT_EQ(attr(app.mainPanel, PANELMAIN_NET_DIVISOR, uir::Attr::Visible), 1);
            EXPECT_EQ(worker.pending(kFrequencyJob), 1);  // one application for both
            EXPECT_EQ(debugText(PANELDEBUG_BAND), "none");
            EXPECT_TRUE(pll().events().empty());
        }
        ui.runUntilIdle(worker);
        EXPECT_FALSE(pll().events().empty());
        EXPECT_NEAR(sim::outputModel().outputGHz, f, 1e-5);
        EXPECT_EQ(mainValue(PANELMAIN_FREQ_BIG), f);
        EXPECT_FALSE(frequencyDimmed());
        EXPECT_EQ(debugText(PANELDEBUG_BAND).substr(0, 2), std::to_string(plan.row + 1) + " ");
        double base = 0;
        uir::getCtrlVal(app.debugPanel, PANELDEBUG_BASE_FREQ, base);
        EXPECT_NEAR(base, plan.baseFreq, 1e-6);
        EXPECT_EQ(moreValue(PANELMORE_DOUBLER_USED), doubler ? 1 : 0);
        EXPECT_NEAR(moreValue(PANELMORE_DERIVED_FREQ), 2 * f, 1e-5);
    }
}

// OUTP, PLL:LOCK? and *TST? go to the worker: a query of the line after the setting,
// from any client, waits for it, *IDN? of an idle client is answered at once, and the
// RF line moves only when the worker gets to it. The More Features switch does the same.
TEST_F(InstrumentWorker, OutputLockAndSelfTestWaitForTheInstrumentAndHoldOnlyTheirClient) {
    auto rfPin = [] { return iox(IOX_SUPPLIES).pin(Iox1::S3V3_5_EN); };
    ASSERT_EQ(rfPin(), 1);
    {
        // The jobs wait for the instrument's lock, held here.
        const std::lock_guard<std::mutex> instrument(defaultInstrument().lock);
        EXPECT_EQ(send(a, "OUTP OFF"), Replies{});
        EXPECT_TRUE(target.busy());
        EXPECT_EQ(send(a, "OUTP?"), Replies{});  // its own query waits
        EXPECT_EQ(send(b, "*IDN?").size(), 1u);
        EXPECT_EQ(send(b, "OUTP?"), Replies{});  // after A's setting: waits for it
        EXPECT_EQ(send(b, "PLL:LOCK?;*TST?"), Replies{});
        EXPECT_TRUE(engine.waiting(b));
        EXPECT_EQ(send(b, "*IDN?"), Replies{});  // behind its own held message
        EXPECT_EQ(rfPin(), 1);
        EXPECT_EQ(pll().events().size(), 0u);
    }
    ui.runUntilIdle(worker);
    EXPECT_EQ(rfPin(), 0);
    std::vector<scpi::Reply> released = engine.poll(clock.now());
    EXPECT_EQ(textsFor(a, released), Replies{"0"});
    releaseHeld(b, released);
    const Replies fromB = textsFor(b, released);
    ASSERT_EQ(fromB.size(), 3u);
    EXPECT_EQ(fromB[0], "0");
    EXPECT_EQ(fromB[1], "1;0");  // locked, passed
    EXPECT_EQ(fromB[2].rfind("ZELOVANT,", 0), 0u);

    // The switch on the panel: the click returns at once, the line follows the worker.
    pressOnMain(uir::Key::F5);
    ui.runUntilIdle(worker);
    {
        testsupport::Gate gate(worker);
        ASSERT_EQ(uir::headless::click(app.morePanel, PANELMORE_RF_ON), 0);
        EXPECT_TRUE(model::settings().rfOn);
        EXPECT_EQ(rfPin(), 0);
    }
    ui.runUntilIdle(worker);
    EXPECT_EQ(rfPin(), 1);
    EXPECT_EQ(moreValue(PANELMORE_RF_ON), 1);
    EXPECT_EQ(send(a, "OUTP?"), Replies{"1"});
}

// STAT:QUES reads the lock as PLL:LOCK? does: on the worker, holding only the message
// that asked, and answering what the PLL had when it was read.
TEST_F(InstrumentWorker, QuestionableStatusReadsTheLockOnTheWorker) {
    pll_write(defaultInstrument(), HMC1035_REG_INTEGER, 10);  // out of its range
    ASSERT_FALSE(pll().locked());
    // Asked while idle: B has no setting on its way, so only the reading can hold it.
    EXPECT_EQ(send(b, "STAT:QUES:NTR 32;NTR?"), Replies{"32"});
    pll().clearEvents();
    std::vector<scpi::Reply> released;
    {
        testsupport::Gate gate(worker);
        EXPECT_EQ(send(b, "STAT:QUES:COND?;EVEN?"), Replies{});
        EXPECT_TRUE(engine.waiting(b));
        EXPECT_EQ(send(a, "*IDN?").size(), 1u);  // not held behind it
        EXPECT_EQ(send(a, "STAT:OPER:COND?"), Replies{"0"});
        EXPECT_EQ(pll().events().size(), 0u);
    }
    releaseHeld(b, released);
    EXPECT_FALSE(pll().events().empty());
    EXPECT_EQ(textsFor(b, released), Replies{"32;32"});
    // Locked again: the condition clears and the falling edge is latched.
    send(a, "FREQ 17 GHZ");
    ui.runUntilIdle(worker);
    released = engine.handle(b, "STAT:QUES:COND?;EVEN?", clock.now());
    releaseHeld(b, released);
    EXPECT_EQ(textsFor(b, released), Replies{"0;32"});
}

// File Open: the pop-up and the file are read here and the menu returns at once; the
// settings reach the instrument on the worker, and the panels then show what they show
// when it is all done at once (the file's name, not greyed by the bring-up's replay).
TEST_F(InstrumentWorker, FileOpenHandsTheSettingsToTheWorker) {
    const std::string path = ::testing::TempDir() + "worker_open.cfg";
    {
        std::ofstream out(path);
        out << "KLYX_FS_ConfigData V1.1.0\nFREQUENCY 12.5000\nAMPLITUDE 700.0000\n"
               "SYNC_DIVISOR 100\n";
    }
    const double before = mainValue(PANELMAIN_FREQ_BIG);
    uir::setCtrlAttr(app.mainPanel, PANELMAIN_SETUP_LOADED, uir::Attr::Dimmed, 1.0);
    {
        testsupport::Gate gate(worker);
        uir::headless::answerFileSelect(1, path);
        ASSERT_EQ(uir::headless::chooseMenu(uir::panelMenuBar(app.mainPanel), MENUBAR_MENU1_OPEN),
                  0);
        EXPECT_EQ(mainValue(PANELMAIN_FREQUENCY), 12.5);
        EXPECT_EQ(mainValue(PANELMAIN_AMPLITUDE_RAW), 700.0);
        EXPECT_FALSE(frequencyDimmed());  // operable meanwhile: an entry follows the file's
        EXPECT_EQ(mainValue(PANELMAIN_FREQ_BIG), before);
        EXPECT_EQ(send(a, "*IDN?").size(), 1u);  // the clients go on meanwhile
        EXPECT_EQ(pll().events().size(), 0u);
    }
    ui.runUntilIdle(worker);
    std::remove(path.c_str());
    EXPECT_NEAR(sim::outputModel().outputGHz, 12.5, 1e-5);
    EXPECT_EQ(mainValue(PANELMAIN_FREQ_BIG), 12.5);
    EXPECT_FALSE(frequencyDimmed());
    EXPECT_EQ(model::settings().syncDivisor, 100);
    std::string loaded;
    uir::getCtrlVal(app.mainPanel, PANELMAIN_SETUP_LOADED, loaded);
    EXPECT_EQ(loaded, "worker_open.cfg");
    EXPECT_EQ(attr(app.mainPanel, PANELMAIN_SETUP_LOADED, uir::Attr::Dimmed), 0.0);
    EXPECT_EQ(app.setupModified, 0);
}

// The model holds an entry from the moment it is handed over: while the instrument is
// busy, the latest of a client's and the operator's entries is what the settings file
// saves, though the instrument still holds what it held; it follows once the worker is.
TEST_F(InstrumentWorker, TheLatestEntryIsTheSettingWhileItsJobIsOnItsWay) {
    const std::string path = ::testing::TempDir() + "worker_save.cfg";
    const double before = sim::outputModel().outputGHz;
    {
        testsupport::Gate gate(worker);
        EXPECT_EQ(send(a, "FREQ 17 GHz;:VOLT 600 mV"), Replies{});
        ASSERT_EQ(uir::headless::enter(app.mainPanel, PANELMAIN_FREQUENCY, 18.5), 0);
        ASSERT_EQ(SaveSettings(path), 1);
        EXPECT_NEAR(sim::outputModel().outputGHz, before, 1e-5);
    }
    ui.runUntilIdle(worker);
    EXPECT_NEAR(sim::outputModel().outputGHz, 18.5, 1e-5);
    std::ifstream in(path);
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    EXPECT_EQ(saved.substr(0, saved.find("SYNC_DIVISOR")),
              "KLYX_FS_ConfigData V1.1.0\nFREQUENCY 18.5000\nAMPLITUDE 600.0000\n");
}

// The Debug panel's register Write and Read go to the worker; their results are shown
// when they are done.
TEST_F(InstrumentWorker, DebugRegisterWriteAndReadShowTheirResultsWhenDone) {
    pressOnMain(uir::Key::F9);
    ui.runUntilIdle(worker);
    uir::setCtrlVal(app.debugPanel, PANELDEBUG_REG_SELECT, 0x0C);
    uir::setCtrlVal(app.debugPanel, PANELDEBUG_WRITE_DATA, "2a");
    uir::setCtrlVal(app.debugPanel, PANELDEBUG_WR_RB_DATA, "none");
    uir::setCtrlVal(app.debugPanel, PANELDEBUG_READ_DATA, "none");
    clearLogs();
    {
        testsupport::Gate gate(worker);
        ASSERT_EQ(uir::headless::click(app.debugPanel, PANELDEBUG_WRITE), 0);
        ASSERT_EQ(uir::headless::click(app.debugPanel, PANELDEBUG_READ), 0);
        EXPECT_EQ(debugText(PANELDEBUG_WR_RB_DATA), "none");
        EXPECT_EQ(debugText(PANELDEBUG_READ_DATA), "none");
        EXPECT_TRUE(pll().events().empty());
    }
    ui.runUntilIdle(worker);
    std::vector<sim::Hmc1035::Event> writes;
    for (const auto& e : pll().events())
        if (e.kind == sim::Hmc1035::Event::Kind::Write && e.reg != 0)
            writes.push_back(e);  // 0: a read
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].reg, 0x0C);
    EXPECT_EQ(writes[0].data, 0x2Au);
    EXPECT_EQ(debugText(PANELDEBUG_WR_RB_DATA), "0");
    EXPECT_EQ(debugText(PANELDEBUG_READ_DATA), "0x    2a");  // read after the write
}

// A Debug panel switch: the choice is taken at once, the line is written by the worker,
// and the expander's row shows the new word when it is done.
TEST_F(InstrumentWorker, DebugSwitchesDriveTheirLineOnTheWorker) {
    pressOnMain(uir::Key::F9);
    ui.runUntilIdle(worker);
    auto rfPin = [] { return iox(IOX_SUPPLIES).pin(Iox1::S3V3_5_EN); };
    auto rowWord = [] {
        unsigned word = 0;
        uir::getCtrlVal(app.debugPanel, PANELDEBUG_IOX1_DISP_W, word);
        return word;
    };
    ASSERT_EQ(rfPin(), 1);
    const unsigned before = rowWord();
    ASSERT_EQ(pinLevel(before, Iox1::S3V3_5_EN), 1);
    {
        testsupport::Gate gate(worker);
        ASSERT_EQ(uir::headless::click(app.debugPanel, PANELDEBUG_S3V3_5_EN), 0);
        EXPECT_FALSE(model::settings().rfOn);
        EXPECT_EQ(rfPin(), 1);
        EXPECT_EQ(rowWord(), before);
    }
    ui.runUntilIdle(worker);
    EXPECT_EQ(rfPin(), 0);
    EXPECT_EQ(rowWord(), before & ~(1u << Iox1::S3V3_5_EN));
    EXPECT_EQ(send(a, "OUTP?"), Replies{"0"});
}

// Each completion shows the expanders as its own job left them, not as a later job
// (already run on the worker's thread, which may still be writing) has made them.
TEST_F(InstrumentWorker, DebugRowsShowWhatEachJobLeftNotWhatALaterJobWrites) {
    pressOnMain(uir::Key::F9);
    ui.runUntilIdle(worker);
    auto rfShown = [] {
        unsigned word = 0;
        uir::getCtrlVal(app.debugPanel, PANELDEBUG_IOX1_DISP_W, word);
        return pinLevel(word, Iox1::S3V3_5_EN);
    };
    ASSERT_EQ(rfShown(), 1);
    {
        testsupport::Gate gate(worker);
        uir::setCtrlVal(app.mainPanel, PANELMAIN_FREQUENCY, 17.0);
        uir::deliverEvent(app.mainPanel, PANELMAIN_FREQUENCY, uir::EVENT_VAL_CHANGED);
        ASSERT_EQ(uir::headless::click(app.debugPanel, PANELDEBUG_S3V3_5_EN), 0);  // RF off
        testsupport::Gate after(worker);
        gate.open();
        after.waitReached();  // both jobs have run; none of their completions here
        EXPECT_EQ(iox(IOX_SUPPLIES).pin(Iox1::S3V3_5_EN), 0);
        while (mainValue(PANELMAIN_FREQ_BIG) != 17.0) ui.runOne();
        EXPECT_EQ(rfShown(), 1) << "the frequency's completion shows the line as it left it";
    }
    ui.runUntilIdle(worker);
    EXPECT_EQ(rfShown(), 0);
}

// The alternate output is programmed by the worker: the switch answers at once, the
// read-out follows when it is on the instrument. A frequency entry still on its way
// when it is switched on runs first and does not end it.
TEST_F(InstrumentWorker, AlternateOutputIsProgrammedOnTheWorkerAfterAPendingFrequency) {
    pressOnMain(uir::Key::F5);
    ui.runUntilIdle(worker);
    const double g = moreValue(PANELMORE_TRIG_ALT_OUT) / 1000;
    {
        testsupport::Gate gate(worker);
        uir::setCtrlVal(app.mainPanel, PANELMAIN_FREQUENCY, 17.0);
        uir::deliverEvent(app.mainPanel, PANELMAIN_FREQUENCY, uir::EVENT_VAL_CHANGED);
        ASSERT_EQ(uir::headless::click(app.morePanel, PANELMORE_ALT_OUT_ENABLE), 0);
        EXPECT_EQ(app.altOutActive, 1);
        EXPECT_TRUE(frequencyDimmed());
        EXPECT_NEAR(sim::outputModel().outputGHz, 24.0, 1e-5);  // nothing on the instrument yet
    }
    ui.runUntilIdle(worker);
    EXPECT_NEAR(sim::outputModel().pllOutputGHz, g, 1e-6);
    EXPECT_NEAR(mainValue(PANELMAIN_FREQ_BIG), g, g * 1e-7);
    EXPECT_EQ(app.altOutActive, 1);
    EXPECT_TRUE(frequencyDimmed());
}

// The start-up's connection stage hands the opening and bring-up to the worker and
// returns at once, so that the window answers meanwhile; the settings file is restored
// (and remote commands served) once the instrument is up.
TEST_F(InstrumentWorker, TheStartUpBringUpRunsOnTheWorkerAndTheRestoreFollowsIt) {
    app.usbConnected = 0;
    app.startupDone = 0;
    model::settings().frequencyGHz = 17.0;
    clearLogs();
    bool restored = false;
    {
        testsupport::Gate gate(worker);
        connectionStage([&restored] { restored = true; });
        EXPECT_FALSE(restored);
        EXPECT_EQ(app.startupDone, 0);
        EXPECT_EQ(app.usbInitPending, 1);
        EXPECT_TRUE(pll().events().empty());  // nothing on the instrument yet
    }
    ui.runUntilIdle(worker);
    EXPECT_TRUE(restored);
    EXPECT_EQ(app.usbConnected, 1);
    EXPECT_EQ(app.startupDone, 1);
    EXPECT_FALSE(pll().events().empty());
    EXPECT_NEAR(sim::outputModel().outputGHz, 17.0, 1e-5);
}

TEST_F(InstrumentWorker, AnUnplugDuringAnOperationIsSeenWhenItEnds) {
    {
        const std::lock_guard<std::mutex> instrument(defaultInstrument().lock);
        send(a, "FREQ 12 GHz");
        sim::instrument().unplug();
        // The connection watch ticks while the frequency is still with the worker.
        CBTimer(app.mainPanel, PANELMAIN_TIMER, uir::EVENT_TIMER_TICK, nullptr, 0, 0);
        EXPECT_EQ(mainValue(PANELMAIN_USB_ALIVE), 1.0);
    }
    ui.runUntilIdle(worker);
    EXPECT_EQ(mainValue(PANELMAIN_USB_ALIVE), 0.0);
    EXPECT_EQ(app.usbConnected, 0);
    EXPECT_EQ(attr(app.mainPanel, PANELMAIN_SERIAL_NUMBER, uir::Attr::TextBgColor),
              COLOUR_USB_GONE);
    // The client whose setting never reached the instrument is told; the other is not.
    engine.poll(clock.now());
    EXPECT_EQ(send(a, "SYST:ERR?;:SYST:ERR?"), Replies{"-241,\"Hardware missing\";0,\"No error\""});
    EXPECT_EQ(send(b, "SYST:ERR?"), Replies{"0,\"No error\""});
}

}  // namespace
}  // namespace paneltest
