// SPDX-License-Identifier: MIT
// klyxfs-cli: the instrument's functions and the program's data from a shell.
#include <cstdio>
#include <iostream>

#include "cli/commands.h"
#include "ui/version.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--version") {
        std::cout << "klyxfs-cli " KLYXFS_VERSION "\n";
        return 0;
    }
    int code = cli::dispatch(args, std::cout, std::cerr);
    // Output that did not reach its file or pipe (a full disk, /dev/full) is a failure.
    std::cout.flush();
    const bool lost = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout);
    if (lost) {
        std::cerr << "klyxfs-cli: cannot write to standard output\n";
        if (code == cli::EXIT_OK) code = cli::EXIT_FAILED;
    }
    return code;
}
