// SPDX-License-Identifier: MIT
#include "bench/operations.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "app/startup.h"
#include "bench/protocol_cost.h"
#include "chips/ds4520.h"
#include "chips/mcp4561.h"
#include "chips/mcp4728.h"
#include "core/band_table.h"
#include "core/frequency_plan.h"
#include "link/i2c_comms.h"
#include "link/lowlevel.h"
#include "pll/pll_modes.h"
#include "pll/spi_comms.h"
#include "sim/instrument.h"
#include "tests/support/program_on_simulator.h"
#include "ui/frequency_display.h"
#include "ui/initialize_config.h"
#include "ui/main_uir.h"
#include "base/clock.h"
#include "ui/rt/resource.h"
#include "ui/rt/uir.h"
#include "core/default_instrument.h"
#include "ui/state/app_state.h"

namespace bench {

namespace {

// What the connection stage does once the instrument is open.
void bringUp() {
    // The connection stage's order: PLL into open mode, then the DACs, then the configuration;
    // prepare() runs it silenced, right after init_usb opens the port.
    init_open_mode(defaultInstrument());
    dac_init();
    InitializeConfig();
}

// The expander records as the bring-up left them: each frequency starts from there.
Ds4520State& afterBringUp() {
    // Default-built until prepare() first copies the instrument's expander records into it; each
    // frequency operation copies it back before running.
    static Ds4520State state;
    return state;
}

}  // namespace

base::VirtualClock& benchClock() {
    // One clock for the whole process, built on first use; prepare() installs it with
    // base::setClock.
    static base::VirtualClock clock;
    return clock;
}

// The counting device has no PLL to answer the identity check, either.
void quietly(const std::function<void()>& f) {
    // Flushed first so output already buffered still reaches the console before the descriptor is
    // swapped.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    // If either descriptor cannot be had, f still runs, with its output shown.
    if (saved < 0 || null < 0) {
        f();
    } else {
        dup2(null, STDOUT_FILENO);
        f();
        // Flushed again before restoring, so what f buffered goes to /dev/null rather than the
        // console.
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
    }
    if (null >= 0) close(null);
    if (saved >= 0) close(saved);
}

void prepare(FtBackend& backend) {
    base::setClock(&benchClock());
    uir::resetUserInterface();
    testsupport::resetProgram();
    testsupport::startShell();
    setFtBackend(&backend);
    quietly([] {
        init_usb(defaultInstrument().port);
        bringUp();
    });
    // Taken after the bring-up, so every later frequency run can start from the records it
    // produced.
    afterBringUp() = defaultInstrument().ds4520;
}

double takeWaits() {
    double sum = 0;
    // Sums and then clears the recorded waits, so each call counts only what came since the last
    // one: waits of 0.2 and 0.05 give 0.25, and a call straight after gives 0.
    for (double w : benchClock().waits()) sum += w;
    benchClock().clearWaits();
    return sum;
}

namespace {
// An operation whose needed calls follow from what the devices received.
Operation decoded(std::string name, std::function<void()> run) {
    // An empty need with fixedNeed false: observe() works the need out with protocolCalls.
    return Operation{std::move(name), std::move(run), false, CallCounts{}};
}
}  // namespace

std::vector<Operation> operations() {
    std::vector<Operation> ops;
    ops.push_back(
        {"i2c byte", [] { tx_i2c_byte(defaultInstrument().port, 0xA5); }, true, i2cSentByte()});
    // The pin flips each time, so that the write cache never skips the transaction.
    ops.push_back(decoded("DS4520 pin write", [] {
        const std::uint8_t pin = 5;
        // XOR with 1 inverts the wanted bit: a wanted byte of 0x20 has pin 5 at 1, so the level
        // written is 0.
        const auto level = static_cast<std::uint8_t>(
            ((defaultInstrument().ds4520.iox[4].wanted >> pin) & 1u) ^ 1u);
        DS4520_IO_write(defaultInstrument(), 4, pin, level);
    }));
    ops.push_back(decoded("dac_write", [] { dac_write(defaultInstrument(), 5, 1.0f); }));
    ops.push_back(decoded("pot_write", [] { pot_write(defaultInstrument(), 3, 4.0f); }));
    ops.push_back(decoded("pll_write",
                          [] { pll_write(defaultInstrument(), HMC1035_REG_FRACTION, 0x500000); }));
    ops.push_back(decoded("pll_read", [] { pll_read(defaultInstrument(), HMC1035_REG_ID); }));
    ops.push_back(decoded("init_open_mode", [] { init_open_mode(defaultInstrument()); }));
    // One frequency inside each band, and the low range below 4 GHz.
    for (int row = 0; row < BAND_ROWS; ++row) {
        // The band's midpoint, e.g. 10 and 14 GHz give 12; rows whose midpoint plans into another
        // row are skipped.
        const float f =
            0.5f * (BandTable[row][BandCol::freqLow] + BandTable[row][BandCol::freqHigh]);
        const auto plan = planFrequency(f);
        if (!plan || plan->row != row) continue;
        char name[48];
        std::snprintf(name, sizeof name, "setFrequency %.4g (band %d)", static_cast<double>(f),
                      row + 1);
        ops.push_back(decoded(name, [f] {
            // Restored on every run, since the benchmark loop repeats the same call.
            defaultInstrument().ds4520 = afterBringUp();
            setFrequency(f);
        }));
    }
    for (const float f : {2.0f, 0.3f}) {
        char name[48];
        std::snprintf(name, sizeof name, "setFrequency %.4g (low range)", static_cast<double>(f));
        ops.push_back(decoded(name, [f] {
            defaultInstrument().ds4520 = afterBringUp();
            setFrequency(f);
        }));
    }
    ops.push_back(decoded("InitializeConfig", [] { InitializeConfig(); }));
    return ops;
}

}  // namespace bench
