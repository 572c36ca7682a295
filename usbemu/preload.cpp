// Start-up of the stand-in when it is preloaded into an unmodified klyxfs or
// klyxfs-cli: the simulated instrument is plugged in on an emulated FT232R, and
// with KLYXFS_USBEMU_TRACE=FILE.vcd its port's pin trace is written at exit.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/instrument.h"
#include "sim/vcd.h"
#include "usbemu/standin.h"
#include "usbemu/usb_bus.h"

namespace {

constexpr const char* kTraceVariable = "KLYXFS_USBEMU_TRACE";

std::string& traceFile() {
    static std::string path;
    return path;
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
    usbemu::bus().plug(usbemu::instrumentDevice());
    const char* path = std::getenv(kTraceVariable);
    if (!path || !*path) return;
    traceFile() = path;
    sim::instrument().port().startTrace();
    std::atexit(writeTrace);
}

}  // namespace
