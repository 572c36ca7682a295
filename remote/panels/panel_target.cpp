// SPDX-License-Identifier: MIT
#include "remote/panels/panel_target.h"

#include <memory>
#include <string>
#include <utility>

#include "link/lowlevel.h"
#include "pll/spi_comms.h"
#include "model/settings.h"
#include "ui/frequency_display.h"
#include "ui/main_panel.h"
#include "ui/main_uir.h"
#include "ui/more_panel.h"
#include "ui/navigation.h"
#include "ui/remote_sweep.h"
#include "ui/rt/uir.h"
#include "model/worker.h"
#include "core/default_instrument.h"
#include "ui/state/app_state.h"

namespace remote {

namespace {

constexpr double HZ_PER_GHZ = 1e9;
constexpr double HZ_PER_MHZ = 1e6;  // TRIG_ALT_OUT is in MHz

double value(int panel, int ctrl) {
    double v = 0.0;
    uir::getCtrlVal(panel, ctrl, v);
    return v;
}

double attr(int panel, int ctrl, uir::Attr a) {
    double v = 0.0;
    uir::getCtrlAttr(panel, ctrl, a, v);
    return v;
}

// A client's setting goes to the instrument model as the operator's entry does, and
// the panels show it; the keyboard stays where the operator at the panels has it.
template <typename F>
bool asClient(F enter) {
    const uir::KeepActiveControls keep;
    return enter();
}

// "V 1.1.0" on the main panel: the version is its last word.
std::string programVersion() {
    const std::string text = kVersionText;
    return text.substr(text.rfind(' ') + 1);
}

}  // namespace

scpi::Limits PanelTarget::limits() {
    const int m = app.mainPanel;
    scpi::Limits l;
    l.minFrequencyHz = model::lowestFrequencyGHz() * HZ_PER_GHZ;  // as Extra Range stands
    l.maxFrequencyHz = attr(m, PANELMAIN_FREQUENCY, uir::Attr::MaxValue) * HZ_PER_GHZ;
    l.minAmplitudeMv = static_cast<float>(attr(m, PANELMAIN_AMPLITUDE_RAW, uir::Attr::MinValue));
    l.maxAmplitudeMv = static_cast<float>(attr(m, PANELMAIN_AMPLITUDE_RAW, uir::Attr::MaxValue));
    l.minSyncDivisor = static_cast<int>(attr(m, PANELMAIN_SYNC_DIVISOR, uir::Attr::MinValue));
    l.maxSyncDivisor = static_cast<int>(attr(m, PANELMAIN_SYNC_DIVISOR, uir::Attr::MaxValue));
    return l;
}

scpi::Identity PanelTarget::identity() {
    std::string serial;
    uir::getCtrlVal(app.mainPanel, PANELMAIN_SERIAL_NUMBER, serial);
    return {MAKER, KLYX_DESCRIPTION, serial, programVersion()};
}

bool PanelTarget::selfTest() { return readNow(&PanelTarget::startSelfTest); }

void PanelTarget::startSelfTest(Reading result) {
    readOnWorker([] { return pll_read(defaultInstrument(), HMC1035_REG_ID) == HMC1035_CHIP_ID; },
                 std::move(result));
}

bool PanelTarget::present() { return app.usbConnected != 0; }

bool PanelTarget::busy() { return model::worker().busy(); }

std::uint64_t PanelTarget::failedTransfers() {
    return defaultInstrument().port.failedTransfers.value.load();
}

std::uint64_t PanelTarget::markState() {
    const std::uint64_t mark = model::worker().lastHandedOver();
    model::worker().keepState(mark);
    return mark;
}

bool PanelTarget::stateReady(std::uint64_t mark) { return model::worker().lastFinished() >= mark; }

void PanelTarget::beginView(std::uint64_t mark) { view_ = model::worker().stateAfter(mark); }

void PanelTarget::endView(std::uint64_t mark) {
    view_.reset();
    model::worker().releaseState(mark);
}

bool PanelTarget::setFrequency(double hz) {
    return asClient([hz] { return clientFrequency(hz / HZ_PER_GHZ); });
}

// Viewed: the frequency the instrument holds, as the core applied it; otherwise the
// operator's setting.
double PanelTarget::frequency() {
    if (view_ && view_->applied.frequencyGHz)
        return model::frequencyHz(*view_->applied.frequencyGHz);
    return model::settings().frequencyGHz * HZ_PER_GHZ;
}

bool PanelTarget::setAmplitude(float mv) {
    return asClient([mv] { return clientAmplitude(mv); });
}

float PanelTarget::amplitude() {
    if (view_ && view_->applied.amplitudeMv) return *view_->applied.amplitudeMv;
    return model::settings().amplitudeMv;
}

// The RF choice is made as the switch makes it, without opening the More Features
// panel: a script takes no window or keyboard from the operator. Refused where the
// band keeps the RF line low; the line is driven by the instrument worker.
bool PanelTarget::setOutput(bool on) { return setRfOutput(on); }

// What the RF line has, which the switch and FREQ_BIG show.
bool PanelTarget::output() { return view_ ? view_->rfLine() : rfLineHigh(); }

bool PanelTarget::setSyncDivisor(int n) {
    return asClient([n] { return clientSyncDivisor(n); });
}

int PanelTarget::syncDivisor() {
    if (view_ && view_->syncDivisor()) return *view_->syncDivisor();
    int n = 0;
    uir::getCtrlVal(app.mainPanel, PANELMAIN_SYNC_DIVISOR, n);
    return n;
}

// The output over the net divisor; in alternate-output mode the sync output
// carries the alternate frequency itself.
double PanelTarget::syncFrequency() {
    if (view_ && view_->applied.frequencyGHz && view_->syncDivisor()) {
        if (view_->applied.altOutMHz) return *view_->applied.altOutMHz * HZ_PER_MHZ;
        return frequency() /
               (static_cast<double>(view_->applied.prescalar) * *view_->syncDivisor());
    }
    if (app.altOutActive) return model::settings().altOut.mhz * HZ_PER_MHZ;
    const double netDivisor = value(app.mainPanel, PANELMAIN_PRESCALAR) * syncDivisor();
    return frequency() / netDivisor;
}

// Without the instrument a read gives all ones, which is no lock.
bool PanelTarget::locked() { return readNow(&PanelTarget::startLockRead); }

void PanelTarget::startLockRead(Reading result) {
    readOnWorker(
        [] { return hmc1035_locked(pll_read(defaultInstrument(), HMC1035_REG_LOCK_DETECT)); },
        std::move(result));
}

// False without the instrument, as the connection watch last found it.
void PanelTarget::readOnWorker(bool (*read)(), Reading result) {
    auto value = std::make_shared<bool>(false);
    const bool connected = app.usbConnected != 0;
    model::worker().run([value, connected, read] { *value = connected && read(); },
                        [value, result = std::move(result)] { result(*value); });
}

// Waits for the worker and reads on this thread: the job and its completion run at once.
bool PanelTarget::readNow(void (PanelTarget::*start)(Reading)) {
    bool value = false;
    model::worker().runHere([&] { (this->*start)([&value](bool v) { value = v; }); });
    return value;
}

void PanelTarget::holdPower(double dbm) { model::holdPower(dbm); }

model::SweepSettings& PanelTarget::sweepSettings() { return model::settings().sweep; }

bool PanelTarget::powerUnreachable() {
    const model::HeldPower& held = model::settings().held;
    return held.active && held.unreachable;
}

}  // namespace remote
