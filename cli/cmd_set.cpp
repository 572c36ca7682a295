// set: brings the instrument up, then applies the given settings through the
// exported functions, in the order frequency, amplitude, sync divisor (a frequency
// reloads the sync divider, so the divisor goes last).
#include <optional>
#include <ostream>
#include <string>

#include "app/exported.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "core/frequency_plan.h"
#include "include/klyxfs.h"

namespace cli {

namespace {

struct SetArgs {
    std::optional<float> frequency;
    std::optional<float> amplitude;
    std::optional<int> divisor;
};

// Takes one option's value; false with a message on a missing, repeated or bad value.
template <class T>
bool takeValue(const Invocation& inv, size_t& i, std::optional<T>& slot, const char* what)
{
    const std::string& name = inv.args[i];
    if (slot) {
        inv.err << "klyxfs-cli set: " << name << " given twice\n";
        return false;
    }
    if (i + 1 >= inv.args.size()) {
        inv.err << "klyxfs-cli set: " << name << " needs " << what << "\n";
        return false;
    }
    const std::string& text = inv.args[++i];
    slot = numberArg<T>(text);
    if (!slot) {
        inv.err << "klyxfs-cli set: '" << text << "' is not " << what << " (" << name << ")\n";
        return false;
    }
    return true;
}

// The library limits what it is given; from the command line a value it would have
// to change is refused instead, with the range it takes.
template <class T>
bool withinRange(const Invocation& inv, const std::optional<T>& value, const char* name, T lo, T hi,
                 const char* unit)
{
    if (!value || (*value >= lo && *value <= hi))
        return true;
    inv.err << "klyxfs-cli set: " << name << " " << *value << " is outside " << lo << ".." << hi << unit
            << "\n";
    return false;
}

}  // namespace

int cmd_set(const Invocation& inv)
{
    SetArgs a;
    for (size_t i = 0; i < inv.args.size(); ++i) {
        const std::string& name = inv.args[i];
        bool ok = false;
        if (name == "--frequency")
            ok = takeValue(inv, i, a.frequency, "a frequency in GHz");
        else if (name == "--amplitude")
            ok = takeValue(inv, i, a.amplitude, "an amplitude in volts");
        else if (name == "--divisor")
            ok = takeValue(inv, i, a.divisor, "a whole number");
        else
            inv.err << "klyxfs-cli set: unexpected argument '" << name
                    << "' (usage: set [--frequency GHz] [--amplitude V] [--divisor N])\n";
        if (!ok)
            return EXIT_USAGE;
    }

    if (!withinRange(inv, a.frequency, "--frequency", FREQUENCY_MIN_GHZ, FREQUENCY_MAX_GHZ, " GHz") ||
        !withinRange(inv, a.amplitude, "--amplitude", AMPLITUDE_MIN_V, AMPLITUDE_MAX_V, " V") ||
        !withinRange(inv, a.divisor, "--divisor", 1, SYNC_DIVISOR_MAX, ""))
        return EXIT_USAGE;

    // Without the instrument the bring-up would still run against nothing: look first.
    if (!openExportedInstrument()) {
        inv.err << "klyxfs-cli set: no instrument attached\n";
        return EXIT_FAILED;
    }
    const int opened = usb_init();
    if (opened < 0) {
        inv.err << "klyxfs-cli set: the main panel could not be loaded from main.uir\n";
        return EXIT_FAILED;
    }
    if (opened == 0) {
        inv.err << "klyxfs-cli set: the instrument could not be opened\n";
        return EXIT_FAILED;
    }
    if (a.frequency)
        set_frequency(*a.frequency);
    if (a.amplitude)
        set_amplitude(*a.amplitude);
    if (a.divisor)
        set_divide_ratio(*a.divisor);
    return EXIT_OK;
}

}  // namespace cli
