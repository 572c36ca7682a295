// SPDX-License-Identifier: MIT
// Start-up of the stand-in when it is preloaded into an unmodified klyxfs or
// klyxfs-cli: the simulated instrument is plugged in on an emulated FT232R, and
// with KLYXFS_USBEMU_TRACE=FILE.vcd its port's pin trace is written at exit.
// Each transfer takes KLYXFS_USBEMU_LATENCY_US microseconds of real time (1000 when
// unset, as on a real full-speed link; 0: no time), plus its bytes' time on the pins.
// For scripts that test a running program from outside:
// - KLYXFS_USBEMU_PLUGGED=FILE: the instrument is plugged in only while FILE exists,
//   as the program finds each time it lists the USB devices;
// - KLYXFS_USBEMU_STATE=FILE: the instrument's state is written to FILE (the format of
//   klyxfs-cli --simulate=FILE) each time the program lists the devices, and at exit;
// - KLYXFS_USBEMU_NO_ACCESS=1: the instrument's device may not be opened by this user
//   (libusb_open fails with LIBUSB_ERROR_ACCESS), as without the udev rule.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/instrument.h"
#include "sim/state_file.h"
#include "sim/vcd.h"
#include "usbemu/latency_setting.h"
#include "usbemu/standin.h"
#include "usbemu/usb_bus.h"

namespace {

constexpr const char* kTraceVariable = "KLYXFS_USBEMU_TRACE";
constexpr const char* kPluggedVariable = "KLYXFS_USBEMU_PLUGGED";
constexpr const char* kStateVariable = "KLYXFS_USBEMU_STATE";
constexpr const char* kNoAccessVariable = "KLYXFS_USBEMU_NO_ACCESS";

std::string variable(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

struct Outside {
    std::string pluggedWhile;  // the file whose presence plugs the instrument in
    std::string stateFile;
    bool accessRefused = false;
};

// Made on first use (the start-up below runs before this file's static objects are)
// and never destroyed: the handlers at exit read it, and the order of those handlers
// against the destructors of statics is not the same under every run-time.
Outside& outside() {
    static Outside* o = new Outside;
    return *o;
}

usbemu::DeviceSpec outsideInstrument() {
    usbemu::DeviceSpec d = usbemu::instrumentDevice();
    d.accessRefused = outside().accessRefused;
    return d;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

void writeState() {
    std::string error;
    if (!sim::saveStateFile(sim::instrument(), outside().stateFile, &error))
        std::fprintf(stderr, "usbemu: %s\n", error.c_str());
}

void followOutside() {
    const Outside& o = outside();
    if (!o.pluggedWhile.empty()) {
        const bool plugged = usbemu::bus().find(sim::SimulatedInstrument::kSerial) != nullptr;
        if (exists(o.pluggedWhile) && !plugged)
            usbemu::bus().plug(outsideInstrument());
        else if (!exists(o.pluggedWhile) && plugged)
            usbemu::bus().unplug(sim::SimulatedInstrument::kSerial);
    }
    if (!o.stateFile.empty()) writeState();
}

// Never destroyed, as outside().
std::string& traceFile() {
    static std::string* path = new std::string;
    return *path;
}

void writeTrace() {
    if (!sim::writeVcd(sim::instrument().port().trace(), traceFile()))
        std::fprintf(stderr, "usbemu: cannot write the trace to %s\n", traceFile().c_str());
}

__attribute__((constructor)) void plugInstrument() {
    // The instrument, the bus and the stand-in's records are made first, so that they
    // outlive the handler registered after them and whatever the program frees at exit.
    sim::instrument();
    usbemu::references();
    usbemu::bus().setLatencyUs(usbemu::latencyFromEnvironment(usbemu::kPreloadedLatencyUs));
    Outside& o = outside();
    o = {variable(kPluggedVariable), variable(kStateVariable), variable(kNoAccessVariable) == "1"};
    if (o.pluggedWhile.empty() || exists(o.pluggedWhile)) usbemu::bus().plug(outsideInstrument());
    if (!o.pluggedWhile.empty() || !o.stateFile.empty()) usbemu::bus().onListing(followOutside);
    if (!o.stateFile.empty()) std::atexit(writeState);
    const char* path = std::getenv(kTraceVariable);
    if (!path || !*path) return;
    traceFile() = path;
    sim::instrument().port().startTrace();
    std::atexit(writeTrace);
}

}  // namespace
