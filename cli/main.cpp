// klyxfs-cli: the instrument's functions and the program's data from a shell.
#include <iostream>

#include "cli/commands.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return cli::dispatch(args, std::cout, std::cerr);
}
