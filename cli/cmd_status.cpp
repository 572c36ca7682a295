// SPDX-License-Identifier: MIT
// status: what the instrument holds, read back over its buses (the PLL's serial bus and
// I2C; the simulated instrument is asked the same way), and what follows from it.
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/exported.h"
#include "chips/mcp4561.h"
#include "chips/mcp4728.h"
#include "cli/commands.h"
#include "core/default_instrument.h"
#include "core/readback.h"

namespace cli {

namespace {

using json = nlohmann::ordered_json;

// Uppercase hex with no prefix or padding, so 26 prints as "1A" and 0 as "0".
std::string hex(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", v);
    return buf;
}

// GHz to the kHz, without trailing zeros.
std::string ghz(double v) {
    // "%.6f" keeps six decimals of a GHz value, which is the kHz. Zeros are trimmed from the
    // right, and then a dot left bare is removed: 12.500000 becomes "12.5", and 10.000000 becomes
    // "10." and then "10".
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    std::string s = buf;
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s;
}

// The address for a chip index is MCP4728_ADDR_BASE plus twice the index, so chip 1 sits two above
// the base.
std::uint8_t dacAddress(int chip) {
    return static_cast<std::uint8_t>(MCP4728_ADDR_BASE + 2 * chip);
}

// Every key is always present; anything the readback could not establish appears as JSON null
// rather than being left out.
json statusJson(const InstrumentReadback& rb, const ReadbackStatus& st) {
    json regs = json::object();
    for (int r = 0; r < PLL_READBACK_REGS; ++r) {
        char key[8];
        // Register keys are two-digit uppercase hex such as "0x00" and "0x1F". The 8-byte buffer
        // holds them for any register number below 256.
        std::snprintf(key, sizeof key, "0x%02X", r);
        regs[key] = rb.pll[r];
    }
    json expanders = json::array();
    for (int i = 0; i < DS4520_COUNT; ++i) {
        const ExpanderReadback& x = rb.iox[i];
        // Each expander's entry carries its bus address from ds4520_address alongside its four raw
        // registers.
        expanders.push_back({{"address", ds4520_address(static_cast<std::uint8_t>(i))},
                             {"config", x.config},
                             {"pullups", x.pullups},
                             {"io_control", x.ioControl},
                             {"pins", x.levels}});
    }
    // rb.dacCodes is flat, one chip after another, so chip c, channel ch is at c*DAC_CHANNELS+ch.
    // Here it is regrouped as one array of codes per chip.
    json dacs = json::array();
    for (int chip = 0; chip < DAC_CHIPS; ++chip) {
        json codes = json::array();
        for (int ch = 0; ch < DAC_CHANNELS; ++ch)
            codes.push_back(rb.dacCodes[chip * DAC_CHANNELS + ch]);
        dacs.push_back(codes);
    }
    json pots = json::array();
    // Only the fitted pots are listed. rb.potWipers is indexed by the pot's index, not by its
    // position in FITTED_POTS.
    for (int index : FITTED_POTS)
        pots.push_back({{"address", mcp4561_address(index)}, {"wiper", rb.potWipers[index]}});

    // Turns an unset optional into null, so callers of the JSON can test for null instead of a
    // missing key.
    auto optional = [](const auto& v) { return v ? json(*v) : json(nullptr); };
    return {{"up", st.up},
            {"pll",
             {{"answers", st.pllAnswers},
              {"locked", st.locked},
              {"registers", regs},
              {"division_ratio", st.divisionRatio},
              {"vco_divider", optional(st.vcoDivider)}}},
            {"expanders_configured", st.expandersConfigured},
            {"expanders", expanders},
            {"dacs", dacs},
            {"pots", pots},
            {"output_ghz", optional(st.outputGHz)},
            {"dvrx_ratio", st.dividerRatio},
            {"subdivider_ratio", st.subdividerRatio},
            {"doublers", st.doublers},
            {"sync_divisor", st.syncDivisor},
            {"amplitude_v", st.amplitudeV},
            {"rf_on", st.rfOn},
            {"rf_line_in_band", st.rfLineInBand}};
}

void printText(std::ostream& out, const InstrumentReadback& rb, const ReadbackStatus& st) {
    // When the instrument is not up, every reason that applies is appended, so both the PLL and
    // the expanders can be named on one line.
    out << "instrument    "
        << (st.up ? "up"
                  : std::string("not up:") + (st.pllAnswers ? "" : " the PLL does not answer") +
                        (st.expandersConfigured ? "" : " the expanders are not configured"))
        << "\n";
    out << "output        "
        << (st.outputGHz ? ghz(*st.outputGHz) + " GHz" : std::string("not known")) << ", RF "
        << (st.rfOn ? "on" : "off") << (st.rfLineInBand ? "" : " (the band keeps the RF line low)")
        << "\n";
    out << "sync divisor  " << st.syncDivisor << "\n";
    char amplitude[64];
    std::snprintf(amplitude, sizeof amplitude, "%.4f V (wiper %d)", st.amplitudeV,
                  st.amplitudeWiper);
    out << "amplitude     " << amplitude << "\n";
    // rb.pll[0] is printed as the PLL's identity; the full register dump follows on its own line.
    out << "PLL           identity " << hex(rb.pll[0]) << (st.locked ? ", locked" : ", not locked")
        << ", ratio " << st.divisionRatio << ", VCO output divider "
        << (st.vcoDivider ? std::to_string(*st.vcoDivider) : std::string("not known")) << "\n";
    out << "PLL registers";
    for (int r = 0; r < PLL_READBACK_REGS; ++r) out << " " << hex(rb.pll[r]);
    out << "\n";
    for (int i = 0; i < DS4520_COUNT; ++i) {
        const ExpanderReadback& x = rb.iox[i];
        out << "expander " << hex(ds4520_address(static_cast<std::uint8_t>(i))) << "  config "
            << hex(x.config) << ", pull-ups " << hex(x.pullups) << ", I/O control "
            << hex(x.ioControl) << ", pins " << hex(x.levels) << "\n";
    }
    // The DAC's address is computed the same way as in the JSON, though the JSON output lists only
    // the codes.
    for (int chip = 0; chip < DAC_CHIPS; ++chip) {
        out << "DAC " << hex(dacAddress(chip)) << "        codes";
        for (int ch = 0; ch < DAC_CHANNELS; ++ch)
            out << " " << rb.dacCodes[chip * DAC_CHANNELS + ch];
        out << "\n";
    }
    for (int index : FITTED_POTS)
        out << "pot " << hex(mcp4561_address(index)) << "        wiper " << rb.potWipers[index]
            << "\n";
}

}  // namespace

// The only option accepted is --json, and giving it more than once is harmless. Any other argument
// returns EXIT_USAGE before the instrument is opened.
int cmd_status(const Invocation& inv) {
    bool asJson = false;
    for (const std::string& a : inv.args) {
        if (a != "--json") {
            inv.err << "klyxfs-cli status: unexpected argument '" << a
                    << "' (usage: status [--json])\n";
            return EXIT_USAGE;
        }
        asJson = true;
    }
    if (!openExportedInstrument()) {
        inv.err << "klyxfs-cli status: no instrument attached\n";
        return EXIT_FAILED;
    }
    // The whole readback is taken once and then decoded. Both outputs are built from that same
    // snapshot, so the raw values and the derived status always agree.
    const InstrumentReadback rb = readInstrument(defaultInstrument(), ReadbackScope::Everything);
    const ReadbackStatus st = decodeReadback(rb);
    if (asJson)
        inv.out << statusJson(rb, st).dump() << "\n";
    else
        printText(inv.out, rb, st);
    return EXIT_OK;
}

}  // namespace cli
