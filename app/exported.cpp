// The exported functions: another program drives the instrument through the
// control core with the main panel loaded, undisplayed, as the settings store.
// They run on the caller's thread with the headless front-end: nothing pops up.
#include "include/klyxfs.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "app/exported.h"
#include "app/state/app_state.h"
#include "chips/ds4520.h"
#include "chips/mcp4561.h"
#include "chips/mcp4728.h"
#include "core/amplitude.h"
#include "core/apply_frequency.h"
#include "core/bring_up.h"
#include "core/frequency_plan.h"
#include "link/ftdi_backend.h"
#include "link/lowlevel.h"
#include "pll/pll_modes.h"
#include "sim/ds4520.h"
#include "sim/hmc1035.h"
#include "sim/instrument.h"
#include "sim/mcp4561.h"
#include "sim/mcp4728.h"
#include "sim/output_model.h"
#include "ui/main_uir.h"
#include "ui/rt/clock.h"
#include "ui/rt/resource.h"
#include "ui/rt/uir.h"

namespace {

constexpr float FREQUENCY_MIN_GHZ = 4.0f;
constexpr float FREQUENCY_MAX_GHZ = 32.0f;
constexpr float AMPLITUDE_MIN_V = 0.315f;
constexpr float AMPLITUDE_MAX_V = 0.908f;
constexpr float MV_PER_V = 1000.0f;
constexpr int AMPLITUDE_POT = 3;
constexpr const char* RESOURCE_NAME = "main.uir";

struct ExportedState {
    int simulate = 0;         // usb_simulate: the simulated instrument is the backend
    bool deviceOpen = false;  // usb_init opened the instrument and usb_close has not run
    uir::VirtualClock simClock;  // the simulated instrument needs no real waits
    std::unique_ptr<FtdiBackend> usbBackend;
};

ExportedState& exported()
{
    static ExportedState s;
    return s;
}

bool fileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool panelLoaded(int panel)
{
    uir::PanelInfo info;
    return panel != PANEL_NONE && uir::panelInfo(panel, info);
}

// v limited to lo..hi; a NaN is taken as below the range, so that no frequency plan
// or voltage conversion ever sees it.
float limited(float v, float lo, float hi)
{
    if (!(v >= lo))
        return lo;
    return v > hi ? hi : v;
}

}  // namespace

// The simulated instrument on virtual time, or the USB instrument on the real clock.
// A clock installed by whoever hosts this code (a test) is left in place.
void useExportedBackend()
{
    ExportedState& s = exported();
    if (s.simulate) {
        sim::useSimulatedInstrument();
        if (!dynamic_cast<uir::VirtualClock*>(&uir::clock()))
            uir::setClock(&s.simClock);
        return;
    }
    if (&uir::clock() == &s.simClock)
        uir::setClock(nullptr);
    if (!s.usbBackend)
        s.usbBackend = std::make_unique<FtdiBackend>();
    setFtBackend(s.usbBackend.get());
}

int openExportedInstrument()
{
    ExportedState& s = exported();
    useExportedBackend();
    // init_usb releases a handle left open by an earlier opening before it opens again.
    s.deviceOpen = init_usb() == 1;
    return s.deviceOpen ? 1 : 0;
}

bool exportedDeviceOpen() { return exported().deviceOpen; }

void resetExported()
{
    ExportedState& s = exported();
    if (&uir::clock() == &s.simClock)
        uir::setClock(nullptr);
    if (ftBackend() == s.usbBackend.get())
        setFtBackend(nullptr);
    s.simulate = 0;
    s.deviceOpen = false;
    s.simClock = uir::VirtualClock{};
    s.usbBackend.reset();
}

std::string exportedResourcePath()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&exportedResourcePath), &info) && info.dli_fname) {
        std::string dir(info.dli_fname);
        const auto slash = dir.rfind('/');
        dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
        const std::string here = dir + "/" + RESOURCE_NAME;
        if (fileExists(here))
            return here;
    }
    return uir::findResource(RESOURCE_NAME);
}

