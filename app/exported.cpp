// SPDX-License-Identifier: MIT
// The exported functions: another program drives the instrument through the
// control core, with a record of its own for the settings a frequency application
// needs. No panel is loaded and no resource file is read; they run on the caller's
// thread and nothing pops up.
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
#include "chips/mcp4561.h"
#include "chips/mcp4728.h"
#include "core/amplitude.h"
#include "core/apply_frequency.h"
#include "core/bring_up.h"
#include "core/default_instrument.h"
#include "core/default_settings.h"
#include "core/frequency_plan.h"
#include "core/sync_divisor.h"
#include "link/ftdi_backend.h"
#include "link/lowlevel.h"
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
    int simulate = 0;           // usb_simulate: the simulated instrument is the backend
    bool deviceOpen = false;    // usb_init opened the instrument and usb_close has not run
    float appliedGHz = 0.0f;    // the frequency last given to the core
    float appliedVolts = 0.0f;  // the amplitude last given to the potentiometer
    // What every frequency application loads besides the frequency: the caller's sync
    // divisor (set_divide_ratio loads the divider alone and leaves it) and the RF choice.
    int syncDivisor = DEFAULT_SYNC_DIVISOR;
    bool rfOn = true;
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
    s.appliedGHz = 0.0f;
    s.appliedVolts = 0.0f;
    s.syncDivisor = DEFAULT_SYNC_DIVISOR;
    s.rfOn = true;
    s.simClock = base::VirtualClock{};
    s.usbBackend.reset();
}

void adoptExportedSettings(int syncDivisor, bool rfOn) {
    exported().syncDivisor = syncDivisor;
    exported().rfOn = rfOn;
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
    ExportedState& s = exported();
    Instrument& inst = defaultInstrument();
    init_open_mode(inst);
    dac_init();
    // Known expander states, then the default settings in the order the operator
    // program's bring-up applies them: frequency (which loads the sync divisor),
    // then amplitude.
    ConfigureHardware(inst, s.rfOn);
    s.syncDivisor = DEFAULT_SYNC_DIVISOR;
    applyFrequency(inst, DEFAULT_FREQUENCY_GHZ, s.syncDivisor, s.rfOn);
    pot_write(inst, AMPLITUDE_POT,
              ControlVoltageToOutputAmplitude(DEFAULT_AMPLITUDE_MV, AMPLITUDE_TO_VOLTAGE));
    // The bring-up ends with the PLL's identity read back, as on every bring-up; the
    // library has nobody to show it to.
    pll_read(inst, HMC1035_REG_ID);
    std::fflush(stdout);
    s.appliedGHz = DEFAULT_FREQUENCY_GHZ;
    s.appliedVolts = DEFAULT_AMPLITUDE_MV / MV_PER_V;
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
    ExportedState& s = exported();
    const float f = limited(frequencyGHz, FREQUENCY_MIN_GHZ, FREQUENCY_MAX_GHZ);
    // The divider is loaded with the divisor held, not with what set_divide_ratio
    // put there since.
    applyFrequency(defaultInstrument(), f, s.syncDivisor, s.rfOn);
    s.appliedGHz = f;
    std::fflush(stdout);
    return 1;
}

KLYXFS_API int KLYXFS_CALL set_amplitude(float amplitudeVolts) {
    const ExportedCall lock(exportedLock());
    amplitudeVolts = limited(amplitudeVolts, AMPLITUDE_MIN_V, AMPLITUDE_MAX_V);
    const float control =
        ControlVoltageToOutputAmplitude(MV_PER_V * amplitudeVolts, AMPLITUDE_TO_VOLTAGE);
    std::printf("Amplitude Setting: %f, val: %f\n", amplitudeVolts, control);
    std::fflush(stdout);
    pot_write(defaultInstrument(), AMPLITUDE_POT, control);
    exported().appliedVolts = amplitudeVolts;
    return 1;
}

KLYXFS_API int KLYXFS_CALL set_divide_ratio(int divisor) {
    const ExportedCall lock(exportedLock());
    if (divisor <= 0) divisor = 1;
    // Anything from 256 up loads 256, which goes out as 0.
    setSyncDivisor(defaultInstrument(), std::min(divisor, SYNC_DIVISOR_MAX));
    return 1;
}

KLYXFS_API int KLYXFS_CALL get_applied(float* frequencyGHz, float* amplitudeVolts,
                                       int* divideRatio) {
    const ExportedCall lock(exportedLock());
    const ExportedState& s = exported();
    if (!s.deviceOpen) return 0;
    if (frequencyGHz) *frequencyGHz = s.appliedGHz;
    if (amplitudeVolts) *amplitudeVolts = s.appliedVolts;
    if (divideRatio)
        *divideRatio =
            syncDivisorOfByte(defaultInstrument().ds4520.iox[IOX_SYNC_DIVIDER].sent & IOX_LOW_BYTE);
    return 1;
}

}  // extern "C"
