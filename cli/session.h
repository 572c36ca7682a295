// SPDX-License-Identifier: MIT
#pragma once
// The options every klyxfs-cli command takes: --simulate, --trace FILE.vcd, --state,
// --serial SN.
#include <iosfwd>
#include <string>
#include <vector>

namespace cli {

struct GlobalOptions {
    bool simulate = false;  // the simulated instrument instead of the USB one
    std::string traceFile;  // VCD of the simulated port, written when the command ends
    bool state = false;     // the simulated instrument's state as JSON after the command
    std::string serial;     // with several instruments attached, the one to use ("" any)
    std::string stateFile;  // --simulate=FILE: the simulated instrument kept in FILE between runs
};

// Takes the global options out of argv (anywhere on the line) into `options`, leaving
// the command and its own arguments in `rest`. False, with a message, on a misuse.
bool parseGlobalOptions(const std::vector<std::string>& argv, GlobalOptions& options,
                        std::vector<std::string>& rest, std::ostream& err);

// The help lines of the global options.
void printGlobalOptionsHelp(std::ostream& out);

// Before a command: the instrument it works on (simulated: on virtual time, traced,
// restored from its file). False, with a message, when the file cannot be taken.
bool beginSession(const GlobalOptions& options, std::ostream& err);
// After a command that returned `code`: the trace and state it asked for (none after
// a usage error, when the command did nothing), then the instrument is closed and the
// simulated one kept in its file (not after a usage error either). Returns the exit
// code (a trace or state that cannot be written fails).
int endSession(const GlobalOptions& options, int code, std::ostream& out, std::ostream& err);

}  // namespace cli
