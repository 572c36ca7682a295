#include "bench/operations.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "app/state/app_state.h"
#include "bench/protocol_cost.h"
#include "chips/ds4520.h"
#include "chips/mcp4561.h"
#include "chips/mcp4728.h"
#include "link/i2c_comms.h"
#include "link/lowlevel.h"
#include "pll/pll_modes.h"
#include "pll/spi_comms.h"
#include "sim/instrument.h"
#include "ui/main_uir.h"
#include "ui/rt/clock.h"
#include "ui/rt/resource.h"
#include "ui/rt/uir.h"

namespace bench {

namespace {

uir::VirtualClock& benchClock() {
    static uir::VirtualClock clock;
    return clock;
}

void bringUp() {
    init_open_mode();
    for (std::uint8_t i = 0; i < DS4520_COUNT; ++i) DS4520_init(i);
    ds4520.ioxCacheEnable = 1;
}

}  // namespace

namespace {
// Runs f with the console silenced: the counting device has no PLL to answer the
// identity check, and the set-up's messages would bury the table.
template <class F>
void quietly(F f) {
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (saved < 0 || null < 0) {
        f();
    } else {
        dup2(null, STDOUT_FILENO);
        f();
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
    }
    if (null >= 0) close(null);
    if (saved >= 0) close(saved);
}
}  // namespace

void prepare(FtBackend& backend) {
    uir::setClock(&benchClock());
    uir::resetUserInterface();
    uir::initUserInterface();
    resetAppState();
    const std::string uir = uir::findResource("main.uir");
    app.mainPanel = uir::loadPanel(uir, PANELMAIN);
    app.debugPanel = uir::loadPanel(uir, PANELDEBUG);
    app.morePanel = uir::loadPanel(uir, PANELMORE);
    resetLowLevel();
    resetDs4520();
    resetSpiComms();
    sim::instrument().reset();
    setFtBackend(&backend);
    quietly([] {
        init_usb();
        bringUp();
    });
}

double takeWaits() {
    double sum = 0;
    for (double w : benchClock().waits()) sum += w;
    benchClock().clearWaits();
    return sum;
}

namespace {
// An operation whose needed calls follow from what the devices received.
Operation decoded(std::string name, std::function<void()> run) {
    return Operation{std::move(name), std::move(run), false, CallCounts{}};
}
}  // namespace

std::vector<Operation> operations() {
    std::vector<Operation> ops;
    ops.push_back({"i2c byte", [] { tx_i2c_byte(lowlevel.ftHandle, 0xA5); }, true, i2cSentByte()});
    // The pin flips each time, so that the write cache never skips the transaction.
    ops.push_back(decoded("DS4520 pin write", [] {
                       const std::uint8_t pin = 5;
                       const auto level = static_cast<std::uint8_t>(((ds4520.ioxOutReg[4] >> pin) & 1u) ^ 1u);
                       DS4520_IO_write(4, pin, level);
                   }));
    ops.push_back(decoded("dac_write", [] { dac_write(5, 1.0f); }));
    ops.push_back(decoded("pot_write", [] { pot_write(3, 4.0f); }));
    ops.push_back(decoded("pll_write", [] { pll_write(HMC1035_REG_FRACTION, 0x500000); }));
    ops.push_back(decoded("pll_read", [] { pll_read(HMC1035_REG_ID); }));
    ops.push_back(decoded("init_open_mode", [] { init_open_mode(); }));
    return ops;
}

}  // namespace bench
