#include "cli/commands.h"

#include <ostream>

#include "cli/session.h"

namespace cli {

const std::vector<Command>& commands()
{
    static const std::vector<Command> table = {
#define COMMAND(name, usage, summary) {#name, usage, summary, cmd_##name},
#include "cli/commands.def"
#undef COMMAND
    };
    return table;
}

namespace {

void printHelp(std::ostream& out)
{
    out << "usage: klyxfs-cli <command> [options]\n\ncommands:\n";
    for (const Command& c : commands())
        out << "  " << c.usage << "\n      " << c.summary << "\n";
    out << "  --help\n      this text\n";
    printGlobalOptionsHelp(out);
}

}  // namespace

int dispatch(const std::vector<std::string>& line, std::ostream& out, std::ostream& err)
{
    GlobalOptions options;
    std::vector<std::string> argv;
    if (!parseGlobalOptions(line, options, argv, err))
        return EXIT_USAGE;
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
            if (!beginSession(options, err))
                return EXIT_FAILED;
            const int code = c.run(Invocation{std::vector<std::string>(argv.begin() + 1, argv.end()), out, err});
            return endSession(options, code, out, err);
        }
    err << "klyxfs-cli: unknown command '" << argv[0] << "' (try --help)\n";
    return EXIT_USAGE;
}

}  // namespace cli
