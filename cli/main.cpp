// klyxfs-cli: the instrument's functions and the program's data from a shell.
#include <iostream>

#include "cli/commands.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--version") {
        std::cout << "klyxfs-cli " KLYXFS_VERSION "\n";
        return 0;
    }
    return cli::dispatch(args, std::cout, std::cerr);
}
