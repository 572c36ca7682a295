// SPDX-License-Identifier: MIT
#pragma once
// The simulated instrument behind a call recorder, on a virtual clock, with the
// instrument events recorded; the link state and the instrument start afresh for
// each test.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/clock.h"
#include "link/lowlevel.h"
#include "link/recorder.h"
#include "sim/instrument.h"
#include "tests/link/recorded_events.h"
#include "link/port.h"

class LinkFixture : public ::testing::Test {
protected:
    void SetUp() override {
        base::setClock(&clock);
        events = RecordedEvents{};
        base::setInstrumentEvents(&events);
        inst.reset();
        port = Port{};
        recorder = std::make_unique<FtRecorder>(inst.backend());
        setFtBackend(recorder.get());
    }
    void TearDown() override {
        setFtBackend(nullptr);
        base::setInstrumentEvents(nullptr);
        base::setClock(nullptr);
    }
    // The serial number init_usb reported last; "" when it reported none.
    std::string serialReported() const { return events.lastSerial(); }
    std::size_t waitsOf(double seconds) const {
        std::size_t n = 0;
        for (double w : clock.waits()) n += (w == seconds);
        return n;
    }

    base::VirtualClock clock;
    RecordedEvents events;
    sim::SimulatedInstrument& inst = sim::instrument();
    Port port;  // the program's side of the port
    std::unique_ptr<FtRecorder> recorder;
};
