// SPDX-License-Identifier: MIT
#include "sim/instrument_json.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/ds4520.h"
#include "sim/hmc1035.h"
#include "sim/mcp4561.h"
#include "sim/mcp4728.h"
#include "sim/output_model.h"

namespace sim {

// Keys come out in the order they are set, because ordered_json keeps insertion order.
std::string instrumentJson(SimulatedInstrument& inst) {
    using json = nlohmann::ordered_json;
    json j;
    // This checks the serial as serial() returns it now, so $KLYXFS_SIM_SERIAL applies.
    j["connected"] = inst.backend().isOpen(SimulatedInstrument::serial());

    json pll;
    if (const Hmc1035* hmc = inst.pinDevice<Hmc1035>()) {
        pll["powered"] = hmc->powered();
        const Hmc1035::Mode m = hmc->mode();
        // Any other mode comes out as null.
        pll["mode"] = m == Hmc1035::Mode::Open  ? json("open")
                      : m == Hmc1035::Mode::Hmc ? json("hmc")
                                                : json(nullptr);
        json regs = json::object();
        for (int r = 0; r < Hmc1035::kNumRegs; ++r) {
            char key[8];
            // Register keys are two-digit hex, so register 10 becomes "0x0A"; VCO keys are plain
            // decimal.
            std::snprintf(key, sizeof key, "0x%02X", r);
            regs[key] = hmc->reg(r);
        }
        json vco = json::object();
        for (int r = 0; r < Hmc1035::kNumVcoRegs; ++r) vco[std::to_string(r)] = hmc->vcoReg(r);
        pll["registers"] = regs;
        pll["vco"] = vco;
    }
    // Without an Hmc1035 the "pll" field is null.
    j["pll"] = pll;

    json expanders = json::array();
    for (const std::uint8_t address : SimulatedInstrument::kExpanderAddresses) {
        if (const Ds4520* d = inst.i2cDevice<Ds4520>(address)) {
            // Only bit 0 of the high register is kept, giving a 9-bit value: low 0x34 and high
            // 0x01 give 0x134.
            const unsigned ioControl =
                d->reg(ds4520reg::IOCTL_LO) | (d->reg(ds4520reg::IOCTL_HI) & 1u) << 8;
            expanders.push_back(
                {{"address", address}, {"io_control", ioControl}, {"pins", d->pinLevels()}});
        }
    }
    j["expanders"] = expanders;

    json dacs = json::array();
    for (const std::uint8_t address : SimulatedInstrument::kDacAddresses) {
        json codes = json::array();
        // Each DAC address gets a list even when no chip is fitted there (an empty list), so
        // positions follow kDacAddresses; expanders and pots skip missing chips and carry their
        // address instead.
        if (const Mcp4728* d = inst.i2cDevice<Mcp4728>(address))
            for (int ch = 0; ch < 4; ++ch) codes.push_back(d->output(ch).code);
        dacs.push_back(codes);
    }
    j["dacs"] = dacs;

    json pots = json::array();
    for (const std::uint8_t address : SimulatedInstrument::kPotAddresses) {
        if (const Mcp4561* d = inst.i2cDevice<Mcp4561>(address))
            pots.push_back({{"address", address}, {"wiper", d->wiper()}});
    }
    j["pots"] = pots;
    j["output_ghz"] = outputModel(inst).outputGHz;
    return j.dump();
}

}  // namespace sim

std::string simulatedInstrumentJson() { return sim::instrumentJson(sim::instrument()); }
