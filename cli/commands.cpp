// SPDX-License-Identifier: MIT
#include "cli/commands.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <sstream>

#include "cli/session.h"

namespace cli {

// The table is built on the first call from the COMMAND entries in commands.def, in their order.
// #name gives the text the command line is matched against, and cmd_##name gives the handler. Help
// lists commands in this same order.
const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
#define COMMAND(name, usage, summary) {#name, usage, summary, cmd_##name},
#include "cli/commands.def"
#undef COMMAND
    };
    return table;
}

namespace {

void printHelp(std::ostream& out) {
    out << "usage: klyxfs-cli <command> [options]\n\ncommands:\n";
    for (const Command& c : commands()) out << "  " << c.usage << "\n      " << c.summary << "\n";
    out << "  -h, --help, help\n      this text (after a command: that command's)\n"
           "  --version\n      print the version and exit\n";
    printGlobalOptionsHelp(out);
}

void printCommandHelp(const Command& c, std::ostream& out) {
    out << "usage: klyxfs-cli " << c.usage << "\n  " << c.summary << "\n";
    printGlobalOptionsHelp(out);
}

// "-h" or "--help" anywhere after the command name counts, even in the place of an option's value.
// So "set --frequency -h" prints help instead of failing.
bool asksForHelp(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "--help") != args.end() ||
           std::find(args.begin(), args.end(), "-h") != args.end();
}

// While a command writes JSON, the library's own console lines (printed on standard
// output, as a program calling the library sees them) go to standard error, so that
// standard output holds the one JSON document alone.
class ConsoleToStderr {
public:
    // stdout is flushed first, so anything printed earlier still reaches the real standard output.
    // If dup fails, nothing is redirected and the destructor only flushes.
    ConsoleToStderr() {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        if (saved_ >= 0) ::dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    // The flush pushes library lines buffered during the command out to standard error before
    // standard output is put back.
    ~ConsoleToStderr() {
        std::fflush(stdout);
        if (saved_ < 0) return;
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    // A copy would restore the descriptor twice and close saved_ twice.
    ConsoleToStderr(const ConsoleToStderr&) = delete;
    ConsoleToStderr& operator=(const ConsoleToStderr&) = delete;

private:
    int saved_ = -1;
};

// If the session cannot begin, the command never runs. endSession receives the command's exit code
// and returns the final one.
int runCommand(const Command& c, const GlobalOptions& options, const std::vector<std::string>& args,
               std::ostream& out, std::ostream& err) {
    if (!beginSession(options, err)) return EXIT_FAILED;
    const int code = c.run(Invocation{args, out, err});
    return endSession(options, code, out, err);
}

}  // namespace

int dispatch(const std::vector<std::string>& line, std::ostream& out, std::ostream& err) {
    GlobalOptions options;
    std::vector<std::string> argv;
    if (!parseGlobalOptions(line, options, argv, err)) return EXIT_USAGE;
    // With no command left after the global options, help goes to standard error and the exit code
    // is EXIT_USAGE.
    if (argv.empty()) {
        printHelp(err);
        return EXIT_USAGE;
    }
    if (argv[0] == "--help" || argv[0] == "-h" || argv[0] == "help") {
        printHelp(out);
        return EXIT_OK;
    }
    for (const Command& c : commands())
        if (argv[0] == c.name) {
            const std::vector<std::string> args(argv.begin() + 1, argv.end());
            if (asksForHelp(args)) {
                printCommandHelp(c, out);
                return EXIT_OK;
            }
            // With --json, the command writes into a buffer while the console is diverted. The
            // scope below restores standard output before the buffer is printed, and that happens
            // even when the command fails.
            if (std::find(args.begin(), args.end(), "--json") == args.end())
                return runCommand(c, options, args, out, err);
            std::ostringstream json;
            int code = EXIT_OK;
            {
                const ConsoleToStderr console;
                code = runCommand(c, options, args, json, err);
            }
            out << json.str();
            return code;
        }
    err << "klyxfs-cli: unknown command '" << argv[0] << "' (try --help)\n";
    return EXIT_USAGE;
}

}  // namespace cli
