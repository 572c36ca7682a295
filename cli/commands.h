// SPDX-License-Identifier: MIT
#pragma once
// Subcommand dispatch of klyxfs-cli.
#include <iosfwd>
#include <string>
#include <vector>

namespace cli {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;  // the command ran and could not do its work
constexpr int EXIT_USAGE = 2;   // unknown command or option, missing argument

struct Invocation {
    std::vector<std::string> args;  // after the command name
    std::ostream& out;
    std::ostream& err;
};

using Handler = int (*)(const Invocation&);

struct Command {
    const char* name;
    const char* usage;
    const char* summary;
    Handler run;
};

const std::vector<Command>& commands();

// Runs argv as the command line does; returns the exit code.
int dispatch(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err);

// Handlers, declared from commands.def.
#define COMMAND(name, usage, summary) int cmd_##name(const Invocation& inv);
#include "cli/commands.def"
#undef COMMAND

}  // namespace cli
