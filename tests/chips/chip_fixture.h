// SPDX-License-Identifier: MIT
#pragma once
// The drivers on the simulated instrument, opened as the program opens it, with every
// library call and instrument event recorded and a virtual clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.h"
#include "chips/ds4520.h"
#include "link/ft_backend.h"
#include "link/lowlevel.h"
#include "link/recorder.h"
#include "sim/ds4520.h"
#include "sim/instrument.h"
#include "sim/mcp4561.h"
#include "sim/mcp4728.h"
#include "tests/link/recorded_events.h"
#include "tests/support/sim_parts.h"
#include "ui/console_reports.h"
#include "core/default_instrument.h"

namespace chiptest {

class OnInstrument : public ::testing::Test, public testsupport::SimParts {
protected:
    void SetUp() override {
        base::setClock(&clock);
        events = RecordedEvents{};
        base::setInstrumentEvents(&events);
        sim::instrument().reset();
        setFtBackend(&recorder);
        useFreshDefaultInstrument();
        ASSERT_EQ(init_usb(defaultInstrument().port), 1);
        clearAll();
    }
    void TearDown() override {
        setFtBackend(nullptr);
        base::setInstrumentEvents(nullptr);
        base::setClock(nullptr);
    }

    void clearAll() {
        recorder.clear();
        clock.clearWaits();
        events = RecordedEvents{};
        sim::instrument().i2c().clearLog();
        for (int i = 0; i < 5; ++i) iox(i).clearLog();
        for (int c = 0; c < 2; ++c) dac(c).clearLog();
        for (int p : {0, 1, 3}) pot(p).clearLog();
    }

    // The bytes written in each transaction a chip took part in.
    static std::vector<std::vector<uint8_t>> writes(const sim::LoggedChip& chip) {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& t : chip.log().transactions()) out.push_back(t.written());
        return out;
    }

    base::VirtualClock clock;
    RecordedEvents events;
    FtRecorder recorder{sim::instrument().backend()};
};

using Bytes = std::vector<std::vector<uint8_t>>;

}  // namespace chiptest
