// SPDX-License-Identifier: MIT
// set: applies the given settings through the exported functions, in the order
// frequency, amplitude, sync divisor (a frequency reloads the sync divider, so the
// divisor goes last). An instrument found up keeps what is not named; a cold one, or
// any with --init, is brought up first. Prints what it applied.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/exported.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "core/frequency_plan.h"
#include "core/default_instrument.h"
#include "core/readback.h"
#include "include/klyxfs.h"

namespace cli {

namespace {

struct SetArgs {
    std::optional<float> frequency;
    std::optional<float> amplitude;
    std::optional<int> divisor;
    bool init = false;  // bring the instrument up even when it is up
    bool json = false;
};

// Takes one option's value; false with a message on a missing, repeated or bad value.
template <class T>
bool takeValue(const Invocation& inv, size_t& i, std::optional<T>& slot, const char* what) {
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

// What one run of set put into effect; a setting it did not touch is left out.
struct Applied {
    bool bringUp = false;
    std::optional<float> frequencyGHz;
    std::optional<float> amplitudeV;
    std::optional<int> syncDivisor;  // what the sync divider now holds
};

constexpr int FLOAT_DIGITS_MIN = 6;
constexpr int FLOAT_DIGITS_MAX = 9;  // enough for any single-precision value

// The shortest decimal that reads back as the same single-precision value.
std::string decimal(float v) {
    char buf[32];
    for (int digits = FLOAT_DIGITS_MIN; digits <= FLOAT_DIGITS_MAX; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(v));
        if (std::strtof(buf, nullptr) == v) break;
    }
    return buf;
}

void printApplied(std::ostream& out, const Applied& done, bool asJson) {
    using json = nlohmann::ordered_json;
    auto number = [](const std::optional<float>& v) {
        return v ? json(std::strtod(decimal(*v).c_str(), nullptr)) : json(nullptr);
    };
    if (asJson) {
        out << json{{"bring_up", done.bringUp},
                    {"frequency_ghz", number(done.frequencyGHz)},
                    {"amplitude_v", number(done.amplitudeV)},
                    {"sync_divisor", done.syncDivisor ? json(*done.syncDivisor) : json(nullptr)}}
                   .dump()
            << "\n";
        return;
    }
    std::vector<std::string> parts;
    if (done.bringUp) parts.push_back("bring-up");
    if (done.frequencyGHz) parts.push_back("frequency " + decimal(*done.frequencyGHz) + " GHz");
    if (done.amplitudeV) parts.push_back("amplitude " + decimal(*done.amplitudeV) + " V");
    if (done.syncDivisor) parts.push_back("sync divisor " + std::to_string(*done.syncDivisor));
    std::string line;
    for (const std::string& p : parts) line += (line.empty() ? "" : ", ") + p;
    out << "set: " << (line.empty() ? "nothing to change, the instrument is up" : line) << "\n";
}

// The library limits what it is given; from the command line a value it would have
// to change is refused instead, with the range it takes.
template <class T>
bool withinRange(const Invocation& inv, const std::optional<T>& value, const char* name, T lo, T hi,
                 const char* unit) {
    if (!value || (*value >= lo && *value <= hi)) return true;
    inv.err << "klyxfs-cli set: " << name << " " << *value << " is outside " << lo << ".." << hi
            << unit << "\n";
    return false;
}

}  // namespace

int cmd_set(const Invocation& inv) {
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
        else if (name == "--init")
            ok = a.init = true;
        else if (name == "--json")
            ok = a.json = true;
        else
            inv.err << "klyxfs-cli set: unexpected argument '" << name
                    << "' (usage: set [--frequency GHz] [--amplitude V] [--divisor N] [--init] "
                       "[--json])\n";
        if (!ok) return EXIT_USAGE;
    }

    if (!withinRange(inv, a.frequency, "--frequency", FREQUENCY_MIN_GHZ, FREQUENCY_MAX_GHZ,
                     " GHz") ||
        !withinRange(inv, a.amplitude, "--amplitude", AMPLITUDE_MIN_V, AMPLITUDE_MAX_V, " V") ||
        !withinRange(inv, a.divisor, "--divisor", 1, SYNC_DIVISOR_MAX, ""))
        return EXIT_USAGE;

    // Opened without the bring-up, so nothing is sent to an instrument that is absent.
    if (attachExportedInstrument() == 0) {
        inv.err << "klyxfs-cli set: no instrument attached\n";
        return EXIT_FAILED;
    }

    Applied done;
    if (a.init) {
        done.bringUp = true;
    } else {
        const InstrumentReadback found =
            readInstrument(defaultInstrument(), ReadbackScope::BringUpCheck);
        done.bringUp = !instrumentUp(found);
        if (!done.bringUp) {
            const int divisor = adoptInstrumentState(defaultInstrument(), found);
            // RF found off stays off through the frequency set here; in a band that keeps
            // the line low the choice cannot be read and stays on.
            const ReadbackStatus st = decodeReadback(found);
            adoptExportedSettings(divisor, st.rfOn || !st.rfLineInBand);
        }
    }
    if (done.bringUp) bringUpExportedInstrument();
    if (a.frequency) set_frequency(*a.frequency);
    if (a.amplitude) set_amplitude(*a.amplitude);
    if (a.divisor) set_divide_ratio(*a.divisor);

    float ghz = 0.0f, volts = 0.0f;
    int divisor = 0;
    get_applied(&ghz, &volts, &divisor);
    if (done.bringUp || a.frequency) done.frequencyGHz = ghz;
    if (done.bringUp || a.amplitude) done.amplitudeV = volts;
    if (done.bringUp || a.frequency || a.divisor) done.syncDivisor = divisor;
    printApplied(inv.out, done, a.json);
    return EXIT_OK;
}

}  // namespace cli
