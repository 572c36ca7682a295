// dump: one of the Debug panel's console dumps, on the instrument as it is (opened
// without the bring-up, so what it holds is what is shown).
#include <ostream>
#include <string>

#include "app/exported.h"
#include "chips/ds4520.h"
#include "chips/mcp4561.h"
#include "chips/mcp4728.h"
#include "cli/commands.h"
#include "pll/spi_comms.h"

namespace cli {

namespace {

struct Dump {
    const char* name;
    void (*run)();
};

constexpr Dump kDumps[] = {
    {"pll", hmc1035_pll_dump},
    {"iox", DS4520_IO_dump},
    {"dacs", mcp4728_dac_dump},
    {"pots", mcp4561_pot_dump},
    {"leds", ledTest},
};

}  // namespace

int cmd_dump(const Invocation& inv)
{
    if (inv.args.size() != 1) {
        inv.err << "klyxfs-cli dump: name one of pll, iox, dacs, pots, leds\n";
        return EXIT_USAGE;
    }
    for (const Dump& d : kDumps) {
        if (inv.args[0] != d.name)
            continue;
        if (!openExportedInstrument()) {
            inv.err << "klyxfs-cli dump: no instrument attached\n";
            return EXIT_FAILED;
        }
        inv.out.flush();
        d.run();
        return EXIT_OK;
    }
    inv.err << "klyxfs-cli dump: unknown dump '" << inv.args[0] << "' (pll, iox, dacs, pots, leds)\n";
    return EXIT_USAGE;
}

}  // namespace cli
