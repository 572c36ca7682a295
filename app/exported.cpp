// SPDX-License-Identifier: MIT
// The exported functions: another program drives the instrument as a client of the
// instrument model, whose settings and applied record they set and read like every
// other front-end. No panel is loaded and no resource file is read; the library runs
// no worker thread, so each job runs at once on the caller's thread, and nothing pops up.
#include "include/klyxfs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "app/exported.h"
#include "base/clock.h"
#include "chips/ds4520.h"
#include "chips/mcp4728.h"
#include "core/amplitude.h"
#include "core/bring_up.h"
#include "core/default_instrument.h"
#include "core/default_settings.h"
#include "core/frequency_plan.h"
#include "core/sync_divisor.h"
#include "link/ftdi_backend.h"
#include "link/lowlevel.h"
#include "model/settings.h"
#include "model/snapshot.h"
#include "model/worker.h"
#include "pll/pll_modes.h"
#include "pll/spi_comms.h"
#include "sim/instrument.h"
#include "sim/instrument_json.h"
#include "ui/console_reports.h"
#include "ui/rt/uir.h"

namespace {

constexpr float MV_PER_V = 1000.0f;
constexpr const char* RESOURCE_NAME = "main.uir";

struct ExportedState {
    int simulate = 0;         // usb_simulate: the simulated instrument is the backend
    bool deviceOpen = false;  // usb_init opened the instrument and usb_close has not run
    // The amplitude as the caller gave it, which get_applied gives back unchanged: the
    // model keeps millivolts, and volts to millivolts and back is not exact in single
    // precision.
    float appliedVolts = 0.0f;
    base::VirtualClock simClock;  // the simulated instrument needs no real waits
    std::unique_ptr<FtdiBackend> usbBackend;
};

ExportedState& exported() {
    static ExportedState s;
    return s;
}

// The library drives the default instrument: every exported function holds its
// lock, so calls made from several threads run one after another.
std::mutex& exportedLock() { return defaultInstrument().lock; }
using ExportedCall = std::lock_guard<std::mutex>;

// v limited to lo..hi; a NaN is taken as below the range, so that no frequency plan
// or voltage conversion ever sees it.
float limited(float v, float lo, float hi) {
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}

}  // namespace

// The simulated instrument on virtual time, or the USB instrument on the real clock.
// A clock installed by whoever hosts this code (a test) is left in place.
void useExportedBackend() {
    ExportedState& s = exported();
    if (s.simulate) {
        sim::useSimulatedInstrument();
        if (!dynamic_cast<base::VirtualClock*>(&base::clock())) base::setClock(&s.simClock);
        return;
    }
    if (&base::clock() == &s.simClock) base::setClock(nullptr);
    if (!s.usbBackend) s.usbBackend = std::make_unique<FtdiBackend>();
    setFtBackend(s.usbBackend.get());
}

int openExportedInstrument() {
    ExportedState& s = exported();
    useExportedBackend();
    // init_usb releases a handle left open by an earlier opening before it opens again.
    s.deviceOpen = init_usb(defaultInstrument().port) == 1;
    return s.deviceOpen ? 1 : 0;
}

bool exportedDeviceOpen() { return exported().deviceOpen; }

void resetExported() {
    ExportedState& s = exported();
    if (&base::clock() == &s.simClock) base::setClock(nullptr);
    if (ftBackend() == s.usbBackend.get()) setFtBackend(nullptr);
    s.simulate = 0;
    s.deviceOpen = false;
    s.appliedVolts = 0.0f;
    model::resetSettings();
    model::resetAppliedRecord();
    s.simClock = base::VirtualClock{};
    s.usbBackend.reset();
}

void adoptExportedSettings(int syncDivisor, bool rfOn) {
    model::settings().syncDivisor = syncDivisor;
    model::settings().rfOn = rfOn;
}

std::string exportedResourcePath() {
    // The run-time's lookup starts beside the module its code is in.
    return uir::findResource(RESOURCE_NAME);
}

int attachExportedInstrument() {
    // The drivers' diagnostics go to the caller's console; there is nothing else to show them.
    base::setInstrumentEvents(&consoleInstrumentEvents());
    return openExportedInstrument();
}

