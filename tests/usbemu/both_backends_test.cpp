// SPDX-License-Identifier: MIT
// One table, two backends: the bring-up and then a frequency in each band must
// give the simulated instrument the same edges and leave it in the same decoded
// state whether the program reaches it through the simulator backend or through
// libftdi1 and the emulated FT232R.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/frequency_display.h"
#include "core/band_table.h"
#include "core/frequency_plan.h"
#include "link/ft_backend.h"
#include "link/lowlevel.h"
#include "sim/instrument_json.h"
#include "sim/output_model.h"
#include "tests/usbemu/emu_fixture.h"
#include "core/default_instrument.h"

namespace emutest {
namespace {

constexpr double kGHzTolerance = 1e-4;
constexpr float kLowRange[] = {2.0f, 0.3f};

struct Outcome {
    nlohmann::json state;             // what the chips hold, decoded
    std::vector<std::uint8_t> edges;  // every pin change the instrument saw, in order
};

// One frequency inside each band of the table, and two in the low range.
std::vector<float> oneFrequencyPerBand() {
    std::vector<float> out;
    for (int row = 0; row < BAND_ROWS; ++row) {
        const float f =
            0.5f * (BandTable[row][BandCol::freqLow] + BandTable[row][BandCol::freqHigh]);
        const auto plan = planFrequency(f);
        if (plan && plan->row == row) out.push_back(f);
    }
    out.insert(out.end(), std::begin(kLowRange), std::end(kLowRange));
    return out;
}

class BothBackends : public OnEmulatedUsb {
protected:
    // From power-on through the connection's bring-up to the frequency.
    Outcome run(bool emulated, float ghz) {
        startProgram();
        if (emulated) {
            plugInstrument();
            setFtBackend(ftdi.get());
        } else {
            setFtBackend(&sim::instrument().backend());
        }
        sim::Port& port = sim::instrument().port();
        port.startTrace();
        openAndBringUp();
        setFrequency(ghz);
        port.stopTrace();
        closeUsb(defaultInstrument().port);

        Outcome o;
        o.state = nlohmann::json::parse(simulatedInstrumentJson());
        o.state.erase("connected");  // the simulator backend's own bookkeeping
        for (const sim::TraceChange& c : port.trace().changes) o.edges.push_back(c.levels);
        return o;
    }
};

TEST_F(BothBackends, SameEdgesAndStateForEveryBand) {
    const std::vector<float> frequencies = oneFrequencyPerBand();
    ASSERT_GE(frequencies.size(), static_cast<std::size_t>(BAND_ROWS));
    for (const float f : frequencies) {
        SCOPED_TRACE(f);
        const Outcome simulated = run(false, f);
        const Outcome emulated = run(true, f);
        EXPECT_NEAR(emulated.state["output_ghz"].get<double>(), f, kGHzTolerance);
        EXPECT_EQ(emulated.state, simulated.state);
        EXPECT_EQ(emulated.edges.size(), simulated.edges.size());
        EXPECT_TRUE(emulated.edges == simulated.edges);
    }
}

}  // namespace
}  // namespace emutest
