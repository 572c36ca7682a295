// SPDX-License-Identifier: MIT
// dump: one of the Debug panel's console dumps, on the instrument as it is (opened
// without the bring-up, so what it holds is what is shown).
#include <ostream>
#include <string>
#include <vector>

#include "app/exported.h"
#include "chips/ds4520.h"
#include "cli/commands.h"
#include "core/default_instrument.h"
#include "ui/console_reports.h"

namespace cli {

namespace {

struct Dump {
    const char* name;
    void (*run)(Instrument&);
    const char* writes;  // what it stores for good, which the operator confirms with --yes
};

constexpr Dump kDumps[] = {
    {"pll", printPllDump, nullptr},
    {"iox", printExpanderDump, nullptr},
    {"dacs", printDacDump, nullptr},
    {"pots", printPotDump,
     "writes a test pattern into the EEPROM of potentiometer 0x5A (its data memory, addresses "
     "6..15), "
     "replacing what it holds"},
    {"leds", ledTest, nullptr},
};
constexpr const char* CONFIRM = "--yes";

}  // namespace

int cmd_dump(const Invocation& inv) {
    std::vector<std::string> names;
    bool confirmed = false;
    for (const std::string& a : inv.args) {
        if (a == CONFIRM)
            confirmed = true;
        else
            names.push_back(a);
    }
    if (names.size() != 1) {
        inv.err << "klyxfs-cli dump: name one of pll, iox, dacs, pots, leds\n";
        return EXIT_USAGE;
    }
    for (const Dump& d : kDumps) {
        if (names[0] != d.name) continue;
        if (d.writes && !confirmed) {
            inv.err << "klyxfs-cli dump: " << d.name << " " << d.writes << "; add " << CONFIRM
                    << " to go ahead\n";
            return EXIT_USAGE;
        }
        if (!openExportedInstrument()) {
            inv.err << "klyxfs-cli dump: no instrument attached\n";
            return EXIT_FAILED;
        }
        inv.out.flush();
        d.run(defaultInstrument());
        return EXIT_OK;
    }
    inv.err << "klyxfs-cli dump: unknown dump '" << names[0] << "' (pll, iox, dacs, pots, leds)\n";
    return EXIT_USAGE;
}

}  // namespace cli