void bringUpExportedInstrument() {
    Instrument& inst = defaultInstrument();
    model::OperatorSettings& own = model::settings();
    model::worker().run([&inst, rfOn = own.rfOn] {
        init_open_mode(inst);
        dac_init();
        // Known expander states before the default settings are applied.
        ConfigureHardware(inst, rfOn);
    });
    // The default settings in the order the operator program's bring-up applies them:
    // frequency (which loads the sync divisor), then amplitude.
    own.syncDivisor = DEFAULT_SYNC_DIVISOR;
    model::setFrequency(DEFAULT_FREQUENCY_GHZ, {});
    model::setAmplitude(DEFAULT_AMPLITUDE_MV);
    // The bring-up ends with the PLL's identity read back, as on every bring-up; the
    // library has nobody to show it to.
    model::worker().run([&inst] { pll_read(inst, HMC1035_REG_ID); });
    std::fflush(stdout);
    exported().appliedVolts = DEFAULT_AMPLITUDE_MV / MV_PER_V;
}

extern "C" {

KLYXFS_API int KLYXFS_CALL usb_simulate(int on) {
    const ExportedCall lock(exportedLock());
    ExportedState& s = exported();
    const int previous = s.simulate;
    s.simulate = on ? 1 : 0;
    return previous;
}

KLYXFS_API int KLYXFS_CALL usb_simulate_state(char* buffer, int size) {
    const ExportedCall lock(exportedLock());
    if (!exported().simulate) return -1;
    const std::string text = simulatedInstrumentJson();
    if (buffer && size > 0) {
        const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<int>(text.size());
}

KLYXFS_API int KLYXFS_CALL usb_choose_serial(const char* serial) {
    const ExportedCall lock(exportedLock());
    usb_choose_serial(
        defaultInstrument().port,
        serial ? std::string(serial, strnlen(serial, FT_SERIAL_SIZE + 1)) : std::string());
    return 1;
}

KLYXFS_API int KLYXFS_CALL usb_init(void) {
    const ExportedCall lock(exportedLock());
    // The library's own records are all it needs; only running out of memory stops it.
    try {
        const int r = attachExportedInstrument();
        bringUpExportedInstrument();
        return r;
    } catch (const std::bad_alloc&) {
        return USB_INIT_NOT_SET_UP;
    }
}

KLYXFS_API int KLYXFS_CALL usb_close(void) {
    const ExportedCall lock(exportedLock());
    // The library runs no event loop, so there is none to end.
    closeUsb(defaultInstrument().port);
    exported().deviceOpen = false;
    return 1;
}

KLYXFS_API int KLYXFS_CALL set_frequency(float frequencyGHz) {
    const ExportedCall lock(exportedLock());
    // The divider is loaded with the divisor held, not with what set_divide_ratio
    // put there since.
    model::setFrequency(limited(frequencyGHz, FREQUENCY_MIN_GHZ, FREQUENCY_MAX_GHZ), {});
    std::fflush(stdout);
    return 1;
}

KLYXFS_API int KLYXFS_CALL set_amplitude(float amplitudeVolts) {
    const ExportedCall lock(exportedLock());
    amplitudeVolts = limited(amplitudeVolts, AMPLITUDE_MIN_V, AMPLITUDE_MAX_V);
    const float mv = MV_PER_V * amplitudeVolts;
    std::printf("Amplitude Setting: %f, val: %f\n", amplitudeVolts,
                ControlVoltageToOutputAmplitude(mv, AMPLITUDE_TO_VOLTAGE));
    std::fflush(stdout);
    model::setAmplitude(mv);
    exported().appliedVolts = amplitudeVolts;
    return 1;
}

KLYXFS_API int KLYXFS_CALL set_divide_ratio(int divisor) {
    const ExportedCall lock(exportedLock());
    if (divisor <= 0) divisor = 1;
    // The divider alone: the divisor that frequencies load stays as it is. Anything
    // from 256 up loads 256, which goes out as 0.
    const int loaded = std::min(divisor, SYNC_DIVISOR_MAX);
    model::worker().run([loaded] { setSyncDivisor(defaultInstrument(), loaded); });
    return 1;
}

KLYXFS_API int KLYXFS_CALL get_applied(float* frequencyGHz, float* amplitudeVolts,
                                       int* divideRatio) {
    const ExportedCall lock(exportedLock());
    if (!exported().deviceOpen) return 0;
    const model::SnapshotPtr state = model::worker().shownState();
    // The frequency as the caller gave it, which the model holds at the precision given.
    if (frequencyGHz) *frequencyGHz = static_cast<float>(model::settings().frequencyGHz);
    if (amplitudeVolts) *amplitudeVolts = exported().appliedVolts;
    if (divideRatio)
        *divideRatio = syncDivisorOfByte(state->expanders[IOX_SYNC_DIVIDER].sent & IOX_LOW_BYTE);
    return 1;
}

}  // extern "C"
