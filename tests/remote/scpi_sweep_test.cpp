// SPDX-License-Identifier: MIT
// Sweeps on virtual time: which frequency the instrument holds when, what waits
// for the end of a sweep and what does not.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "tests/remote/engine_fixture.h"

namespace {

using Strings = std::vector<std::string>;
using Hz = std::vector<double>;

// 4, 5, 6, 7 and 8 GHz, a quarter of a second each.
struct SweepFixture : EngineFixture {
    SweepFixture() {
        send("FREQ:STAR 4GHZ;STOP 8GHZ;:SWE:POIN 5;DWEL 0.25;:FREQ:MODE SWE");
        target.frequencies.clear();
    }

    // Polls every quarter of a second up to t, as a host's timer would.
    Strings runTo(double t, scpi::ClientId c) {
        Strings got;
        while (now + 0.25 <= t)
            for (const std::string& r : advanceTo(now + 0.25, c)) got.push_back(r);
        return got;
    }
};

TEST(Sweep, StepSweepHoldsEachPointForItsDwell) {
    SweepFixture f;
    f.send("INIT");
    for (int i = 0; i < 5; ++i) {
        f.advanceTo(0.25 * i);
        EXPECT_EQ(f.target.hz, 4e9 + 1e9 * i) << i;
        f.advanceTo(0.25 * i + 0.2);
        EXPECT_EQ(f.target.hz, 4e9 + 1e9 * i) << i;
    }
    f.advanceTo(1.25);
    EXPECT_EQ(f.target.frequencies, (Hz{4e9, 5e9, 6e9, 7e9, 8e9}));
    EXPECT_TRUE(std::isinf(f.engine.nextDue()));
    EXPECT_EQ(f.errors(), std::vector<int>{});
}

TEST(Sweep, LatePollMovesOnePointAndHoldsItAFullDwell) {
    SweepFixture f;
    f.send("INIT");
    f.advanceTo(3.0);
    EXPECT_EQ(f.target.frequencies, (Hz{4e9, 5e9}));
    EXPECT_EQ(f.engine.nextDue(), 3.25);
    f.advanceTo(3.24);
    EXPECT_EQ(f.target.hz, 5e9);
}

TEST(Sweep, EachPointDwellsFromWhenItIsOnTheInstrument) {
    SweepFixture f;
    f.target.settlesInBackground = true;
    f.send("INIT");
    EXPECT_EQ(f.target.frequencies, Hz{4e9});
    EXPECT_TRUE(std::isinf(f.engine.nextDue()));  // polled again when the target is done
    f.advanceTo(0.2);
    EXPECT_EQ(f.target.frequencies, Hz{4e9});
    f.target.settling = false;  // the first point reached the instrument at 0.3 s
    f.advanceTo(0.3);
    EXPECT_DOUBLE_EQ(f.engine.nextDue(), 0.55);
    f.advanceTo(0.5);
    EXPECT_EQ(f.target.frequencies, Hz{4e9});
    f.advanceTo(0.55);
    EXPECT_EQ(f.target.frequencies, (Hz{4e9, 5e9}));
}

// Settings go to the instrument in the order they arrive, whoever sent them; a query
// of its state answers what the settings before it leave there, once they are on it.
TEST(Sweep, QueriesOfTheStateAnswerInArrivalOrder) {
    EngineFixture f;
    scpi::ClientId other = f.engine.connect();
    scpi::ClientId third = f.engine.connect();
    f.target.settlesInBackground = true;
    f.send("FREQ 5GHZ");
    EXPECT_EQ(f.send("FREQ?", other), Strings{});           // waits for 5 GHz
    EXPECT_EQ(f.send("FREQ 6GHZ;FREQ?"), Strings{});        // handed over at once
    EXPECT_EQ(f.send("*IDN?", third).size(), 1u);           // no state: answered at once
    EXPECT_EQ(f.send("OUTP OFF;*OPC?", third), Strings{});  // after 6 GHz
    EXPECT_EQ(f.target.frequencies, (Hz{5e9, 6e9}));
    f.target.settling = false;
    EXPECT_EQ(f.advanceTo(0.1), Strings{"6000000000"});
    std::map<scpi::ClientId, Strings> replies;
    for (const scpi::Reply& r : f.sent) replies[r.client].push_back(r.text);
    EXPECT_EQ(replies[other], Strings{"5000000000"});
    EXPECT_EQ(replies[third].at(1), "1");
    EXPECT_EQ(f.ask("OUTP?;FREQ?", other), "0;6000000000");
}

// A sweep that ends before its last point tells the client that started it why:
// the instrument went (-241) or another client, or the operator, stopped it (-200).
TEST(Sweep, ASweepCutShortTellsTheClientThatStartedIt) {
    struct Case {
        const char* how;
        int error;
    };
    for (const Case& c : {Case{"unplug", -241}, Case{"other client", -200}, Case{"operator", -200},
                          Case{"own abort", 0}}) {
        SCOPED_TRACE(c.how);
        SweepFixture f;
        scpi::ClientId other = f.engine.connect();
        f.send("STAT:OPER:ENAB 8;:INIT");
        EXPECT_EQ(f.send("*OPC?"), Strings{});
        EXPECT_EQ(f.ask("STAT:OPER:COND?", other), "8");
        const std::string how = c.how;
        const std::size_t before = f.sent.size();
        if (how == "unplug") {
            f.target.attached = false;
            f.advanceTo(0.25);
        } else if (how == "other client") {
            f.send("ABOR", other);
        } else if (how == "operator") {
            f.engine.stopSweep();
            f.advanceTo(0.0);
        } else {
            f.engine.clear(f.client);
            f.send("ABOR");
        }
        // The *OPC? held by the sweep ends with it.
        Strings released;
        for (std::size_t i = before; i < f.sent.size(); ++i)
            if (f.sent[i].client == f.client) released.push_back(f.sent[i].text);
        EXPECT_EQ(released, how == "own abort" ? Strings{} : Strings{"1"});
        EXPECT_EQ(f.target.frequencies, Hz{4e9});  // no point after the cut
        EXPECT_EQ(f.ask("STAT:OPER:COND?", other), "0");
        EXPECT_EQ(f.errors(), c.error ? std::vector<int>{c.error} : std::vector<int>{});
        EXPECT_EQ(f.errors(other), std::vector<int>{});
    }
}

TEST(Sweep, OpcQueryWaitsWhileOtherClientsAreAnsweredAtOnce) {
    SweepFixture f;
    const scpi::ClientId other = f.engine.connect();
    EXPECT_EQ(f.send("INIT;*OPC?"), Strings{});
    EXPECT_EQ(f.send("FREQ?"), Strings{});
    EXPECT_TRUE(f.engine.waiting(f.client));
    EXPECT_FALSE(f.engine.waiting(other));

    f.runTo(0.5, other);
    EXPECT_EQ(f.ask("FREQ?;*IDN?", other), "6000000000;KLYX,KLYX_FS,FS0001,1.1.0");
    EXPECT_EQ(f.runTo(1.0, f.client), Strings{});
    EXPECT_EQ(f.runTo(1.25, f.client), (Strings{"1", "8000000000"}));
    EXPECT_FALSE(f.engine.waiting(f.client));
}

TEST(Sweep, WaitHoldsTheRestOfItsMessage) {
    SweepFixture f;
    EXPECT_EQ(f.send("INIT;*WAI;FREQ?;:FREQ 5GHZ;FREQ?"), Strings{});
    EXPECT_EQ(f.runTo(1.25, f.client), (Strings{"8000000000;5000000000"}));
    EXPECT_EQ(f.errors(), std::vector<int>{});
}

TEST(Sweep, OpcCommandFlagsTheEventWhenTheSweepEnds) {
    SweepFixture f;
    EXPECT_EQ(f.ask("INIT;*OPC;*ESR?"), "0");
    f.runTo(1.0, f.client);
    EXPECT_EQ(f.ask("*ESR?"), "0");
    f.runTo(1.25, f.client);
    EXPECT_EQ(f.ask("*ESR?"), "1");
}

TEST(Sweep, ClientLeavingMidSweepHarmsNoOne) {
    SweepFixture f;
    const scpi::ClientId other = f.engine.connect();
    f.send("INIT;*OPC?;FREQ?");
    EXPECT_EQ(f.send("*OPC?", other), Strings{});
    f.engine.disconnect(f.client);
    EXPECT_EQ(f.runTo(1.25, other), Strings{"1"});
    EXPECT_EQ(f.target.frequencies, (Hz{4e9, 5e9, 6e9, 7e9, 8e9}));
    for (const scpi::Reply& r : f.sent) EXPECT_EQ(r.client, other);
}

TEST(Sweep, HeldMessagesRunInArrivalOrderOnceReleased) {
    SweepFixture f;
    const scpi::ClientId other = f.engine.connect();
    f.send("INIT;*WAI");
    f.send("*WAI;FREQ?", other);
    f.send("FREQ 5GHZ");
    f.send("FREQ 6GHZ", other);
    f.runTo(1.25, f.client);
    EXPECT_EQ(f.target.frequencies, (Hz{4e9, 5e9, 6e9, 7e9, 8e9, 5e9, 6e9}));
    ASSERT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(f.sent[0].client, other);
    EXPECT_EQ(f.sent[0].text, "8000000000");
}

TEST(Sweep, WhatASweepRefusesAndWhatItTakes) {
    SweepFixture f;
    f.send("INIT");
    f.send("INIT;:FREQ 5GHZ");
    EXPECT_EQ(f.errors(), (std::vector<int>{-213, -221}));
    // Power, and settings for the next pass, are taken at once.
    f.send("VOLT 0.5;:FREQ:STAR 6GHZ");
    EXPECT_EQ(f.errors(), std::vector<int>{});
    EXPECT_EQ(f.target.mv, 500.0f);
    f.runTo(1.25, f.client);
    f.send("INIT");
    EXPECT_EQ(f.target.frequencies, (Hz{4e9, 5e9, 6e9, 7e9, 8e9, 6e9}));
}

TEST(Sweep, ContinuousSweepRestartsAndIsNotWaitedFor) {
    SweepFixture f;
    f.send("INIT:CONT ON");
    EXPECT_EQ(f.ask("*OPC?"), "1");
    for (int i = 1; i <= 6; ++i) f.advanceTo(0.25 * i, f.client);
    EXPECT_EQ(f.target.frequencies, (Hz{4e9, 5e9, 6e9, 7e9, 8e9, 4e9, 5e9}));

    f.send("ABOR");  // starts again from the first point
    EXPECT_EQ(f.target.hz, 4e9);
    EXPECT_EQ(f.engine.nextDue(), 1.75);

    // Switched off, the pass under way ends normally and is waited for.
    f.send("INIT:CONT OFF;*OPC?");
    for (int i = 7; i <= 10; ++i) EXPECT_EQ(f.advanceTo(0.25 * i, f.client), Strings{});
    EXPECT_EQ(f.advanceTo(2.75, f.client), Strings{"1"});
    EXPECT_EQ(f.target.hz, 8e9);
    EXPECT_TRUE(std::isinf(f.engine.nextDue()));
    EXPECT_EQ(f.errors(), std::vector<int>{});
}

TEST(Sweep, CwModeStopsASweep) {
    SweepFixture f;
    f.send("INIT:CONT ON;:FREQ:MODE CW");
    EXPECT_TRUE(std::isinf(f.engine.nextDue()));
    f.send("INIT;:FREQ 5GHZ");
    EXPECT_EQ(f.target.frequencies, (Hz{4e9, 5e9}));
    EXPECT_EQ(f.errors(), std::vector<int>{});
}

TEST(Sweep, ListSweepUsesEachPointsDwell) {
    SweepFixture f;
    f.send("LIST:FREQ 5GHZ,7GHZ,6GHZ;DWEL 0.5,0.25,0.75;:FREQ:MODE LIST;:INIT;*OPC?");
    f.advanceTo(0.25, f.client);
    EXPECT_EQ(f.target.frequencies, Hz{5e9});
    f.advanceTo(0.5, f.client);
    f.advanceTo(0.75, f.client);
    EXPECT_EQ(f.target.frequencies, (Hz{5e9, 7e9, 6e9}));
    EXPECT_EQ(f.advanceTo(1.25, f.client), Strings{});
    EXPECT_EQ(f.advanceTo(1.5, f.client), Strings{"1"});

    // One dwell serves every point.
    f.send("LIST:DWEL 0.25;:INIT");
    f.runTo(2.0, f.client);
    EXPECT_EQ(f.target.frequencies, (Hz{5e9, 7e9, 6e9, 5e9, 7e9, 6e9}));
}

TEST(Sweep, ListThatCannotRunIsRefusedAtInit) {
    SweepFixture f;
    f.send("FREQ:MODE LIST;:INIT");
    f.send("LIST:FREQ 5GHZ,7GHZ;DWEL 0.5,0.25,0.75;:INIT");
    f.send("INIT:CONT ON");
    EXPECT_EQ(f.errors(), (std::vector<int>{-221, -221, -221}));
    EXPECT_TRUE(f.target.frequencies.empty());
}

TEST(Sweep, PointsOutsideLimitsThatChangedAreNeverSent) {
    SweepFixture f;
    f.target.lim.minFrequencyHz = 0.05e9;
    f.send("FREQ:STAR 1GHZ;:INIT");
    f.target.lim.minFrequencyHz = 4e9;
    // The second point (2.75 GHz) no longer fits: the sweep ends there, and says so.
    f.advanceTo(0.25, f.client);
    EXPECT_EQ(f.target.frequencies, Hz{1e9});
    EXPECT_TRUE(std::isinf(f.engine.nextDue()));
    f.send("INIT");
    EXPECT_EQ(f.errors(), (std::vector<int>{-221, -221}));
}

TEST(Sweep, UnpluggingEndsTheSweepAtItsNextPoint) {
    SweepFixture f;
    f.send("INIT");
    f.target.attached = false;
    EXPECT_EQ(f.advanceTo(0.25), Strings{});
    EXPECT_EQ(f.target.frequencies, Hz{4e9});
    EXPECT_TRUE(std::isinf(f.engine.nextDue()));
    EXPECT_EQ(f.ask("*OPC?;:INIT;:SYST:ERR?;:SYST:ERR?"),
              "1;-241,\"Hardware missing\";-241,\"Hardware missing\"");
}

TEST(Sweep, OperationRegisterTellsSweepingToEachClientThroughItsFilters) {
    SweepFixture f;
    const scpi::ClientId rising = f.engine.connect();  // default filters: rising edges only
    f.send("STAT:OPER:ENAB 8;NTR 8;*SRE 128");
    f.send("INIT");
    EXPECT_EQ(f.ask("STAT:OPER:COND?"), "8");
    EXPECT_EQ(f.ask("*STB?"), "192");  // summary in bit 7, and so a service request
    EXPECT_EQ(f.ask("STAT:OPER?;*STB?"), "8;16");
    f.runTo(1.25, f.client);
    EXPECT_EQ(f.ask("STAT:OPER:COND?;EVEN?"), "0;8");  // the end, through NTR
    EXPECT_EQ(f.ask("STAT:OPER?;:STAT:OPER:COND?", rising), "8;0");
    // A client arriving mid-sweep takes the condition as it finds it: no event.
    f.send("INIT");
    const scpi::ClientId late = f.engine.connect();
    EXPECT_EQ(f.ask("STAT:OPER:COND?;EVEN?", late), "8;0");
}

TEST(Sweep, BusTriggerStartsAPassAsInitDoes) {
    SweepFixture f;
    f.send("*TRG");
    EXPECT_EQ(f.target.frequencies, Hz{4e9});
    f.send("*TRG");
    EXPECT_EQ(f.errors(), std::vector<int>{-213});  // already running
}

TEST(SweepSettings, CenterSpanAndStepAreCoupled) {
    EngineFixture f;
    EXPECT_EQ(f.ask("FREQ:STAR 4GHZ;STOP 8GHZ;CENT?;SPAN?;:SWE:POIN 5;STEP?"),
              "6000000000;4000000000;1000000000");
    EXPECT_EQ(f.ask("SWE:STEP 0.5GHZ;POIN?"), "9");
    EXPECT_EQ(f.ask("FREQ:CENT 10GHZ;STAR?;STOP?"), "8000000000;12000000000");
    EXPECT_EQ(f.ask("FREQ:SPAN 2GHZ;STAR?;STOP?"), "9000000000;11000000000");
    EXPECT_EQ(f.errors(), std::vector<int>{});

    // Refusals change nothing.
    EXPECT_EQ(f.ask("FREQ:CENT 31.5GHZ;SPAN 30GHZ;:SWE:STEP 3GHZ;STEP 0;:FREQ:STAR?;STOP?"),
              "9000000000;11000000000");
    EXPECT_EQ(f.errors(), (std::vector<int>{-222, -222, -222, -222}));

    // A downward sweep keeps its direction when its span changes.
    EXPECT_EQ(f.ask("FREQ:STAR 8GHZ;STOP 4GHZ;SPAN?;SPAN 2GHZ;STAR?;STOP?"),
              "-4000000000;7000000000;5000000000");
}

}  // namespace
