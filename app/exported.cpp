// SPDX-License-Identifier: MIT
// The exported functions: another program drives the instrument through the
// control core with the main panel loaded, undisplayed, as the settings store.
// They run on the caller's thread with the headless front-end: nothing pops up.
#include "include/klyxfs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "app/exported.h"
#include "chips/ds4520.h"
#include "chips/mcp4561.h"
#include "chips/mcp4728.h"
#include "core/amplitude.h"
#include "core/frequency_plan.h"
#include "core/sync_divisor.h"
#include "link/ftdi_backend.h"
#include "link/lowlevel.h"
#include "pll/pll_modes.h"
#include "sim/instrument.h"
#include "sim/instrument_json.h"
#include "ui/frequency_display.h"
#include "ui/initialize_config.h"
#include "ui/instrument_display.h"
#include "ui/main_uir.h"
#include "ui/rt/clock.h"
#include "ui/rt/resource.h"
#include "ui/rt/uir.h"
#include "core/default_instrument.h"
#include "ui/state/app_state.h"

namespace {

constexpr float MV_PER_V = 1000.0f;
constexpr const char* RESOURCE_NAME = "main.uir";

struct ExportedState {
    int simulate = 0;            // usb_simulate: the simulated instrument is the backend
    bool deviceOpen = false;     // usb_init opened the instrument and usb_close has not run
    float appliedGHz = 0.0f;     // the frequency last given to the core
    float appliedVolts = 0.0f;   // the amplitude last given to the potentiometer
    uir::VirtualClock simClock;  // the simulated instrument needs no real waits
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

// The sync divider's count from the byte it was last sent (0 counts 256).
int divisorOfByte(std::uint32_t byte) {
    return byte == 0 ? SYNC_DIVISOR_MAX : static_cast<int>(byte);
}

bool panelLoaded(int panel) {
    uir::PanelInfo info;
    return panel != PANEL_NONE && uir::panelInfo(panel, info);
}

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
        if (!dynamic_cast<uir::VirtualClock*>(&uir::clock())) uir::setClock(&s.simClock);
        return;
    }
    if (&uir::clock() == &s.simClock) uir::setClock(nullptr);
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
    if (&uir::clock() == &s.simClock) uir::setClock(nullptr);
    if (ftBackend() == s.usbBackend.get()) setFtBackend(nullptr);
    s.simulate = 0;
    s.deviceOpen = false;
    s.appliedGHz = 0.0f;
    s.appliedVolts = 0.0f;
    s.simClock = uir::VirtualClock{};
    s.usbBackend.reset();
}

std::string exportedResourcePath() {
    // The run-time's lookup starts beside the module its code is in: this library.
    return uir::findResource(RESOURCE_NAME);
}

int attachExportedInstrument() {
    if (!uir::isInitialised()) uir::initUserInterface();
    // A second usb_init replaces the panel of the first one.
    if (panelLoaded(app.mainPanel)) uir::discardPanel(app.mainPanel);
    app.mainPanel = PANEL_NONE;

    const int panel = uir::loadPanel(exportedResourcePath(), PANELMAIN);
    if (panel < 0) return -1;
    app.mainPanel = panel;
    base::setInstrumentEvents(&panelInstrumentEvents());
    return openExportedInstrument();
}

void bringUpExportedInstrument() {
    init_open_mode(defaultInstrument());
    dac_init();
    InitializeConfig();
    std::fflush(stdout);
    // The bring-up applied the main panel's settings.
    double ghz = 0.0;
    float mv = 0.0f;
    uir::getCtrlVal(app.mainPanel, PANELMAIN_FREQUENCY, ghz);
    uir::getCtrlVal(app.mainPanel, PANELMAIN_AMPLITUDE_RAW, mv);
    exported().appliedGHz = static_cast<float>(ghz);
    exported().appliedVolts = mv / MV_PER_V;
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
    chooseInstrumentSerial(
        defaultInstrument().port,
        serial ? std::string(serial, strnlen(serial, FT_SERIAL_SIZE + 1)) : std::string());
    return 1;
}

KLYXFS_API int KLYXFS_CALL usb_init(void) {
    const ExportedCall lock(exportedLock());
    const int r = attachExportedInstrument();
    if (r < 0) return -1;
    bringUpExportedInstrument();
    return r;
}

KLYXFS_API int KLYXFS_CALL usb_close(void) {
    const ExportedCall lock(exportedLock());
    app.usbConnected = 0;
    closeUsb(defaultInstrument().port);
    exported().deviceOpen = false;
    // The library runs no event loop: the request only marks the run-time as
    // quitting, and the caller's own loop, if any, is a different one.
    uir::quitUserInterface(0);
    return 1;
}

KLYXFS_API int KLYXFS_CALL set_frequency(float frequencyGHz) {
    const ExportedCall lock(exportedLock());
    const float f = limited(frequencyGHz, FREQUENCY_MIN_GHZ, FREQUENCY_MAX_GHZ);
    setFrequency(f);
    exported().appliedGHz = f;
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
            divisorOfByte(defaultInstrument().ds4520.ioxContents[IOX_SYNC_DIVIDER] & IOX_LOW_BYTE);
    return 1;
}

}  // extern "C"