std::string simulatedInstrumentJson()
{
    using json = nlohmann::ordered_json;
    sim::Instrument& inst = sim::instrument();
    json j;
    j["connected"] = inst.backend().isOpen(sim::Instrument::kSerial);

    json pll;
    if (const sim::Hmc1035* hmc = inst.pinDevice<sim::Hmc1035>()) {
        pll["powered"] = hmc->powered();
        const sim::Hmc1035::Mode m = hmc->mode();
        pll["mode"] = m == sim::Hmc1035::Mode::Open  ? json("open")
                      : m == sim::Hmc1035::Mode::Hmc ? json("hmc")
                                                     : json(nullptr);
        json regs = json::object();
        for (int r = 0; r < sim::Hmc1035::kNumRegs; ++r) {
            char key[8];
            std::snprintf(key, sizeof key, "0x%02X", r);
            regs[key] = hmc->reg(r);
        }
        json vco = json::object();
        for (int r = 0; r < sim::Hmc1035::kNumVcoRegs; ++r)
            vco[std::to_string(r)] = hmc->vcoReg(r);
        pll["registers"] = regs;
        pll["vco"] = vco;
    }
    j["pll"] = pll;

    json expanders = json::array();
    for (int iox = 0; iox < DS4520_COUNT; ++iox) {
        const std::uint8_t address = ds4520_address(static_cast<std::uint8_t>(iox));
        if (const sim::Ds4520* d = inst.i2cDevice<sim::Ds4520>(address)) {
            const unsigned ioControl = d->reg(sim::ds4520reg::IOCTL_LO) |
                                       (d->reg(sim::ds4520reg::IOCTL_HI) & 1u) << 8;
            expanders.push_back({{"address", address}, {"io_control", ioControl},
                                 {"pins", d->pinLevels()}});
        }
    }
    j["expanders"] = expanders;

    json dacs = json::array();
    for (std::uint8_t address : {MCP4728_ADDR_BASE, static_cast<std::uint8_t>(MCP4728_ADDR_BASE + 2)}) {
        json codes = json::array();
        if (const sim::Mcp4728* d = inst.i2cDevice<sim::Mcp4728>(address))
            for (int ch = 0; ch < 4; ++ch)
                codes.push_back(d->output(ch).code);
        dacs.push_back(codes);
    }
    j["dacs"] = dacs;

    json pots = json::array();
    for (int index : {0, 1, AMPLITUDE_POT}) {
        const std::uint8_t address = mcp4561_address(index);
        if (const sim::Mcp4561* d = inst.i2cDevice<sim::Mcp4561>(address))
            pots.push_back({{"address", address}, {"wiper", d->wiper()}});
    }
    j["pots"] = pots;
    j["output_ghz"] = sim::outputModel(inst).outputGHz;
    return j.dump();
}

int attachExportedInstrument()
{
    if (!uir::isInitialised())
        uir::initUserInterface();
    // A second usb_init replaces the panel of the first one.
    if (panelLoaded(app.mainPanel))
        uir::discardPanel(app.mainPanel);
    app.mainPanel = PANEL_NONE;

    const int panel = uir::loadPanel(exportedResourcePath(), PANELMAIN);
    if (panel < 0)
        return -1;
    app.mainPanel = panel;
    return openExportedInstrument();
}

void bringUpExportedInstrument()
{
    init_open_mode();
    dac_init();
    InitializeConfig();
    std::fflush(stdout);
}

float exportedFrequency(float frequencyGHz) { return limited(frequencyGHz, FREQUENCY_MIN_GHZ, FREQUENCY_MAX_GHZ); }

float exportedAmplitude(float amplitudeVolts) { return limited(amplitudeVolts, AMPLITUDE_MIN_V, AMPLITUDE_MAX_V); }

extern "C" {

KLYXFS_API int KLYXFS_CALL usb_simulate(int on)
{
    ExportedState& s = exported();
    const int previous = s.simulate;
    s.simulate = on ? 1 : 0;
    return previous;
}

KLYXFS_API int KLYXFS_CALL usb_simulate_state(char* buffer, int size)
{
    if (!exported().simulate)
        return -1;
    const std::string text = simulatedInstrumentJson();
    if (buffer && size > 0) {
        const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<int>(text.size());
}

KLYXFS_API int KLYXFS_CALL usb_init(void)
{
    const int r = attachExportedInstrument();
    if (r < 0)
        return -1;
    bringUpExportedInstrument();
    return r;
}

KLYXFS_API int KLYXFS_CALL usb_close(void)
{
    app.usbConnected = 0;
    closeUsb();
    exported().deviceOpen = false;
    // The library runs no event loop: the request only marks the run-time as
    // quitting, and the caller's own loop, if any, is a different one.
    uir::quitUserInterface(0);
    return 1;
}

KLYXFS_API int KLYXFS_CALL set_frequency(float frequencyGHz)
{
    setFrequency(exportedFrequency(frequencyGHz));
    std::fflush(stdout);
    return 1;
}

KLYXFS_API int KLYXFS_CALL set_amplitude(float amplitudeVolts)
{
    amplitudeVolts = exportedAmplitude(amplitudeVolts);
    const float control = ControlVoltageToOutputAmplitude(MV_PER_V * amplitudeVolts, AMPLITUDE_TO_VOLTAGE);
    std::printf("Amplitude Setting: %f, val: %f\n", amplitudeVolts, control);
    std::fflush(stdout);
    pot_write(AMPLITUDE_POT, control);
    return 1;
}

KLYXFS_API int KLYXFS_CALL set_divide_ratio(int divisor)
{
    if (divisor <= 0)
        divisor = 1;
    const std::uint32_t byte = divisor >= SYNC_DIVISOR_MAX ? 0u : static_cast<std::uint32_t>(divisor) & 0xFFu;
    DS4520_IOX_wr_multibit(IOX_SYNC_DIVIDER, IOX_ALL_PINS, byte);
    return 1;
}

}  // extern "C"
