// SPDX-License-Identifier: MIT
#include "cli/session.h"

#include <cstdio>
#include <ostream>

#include "app/exported.h"
#include "cli/commands.h"
#include "include/klyxfs.h"
#include "sim/instrument.h"
#include "sim/instrument_json.h"
#include "sim/state_file.h"
#include "sim/vcd.h"
#include "ui/console_reports.h"

namespace cli {

namespace {
// Matched as a prefix (rfind at 0), so the file name is whatever follows the '=':
// "--simulate=box.json" gives stateFile "box.json".
constexpr const char* SIMULATE_FILE = "--simulate=";
}  // namespace

// Reads the line once, so options may stand anywhere; every unrecognised word goes to rest in its
// original order. --trace and --serial use up the next word, and a repeated option overwrites the
// earlier one. The first misuse returns false with options partly filled.
bool parseGlobalOptions(const std::vector<std::string>& argv, GlobalOptions& options,
                        std::vector<std::string>& rest, std::ostream& err) {
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (a == "--simulate") {
            options.simulate = true;
        } else if (a.rfind(SIMULATE_FILE, 0) == 0) {
            options.simulate = true;
            options.stateFile = a.substr(std::string(SIMULATE_FILE).size());
            if (options.stateFile.empty()) {
                err << "klyxfs-cli: --simulate= needs a file name (--simulate=FILE)\n";
                return false;
            }
        } else if (a == "--state") {
            options.state = true;
        } else if (a == "--trace") {
            // Refuses both a --trace that ends the line and one followed by an empty word.
            if (i + 1 >= argv.size() || argv[i + 1].empty()) {
                err << "klyxfs-cli: --trace needs a file name (--trace FILE.vcd)\n";
                return false;
            }
            options.traceFile = argv[++i];
        } else if (a == "--serial") {
            if (i + 1 >= argv.size() || argv[i + 1].empty()) {
                err << "klyxfs-cli: --serial needs the instrument's serial number (--serial SN)\n";
                return false;
            }
            options.serial = argv[++i];
        } else {
            rest.push_back(a);
        }
    }
    // Checked only after the whole line is read, so --simulate may come after --state or --trace;
    // when both are given without it, the message names --state.
    if (!options.simulate && (options.state || !options.traceFile.empty())) {
        err << "klyxfs-cli: " << (options.state ? "--state" : "--trace")
            << " works on the simulated instrument only: add --simulate\n";
        return false;
    }
    return true;
}

void printGlobalOptionsHelp(std::ostream& out) {
    out << "\noptions (before or after the command):\n"
           "  --simulate\n      work on the simulated instrument (on virtual time) instead of the "
           "USB one\n"
           "  --simulate=FILE\n      the same, kept in FILE between runs as an instrument that "
           "stays plugged in\n"
           "      (no FILE yet: a freshly plugged-in instrument; FILE is rewritten when the "
           "command ends)\n"
           "  --trace FILE.vcd\n      with --simulate: write the port's pin trace as a VCD file "
           "when the command ends\n"
           "  --state\n      with --simulate: print the simulated instrument's state as JSON (last "
           "line)\n"
           "  --serial SN\n      with several instruments attached, use the one with this serial "
           "number\n"
           "      (without it: the last one listed)\n";
}

// The console listener is set first, so diagnostics from the calls below are printed. Only a
// Refused file stops the session; any other load result goes on with the simulated instrument. The
// trace starts before the command runs, so it holds all of the command's pin activity.
bool beginSession(const GlobalOptions& options, std::ostream& err) {
    // The diagnostics of the link and the drivers go to the console; usb_init puts the
    // panels' listener (which prints them too) in its place.
    base::setInstrumentEvents(&consoleInstrumentEvents());
    usb_simulate(options.simulate ? 1 : 0);
    usb_choose_serial(options.serial.c_str());
    if (options.simulate) {
        useExportedBackend();
        std::string error;
        if (!options.stateFile.empty() &&
            sim::loadStateFile(sim::instrument(), options.stateFile, &error) ==
                sim::StateFileRead::Refused) {
            err << "klyxfs-cli: " << error << "\n";
            return false;
        }
        if (!options.traceFile.empty()) sim::instrument().port().startTrace();
    }
    return true;
}

int endSession(const GlobalOptions& options, int code, std::ostream& out, std::ostream& err) {
    // Empties the C stdio buffer before anything goes to out, so output the command wrote through
    // stdio comes before the trace message and the JSON.
    std::fflush(stdout);
    // A command refused for its arguments did nothing: no trace, no state.
    const bool ran = code != EXIT_USAGE;
    if (ran && !options.traceFile.empty() &&
        !sim::writeVcd(sim::instrument().port().trace(), options.traceFile)) {
        err << "klyxfs-cli: cannot write the trace to " << options.traceFile << "\n";
        code = EXIT_FAILED;
    }
    if (ran && options.state) out << simulatedInstrumentJson() << "\n";
    out.flush();
    // The instrument is closed before its state file is written, so the file keeps the instrument
    // as it stands after closing.
    if (exportedDeviceOpen()) usb_close();
    std::string error;
    // A failed save turns even a successful command into EXIT_FAILED; with a failed trace as well,
    // both messages are printed.
    if (ran && !options.stateFile.empty() &&
        !sim::saveStateFile(sim::instrument(), options.stateFile, &error)) {
        err << "klyxfs-cli: " << error << "\n";
        code = EXIT_FAILED;
    }
    return code;
}

}  // namespace cli
