// SPDX-License-Identifier: MIT
// plan: the frequency plan of one output frequency, computed without hardware.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "core/frequency_plan.h"

namespace cli {

namespace {

// This text is written as-is into both JSON and text output, so the text form shows null too.
constexpr const char* NOT_APPLICABLE = "null";

std::string number(double v) {
    char buf[32];
    // Nine significant digits are enough to restore any float exactly: 0.1f prints as 0.100000001.
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

std::string optionalInt(const std::optional<int>& v) {
    return v ? std::to_string(*v) : NOT_APPLICABLE;
}

std::string optionalNumber(const std::optional<float>& v) {
    return v ? number(*v) : NOT_APPLICABLE;
}

// [ICNTP, THRP, THRN] of a doubler the band uses.
std::string biasOf(const std::optional<float>& freq) {
    // A band that does not use this doubler gives null instead of an array.
    if (!freq) return NOT_APPLICABLE;
    const DoublerBias b = doublerBias(*freq);
    return "[" + number(b.ICNTP) + "," + number(b.THRP) + "," + number(b.THRN) + "]";
}

// The plan as (key, JSON value) pairs, in the order of the plan record.
std::vector<std::pair<std::string, std::string>> planFields(const BandPlan& p) {
    // Each value is already JSON text (a number, true or false, null or an array), which printJson
    // writes without quotes.
    return {
        {"row", std::to_string(p.row)},
        {"band", std::to_string(p.row + 1)},
        {"lowRangeFactor", std::to_string(p.lowRangeFactor)},
        {"scaledFreq", number(p.scaledFreq)},
        {"prescalar", number(p.prescalar)},
        {"baseFreq", number(p.baseFreq)},
        {"vcoDivider", std::to_string(p.pll.vcoDivider)},
        {"pllInteger", std::to_string(p.pll.pllInteger)},
        {"pllFraction", std::to_string(p.pll.pllFraction)},
        {"fplxFreq", number(p.fplxFreq)},
        {"FPLXVC0", std::to_string(p.FPLXVC0)},
        {"FPLXVC1", std::to_string(p.FPLXVC1)},
        {"fplxThreshold", number(p.fplxThreshold)},
        {"fplxRestart", p.fplxRestart ? "true" : "false"},
        {"iox0", std::to_string(p.expanders.iox0)},
        {"iox4", std::to_string(p.expanders.iox4)},
        {"iox1", std::to_string(p.expanders.iox1)},
        {"subdividerByte", optionalInt(p.subdividerByte)},
        {"syncGranularity", std::to_string(p.syncGranularity)},
        {"doubler1Freq", optionalNumber(p.doubler1Freq)},
        {"doubler2Freq", optionalNumber(p.doubler2Freq)},
        {"doubler1Bias", biasOf(p.doubler1Freq)},
        {"doubler2Bias", biasOf(p.doubler2Freq)},
    };
}

void printJson(std::ostream& out, const std::vector<std::pair<std::string, std::string>>& fields) {
    out << "{";
    // The separator is empty before the first pair and a comma after it, so no comma trails the
    // last pair.
    const char* sep = "";
    for (const auto& [key, value] : fields) {
        out << sep << "\"" << key << "\":" << value;
        sep = ",";
    }
    out << "}\n";
}

// A whole argument that reads as a finite number.
std::optional<float> parseGHz(const std::string& s) {
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    const float v = std::strtof(s.c_str(), &end);
    // Trailing text such as "10GHz" is rejected. strtof skips leading whitespace, and an overflow
    // to infinity fails the finite test.
    if (*end != '\0' || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

int cmd_plan(const Invocation& inv) {
    bool asJson = false;
    std::optional<std::string> arg;
    for (const std::string& a : inv.args) {
        if (a == "--json") {
            asJson = true;
        } else if (!arg && !(a.size() > 1 && a[0] == '-' && a[1] == '-')) {
            arg = a;
        } else {
            inv.err << "klyxfs-cli plan: unexpected argument '" << a << "'\n";
            return EXIT_USAGE;
        }
    }
    if (!arg) {
        inv.err << "klyxfs-cli plan: missing frequency (usage: plan <GHz> [--json])\n";
        return EXIT_USAGE;
    }
    const std::optional<float> ghz = parseGHz(*arg);
    if (!ghz) {
        inv.err << "klyxfs-cli plan: '" << *arg << "' is not a frequency in GHz\n";
        return EXIT_USAGE;
    }

    const std::optional<BandPlan> plan = planFrequency(*ghz);
    if (!plan) {
        // JSON mode still prints an object, so scripts can parse the failure; both modes return
        // EXIT_FAILED.
        if (asJson)
            inv.out << "{\"plan\":null}\n";
        else
            inv.out << number(*ghz) << " GHz: no band holds this frequency\n";
        return EXIT_FAILED;
    }
    const auto fields = planFields(*plan);
    if (asJson) {
        printJson(inv.out, fields);
    } else {
        // Text mode prints one key and value per line, in the same order as the JSON.
        for (const auto& [key, value] : fields) inv.out << key << " " << value << "\n";
    }
    return EXIT_OK;
}

}  // namespace cli
