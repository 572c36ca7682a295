// SPDX-License-Identifier: MIT
#pragma once
// The instrument model on the simulated instrument, without panels: the drivers'
// fixture with the PLL in open mode as a connection leaves it, the expanders
// configured but not yet given their start levels, and the operator's sync divisor
// at 127. Settings go through the model's intents, as every front-end hands them over.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "base/clock.h"
#include "chips/ds4520.h"
#include "core/default_instrument.h"
#include "model/settings.h"
#include "model/snapshot.h"
#include "pll/pll_modes.h"
#include "sim/ds4520.h"
#include "sim/hmc1035.h"
#include "tests/chips/chip_fixture.h"

namespace applytest {

// A virtual clock that also tells the test about each wait as it happens, so a wait
// can be placed among the bus transfers around it.
class ProbeClock final : public base::Clock {
public:
    double now() const override { return t_; }
    void wait(double seconds) override {
        if (seconds > 0) t_ += seconds;
        if (onWait) onWait(seconds);
    }
    std::function<void(double)> onWait;

private:
    double t_ = 0.0;
};

class OnModel : public chiptest::OnInstrument {
protected:
    void SetUp() override {
        model::resetSettings();
        model::resetAppliedRecord();
        chiptest::OnInstrument::SetUp();
        if (HasFatalFailure()) return;
        base::setClock(&probe);
        bringToOpenMode();
    }

    // What a connection leaves: the PLL in open mode, the expanders configured.
    void bringToOpenMode() {
        init_open_mode(defaultInstrument());
        ASSERT_EQ(pll().mode(), sim::Hmc1035::Mode::Open);
        defaultInstrument().ds4520.ioxCacheEnable = 1;
        for (std::uint8_t i = 0; i < DS4520_COUNT; ++i) DS4520_init(defaultInstrument(), i);
        model::settings().syncDivisor = 127;
        clearLogs();
    }

    // The model's frequency intent; with no worker thread it runs before returning.
    static void applyOnModel(float ghz) { model::setFrequency(ghz, {}); }

    void clearLogs() {
        clearAll();
        pll().clearEvents();
        waits.clear();
    }

    // Values the expander took into one register, in order.
    static std::vector<int> regWrites(int i, std::uint8_t reg) {
        std::vector<int> out;
        for (const auto& t : iox(i).log().transactions()) {
            const auto& b = t.written();
            if (b.size() == 2 && b[0] == reg) out.push_back(b[1]);
        }
        return out;
    }
    static std::vector<int> byteWrites(int i) { return regWrites(i, sim::ds4520reg::IOCTL_LO); }

    ProbeClock probe;
    std::vector<double> waits;
};

}  // namespace applytest
