// SPDX-License-Identifier: MIT
// The port queue against the reference link (the bus steps call for call as the
// program first made them): for every operation of the corpus, run from power-on
// through the bring-up, both links must give the instrument the same sequence of
// (direction mask, pin levels), the same decoded I2C and PLL transactions, the same
// waits, and return the same values, on the simulator backend and through libftdi1
// on the emulated FT232R alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "chips/ds4520.h"
#include "chips/mcp4561.h"
#include "chips/mcp4728.h"
#include "core/amplitude.h"
#include "core/band_table.h"
#include "core/default_instrument.h"
#include "core/frequency_plan.h"
#include "core/readback.h"
#include "core/sync_divisor.h"
#include "link/ft_backend.h"
#include "link/ft_forwarder.h"
#include "link/lowlevel.h"
#include "pll/pll_modes.h"
#include "pll/spi_bus.h"
#include "pll/spi_comms.h"
#include "sim/hmc1035.h"
#include "sim/instrument.h"
#include "tests/support/reference_link.h"
#include "tests/usbemu/emu_fixture.h"
#include "ui/console_reports.h"
#include "ui/frequency_display.h"
#include "ui/initialize_config.h"

namespace emutest {
namespace {

using Values = std::vector<long>;

struct Operation {
    std::string name;
    std::function<Values()> run;  // after the bring-up; the values it returns
    int unplugAtEdge = 0;         // > 0: the instrument goes at the nth SCL/SDA edge
    // I2C timings the bus steps themselves miss, with either link: the acknowledge
    // clock releases SCL and SDA in one mask change, so where a device does not
    // acknowledge a byte ending in a 0 bit (the potentiometer during its EEPROM
    // write cycle, in the dumps) SDA rises with SCL.
    std::size_t ownTimingFaults = 0;
};

Values readbackValues(const InstrumentReadback& rb) {
    Values v(std::begin(rb.pll), std::end(rb.pll));
    for (const ExpanderReadback& e : rb.iox)
        v.insert(v.end(), {e.pullups, e.ioControl, e.config, e.levels});
    v.insert(v.end(), std::begin(rb.dacCodes), std::end(rb.dacCodes));
    v.insert(v.end(), std::begin(rb.potWipers), std::end(rb.potWipers));
    return v;
}

Values frequency(float ghz) {
    setFrequency(ghz);
    return {static_cast<long>(readFrequency() * 1e6f)};
}

std::vector<Operation> corpus() {
    std::vector<Operation> ops;
    ops.push_back({"bring-up", [] { return Values{}; }});
    for (int row = 0; row < BAND_ROWS; ++row) {
        const float lo = BandTable[row][BandCol::freqLow], hi = BandTable[row][BandCol::freqHigh];
        for (const float f : {lo, 0.5f * (lo + hi), hi}) {
            const auto plan = planFrequency(f);
            if (!plan || plan->row != row) continue;
            ops.push_back({"band " + std::to_string(row) + " at " + std::to_string(f),
                           [f] { return frequency(f); }});
        }
    }
    for (const float f : {0.05f, 0.3f, 2.0f, 3.9f})
        ops.push_back({"extra range " + std::to_string(f), [f] { return frequency(f); }});
    ops.push_back({"amplitude", [] {
                       Instrument& inst = defaultInstrument();
                       pot_write(inst, AMPLITUDE_POT, 0.6f);
                       return Values{mcp4561_read_word(inst, AMPLITUDE_POT, 0)};
                   }});
    ops.push_back({"sync divisor", [] {
                       setSyncDivisor(defaultInstrument(), 64);
                       return Values{};
                   }});
    ops.push_back({"debug pins", [] {
                       Instrument& inst = defaultInstrument();
                       Values v;
                       for (int on : {1, 0, 1}) {
                           v.push_back(debugClk(inst.port, on));
                           v.push_back(debugDat(inst.port, on));
                           v.push_back(debugSen(inst.port, on));
                           v.push_back(static_cast<long>(usb_input(inst.port)));
                       }
                       return v;
                   }});
    ops.push_back({"LED walk", [] {
                       Instrument& inst = defaultInstrument();
                       ledTest(inst);
                       return Values{};
                   }});
    Operation dumps{"dumps", [] {
                        Instrument& inst = defaultInstrument();
                        testing::internal::CaptureStdout();
                        printExpanderDump(inst);
                        printDacDump(inst);
                        printPotDump(inst);
                        printPllDump(inst);
                        const std::string printed = testing::internal::GetCapturedStdout();
                        return Values{static_cast<long>(std::hash<std::string>{}(printed))};
                    }};
    dumps.ownTimingFaults = 6;
    ops.push_back(dumps);
    ops.push_back({"status", [] {
                       return readbackValues(
                           readInstrument(defaultInstrument(), ReadbackScope::Everything));
                   }});
    ops.push_back({"PLL reads", [] {
                       Instrument& inst = defaultInstrument();
                       return Values{pll_read(inst, HMC1035_REG_ID), pll_read(inst, 3),
                                     pll_read(inst, 4), pll_read_HMC(inst)};
                   }});
    // Unplugged in the middle of an I2C transaction of the bring-up, and of a status read.
    ops.push_back({"unplug during bring-up", [] { return Values{}; }, 300});
    ops.push_back({"unplug during status",
                   [] {
                       return readbackValues(
                           readInstrument(defaultInstrument(), ReadbackScope::Everything));
                   },
                   3001});
    return ops;
}

// Counts the SCL and SDA edges the instrument sees; at the chosen one the
// instrument is to go before the next library call.
class EdgeWatch : public sim::PinDevice {
public:
    explicit EdgeWatch(int at) : at_(at) {}
    void pinsChanged(std::uint8_t levels) override {
        if ((levels ^ last_) & PINS_I2C) ++edges_;
        last_ = levels;
    }
    bool due() const { return at_ > 0 && edges_ >= at_; }
    int edges() const { return edges_; }

private:
    int at_;
    int edges_ = 0;
    std::uint8_t last_ = 0xFF;
};

// Passes every call on; before the first call after the watched edge, unplugs.
class UnplugAtEdge : public FtForwarder {
public:
    UnplugAtEdge(FtBackend& inner, const EdgeWatch& watch, std::function<void()> unplug)
        : FtForwarder(inner), watch_(watch), unplug_(std::move(unplug)) {}
    int calls = 0;

protected:
    bool stop(FtOp /*op*/, FT_STATUS* /*status*/) override {
        ++calls;
        if (watch_.due() && unplug_) {
            unplug_();
            unplug_ = nullptr;
        }
        return false;
    }

private:
    const EdgeWatch& watch_;
    std::function<void()> unplug_;
};

struct Outcome {
    std::vector<std::pair<int, int>> port;  // (direction mask, levels), repeats left out
    std::string i2c, pll;                   // the decoded transactions
    Values values;
    std::vector<double> waits;
    int calls = 0;  // library calls made
    bool unplugged = false;
    std::size_t leftQueued = 0;       // port bytes still waiting when the operation returned
    std::vector<std::string> timing;  // the I2C and PLL timings the chips did not get
};

std::string i2cLog() {
    std::ostringstream out;
    for (const sim::I2cTransaction& t : sim::instrument().i2c().log()) {
        out << std::hex << int(t.address) << (t.addressAck ? "+" : "-") << ':';
        for (std::size_t k = 0; k < t.data.size(); ++k)
            out << int(t.data[k]) << (t.acks[k] ? "+" : "-") << ' ';
        out << (t.stopped ? "P" : "") << '\n';
    }
    return out.str();
}

std::string pllLog() {
    std::ostringstream out;
    for (const sim::Hmc1035::Event& e : sim::instrument().pinDevice<sim::Hmc1035>()->events())
        out << static_cast<int>(e.kind) << ' ' << e.reg << ' ' << e.data << '\n';
    return out.str();
}

class LinkEquivalence : public OnEmulatedUsb {
protected:
    Outcome run(const Operation& op, bool emulated, bool reference) {
        startProgram();
        FtBackend* backend = &sim::instrument().backend();
        std::function<void()> unplug = [] {
            sim::instrument().backend().unplug(sim::SimulatedInstrument::kSerial);
        };
        if (emulated) {
            plugInstrument();
            backend = ftdi.get();
            unplug = [] { usbemu::bus().unplug(sim::SimulatedInstrument::kSerial); };
        }
        EdgeWatch watch(op.unplugAtEdge);
        UnplugAtEdge gate(*backend, watch, unplug);
        setFtBackend(&gate);
        const testsupport::ReferenceLink referenceLink(defaultInstrument().port, reference);
        sim::Port& port = sim::instrument().port();
        port.attach(&watch);
        port.startTrace();
        clock.clearWaits();

        Outcome o;
        o.values.push_back(init_usb(defaultInstrument().port));
        init_open_mode(defaultInstrument());
        dac_init();
        InitializeConfig();
        const Values v = op.run();
        o.values.insert(o.values.end(), v.begin(), v.end());
        o.leftQueued = defaultInstrument().port.queue.bytes.size();
        port.stopTrace();
        port.detach(&watch);
        closeUsb(defaultInstrument().port);
        setFtBackend(ftdi.get());

        int dir = port.trace().initialDirection, levels = port.trace().initial;
        for (const sim::TraceChange& c : port.trace().changes) {
            if (c.direction == dir && c.levels == levels) continue;
            dir = c.direction;
            levels = c.levels;
            o.port.emplace_back(dir, levels);
        }
        o.i2c = i2cLog();
        for (const sim::I2cTimingViolation& v : sim::instrument().i2c().timingViolations())
            o.timing.push_back(v.what);
        for (const char* miss : sim::instrument().pinDevice<sim::Hmc1035>()->timingMisses())
            o.timing.push_back(miss);
        o.pll = pllLog();
        o.waits = clock.waits();
        o.calls = gate.calls;
        o.unplugged = watch.due();
        return o;
    }
};

TEST_F(LinkEquivalence, QueueGivesThePinsWhatTheReferenceGivesThem) {
    for (const Operation& op : corpus()) {
        for (const bool emulated : {false, true}) {
            SCOPED_TRACE(op.name + (emulated ? " on the emulated FT232R" : " on the simulator"));
            const Outcome ref = run(op, emulated, true);
            const Outcome queued = run(op, emulated, false);
            ASSERT_FALSE(ref.port.empty());
            EXPECT_EQ(queued.port.size(), ref.port.size());
            EXPECT_TRUE(queued.port == ref.port);
            EXPECT_EQ(queued.i2c, ref.i2c);
            EXPECT_EQ(queued.pll, ref.pll);
            EXPECT_EQ(queued.values, ref.values);
            EXPECT_EQ(queued.waits, ref.waits);
            // Every bus step ends with its bytes on the wire: nothing waits past an operation.
            EXPECT_EQ(queued.leftQueued, 0u);
            // Bytes now follow each other at the bit-bang rate and edges one transfer
            // apart: the chips still get every set-up, hold and bus-free time.
            EXPECT_EQ(queued.timing, ref.timing);
            EXPECT_EQ(queued.timing.size(), op.ownTimingFaults);
            EXPECT_EQ(queued.unplugged, op.unplugAtEdge > 0);
            EXPECT_EQ(ref.unplugged, op.unplugAtEdge > 0);
            // The queue is what ran: far fewer library calls for the same pins.
            if (op.unplugAtEdge == 0) {
                EXPECT_LT(queued.calls, ref.calls / 2);
            }
        }
    }
}

}  // namespace
}  // namespace emutest
