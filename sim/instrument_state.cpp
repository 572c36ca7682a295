// SPDX-License-Identifier: MIT
#include "sim/instrument_state.h"

#include <array>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "sim/ds4520.h"
#include "sim/hmc1035.h"
#include "sim/instrument.h"
#include "sim/mcp4561.h"
#include "sim/mcp4728.h"

namespace sim {

namespace {

using json = nlohmann::ordered_json;

// restore refuses any state whose format string or version differs from these.
constexpr const char* kFormat = "klyxfs simulated instrument";
constexpr int kVersion = 1;

constexpr std::int64_t kByteMax = 0xFF;
constexpr std::int64_t kDacCodeMax = 0xFFF;
constexpr std::int64_t kDacPowerDownMax = 3;
constexpr std::int64_t kPotWordMax = 0x1FF;
constexpr std::int64_t kPllDataMax = 0xFFFFFF;
constexpr std::int64_t kVcoValueMax = 0x1FFFF;  // 24-bit gateway data above its 7 low bits
constexpr std::int64_t kWordMax = 0xFFFFFFFF;
// Bounds the two bit counts to 0..32, the bits in one PLL word.
constexpr std::int64_t kPllWordBits = 32;
// Counts are kept within a 32-bit signed int, so the casts to int below cannot overflow.
constexpr std::int64_t kCountMax = 0x7FFFFFFF;

// save indexes this list by the mode's integer value and restorePll casts the index back, so the
// order must follow Hmc1035::Mode.
const char* const kPllModes[] = {"off", "undecided", "open", "hmc"};

[[noreturn]] void refuse(const std::string& where, const std::string& what) {
    // Messages read "where: what", for example "port.mode: not a bit-bang mode".
    throw std::runtime_error(where + ": " + what);
}

const json& field(const json& j, const std::string& where, const char* key) {
    // Refusing non-objects and missing keys here lets callers index the result without further
    // checks.
    if (!j.is_object()) refuse(where, "not an object");
    if (!j.contains(key)) refuse(where, std::string("no \"") + key + "\"");
    return j[key];
}

std::int64_t number(const json& j, const std::string& where, std::int64_t lo, std::int64_t hi) {
    // Only JSON integers pass; 3.0 is stored as a float and is refused.
    if (!j.is_number_integer()) refuse(where, "not a whole number");
    const std::int64_t v = j.get<std::int64_t>();
    if (v < lo || v > hi) refuse(where, "out of range");
    return v;
}

std::int64_t number(const json& j, const std::string& where, const char* key, std::int64_t lo,
                    std::int64_t hi) {
    // The path grows with the key, so where "port" with key "latch" reports as "port.latch".
    return number(field(j, where, key), where + "." + key, lo, hi);
}

bool flag(const json& j, const std::string& where, const char* key) {
    const json& v = field(j, where, key);
    if (!v.is_boolean()) refuse(where + "." + key, "not true or false");
    return v.get<bool>();
}

// A fixed-length list of whole numbers lo..hi into out.
template <class Array>
void numbers(const json& j, const std::string& where, const char* key, Array& out, std::int64_t lo,
             std::int64_t hi) {
    const json& v = field(j, where, key);
    const std::string at = where + "." + key;
    // The length must equal the target's size exactly; each element is range-checked before it is
    // cast to the element type.
    if (!v.is_array() || v.size() != std::size(out))
        refuse(at, "not a list of " + std::to_string(std::size(out)) + " numbers");
    for (std::size_t i = 0; i < std::size(out); ++i)
        out[i] = static_cast<std::decay_t<decltype(out[i])>>(
            number(v[i], at + "[" + std::to_string(i) + "]", lo, hi));
}

// The one entry of a list that describes the chip at this address.
const json& chipEntry(const json& state, const char* list, std::uint8_t address) {
    // Each fitted chip needs exactly one entry at its address; entries for other addresses are
    // skipped.
    const json& entries = field(state, "state", list);
    if (!entries.is_array()) refuse(list, "not a list");
    const json* found = nullptr;
    for (const json& e : entries) {
        // Every entry's address is checked, so a malformed entry anywhere in the list refuses the
        // whole state.
        if (number(e, list, "address", 0, kByteMax) != address) continue;
        if (found) refuse(list, "chip " + std::to_string(address) + " given twice");
        found = &e;
    }
    if (!found) refuse(list, "no chip at address " + std::to_string(address));
    return *found;
}

}  // namespace

// The models' private state, in both directions.
struct StateCodec {
    static json channel(const Mcp4728::Channel& c) {
        return {{"code", c.code}, {"vref", c.vref}, {"pd", c.pd}, {"gain", c.gain}};
    }

    static json channels(const std::array<Mcp4728::Channel, 4>& list) {
        json out = json::array();
        for (const auto& c : list) out.push_back(channel(c));
        return out;
    }

    static void channels(const json& j, const std::string& where, const char* key,
                         std::array<Mcp4728::Channel, 4>& out) {
        const json& v = field(j, where, key);
        const std::string at = where + "." + key;
        if (!v.is_array() || v.size() != out.size()) refuse(at, "not a list of 4 channels");
        for (std::size_t i = 0; i < out.size(); ++i) {
            const std::string c = at + "[" + std::to_string(i) + "]";
            out[i].code = static_cast<uint16_t>(number(v[i], c, "code", 0, kDacCodeMax));
            out[i].vref = flag(v[i], c, "vref");
            out[i].pd = static_cast<uint8_t>(number(v[i], c, "pd", 0, kDacPowerDownMax));
            out[i].gain = flag(v[i], c, "gain");
        }
    }

    static json save(SimulatedInstrument& inst) {
        json j;
        j["format"] = kFormat;
        j["version"] = kVersion;
        const Port& p = inst.port();
        // Only the port's register-like fields are saved; its read-back queue is not.
        j["port"] = {
            {"direction", p.dir_}, {"latch", p.latch_}, {"mode", p.mode_}, {"levels", p.levels_}};

        json expanders = json::array();
        // Chips are written in the order they were added; restore finds them by address, so the
        // order does not matter on reading.
        for (const Ds4520* d : inst.i2cDevices<Ds4520>())
            expanders.push_back({{"address", d->address()},
                                 {"registers", d->regs_},
                                 {"eeprom", d->eeprom_},
                                 {"pointer", d->pointer_}});
        j["expanders"] = expanders;

        json dacs = json::array();
        for (const Mcp4728* d : inst.i2cDevices<Mcp4728>())
            dacs.push_back({{"address", d->address()},
                            {"input", channels(d->input_)},
                            {"output", channels(d->output_)},
                            {"eeprom", channels(d->eeprom_)}});
        j["dacs"] = dacs;

        json pots = json::array();
        for (const Mcp4561* d : inst.i2cDevices<Mcp4561>())
            pots.push_back(
                {{"address", d->address()}, {"memory", d->mem_}, {"nonvolatile", d->nv_}});
        j["pots"] = pots;

        // The "pll" key is written only when an Hmc1035 is attached, and restore asks for it only
        // then.
        if (const Hmc1035* h = inst.pinDevice<Hmc1035>()) {
            j["pll"] = {{"on", h->on_},
                        {"mode", kPllModes[static_cast<int>(h->mode_)]},
                        {"pins", h->prev_},
                        {"registers", h->regs_},
                        {"vco", h->vcoRegs_},
                        {"shift_in", h->shiftIn_},
                        {"clocks_since_latch", h->clocksSinceLatch_},
                        {"read_out", h->readOut_},
                        {"read_out_left", h->readOutLeft_},
                        {"hmc_bits", h->hmcBits_},
                        {"hmc_read", h->hmcRead_},
                        {"hmc_out", h->hmcOut_},
                        {"sdo", h->sdo_}};
        }
        return j;
    }

    // Throws on the first thing that is missing or out of range; what it has set by then
    // stays set, so callers try it on a scratch instrument first.
    static void restore(SimulatedInstrument& inst, const json& j) {
        // The format is checked first, so a file of another kind gets that message before any
        // version or field error.
        if (!j.is_object() || !j.contains("format") || j["format"] != kFormat)
            refuse("format", std::string("not \"") + kFormat + "\"");
        if (number(j, "state", "version", 0, kCountMax) != kVersion)
            refuse("state.version", "not supported");

        const json& port = field(j, "state", "port");
        Port& p = inst.port();
        p.dir_ = static_cast<std::uint8_t>(number(port, "port", "direction", 0, kByteMax));
        p.latch_ = static_cast<std::uint8_t>(number(port, "port", "latch", 0, kByteMax));
        p.mode_ = static_cast<std::uint8_t>(number(port, "port", "mode", 0, kByteMax));
        // Any byte other than the three known bit-bang modes is refused, even though it fits the
        // range.
        if (p.mode_ != Port::kModeReset && p.mode_ != Port::kModeAsync &&
            p.mode_ != Port::kModeSync)
            refuse("port.mode", "not a bit-bang mode");
        p.levels_ = static_cast<std::uint8_t>(number(port, "port", "levels", 0, kByteMax));
        p.readback_.clear();  // a new run starts with the USB chip's read-back queue drained

        for (Ds4520* d : inst.i2cDevices<Ds4520>()) {
            const json& e = chipEntry(j, "expanders", d->address());
            numbers(e, "expanders", "registers", d->regs_, 0, kByteMax);
            numbers(e, "expanders", "eeprom", d->eeprom_, 0, kByteMax);
            d->pointer_ = static_cast<uint8_t>(number(e, "expanders", "pointer", 0, kByteMax));
            // Transfer-in-progress state is not saved; it is set to the values for a chip between
            // transfers, matching the idle bus restored below.
            d->expectPointer_ = false;
            d->wroteEeprom_ = false;
            d->busyUntil_ = -1.0;
        }
        for (Mcp4728* d : inst.i2cDevices<Mcp4728>()) {
            const json& e = chipEntry(j, "dacs", d->address());
            channels(e, "dacs", "input", d->input_);
            channels(e, "dacs", "output", d->output_);
            channels(e, "dacs", "eeprom", d->eeprom_);
            // The DAC likewise starts idle, with its read index back at the first byte.
            d->mode_ = Mcp4728::Mode::Idle;
            d->readIndex_ = 0;
        }
        for (Mcp4561* d : inst.i2cDevices<Mcp4561>()) {
            const json& e = chipEntry(j, "pots", d->address());
            numbers(e, "pots", "memory", d->mem_, 0, kPotWordMax);
            numbers(e, "pots", "nonvolatile", d->nv_, 0, kPotWordMax);
            // The pot waits for a fresh command byte.
            d->phase_ = Mcp4561::Phase::Command;
            d->busyUntil_ = -1.0;
        }
        if (Hmc1035* h = inst.pinDevice<Hmc1035>()) restorePll(*h, field(j, "state", "pll"));

        // The bus was idle when the state was kept; the pins are as they were, so the
        // devices see no edge.
        inst.i2c().reset();
        // The PLL and then the port are refreshed only once every model holds the restored state.
        if (Hmc1035* h = inst.pinDevice<Hmc1035>()) h->refresh();
        p.refresh();
    }

    static void restorePll(Hmc1035& h, const json& j) {
        const std::string at = "pll";
        h.on_ = flag(j, at, "on");
        const json& mode = field(j, at, "mode");
        bool known = false;
        // No break is needed: the names differ, so at most one matches, and a non-string mode
        // matches none.
        for (int m = 0; m < static_cast<int>(std::size(kPllModes)); ++m) {
            if (mode == kPllModes[m]) {
                h.mode_ = static_cast<Hmc1035::Mode>(m);
                known = true;
            }
        }
        if (!known) refuse("pll.mode", "not one of off, undecided, open, hmc");
        h.prev_ = static_cast<uint8_t>(number(j, at, "pins", 0, kByteMax));
        numbers(j, at, "registers", h.regs_, 0, kPllDataMax);
        numbers(j, at, "vco", h.vcoRegs_, 0, kVcoValueMax);
        h.shiftIn_ = static_cast<uint32_t>(number(j, at, "shift_in", 0, kWordMax));
        // These counters are range-checked but not cross-checked against shift_in or read_out.
        h.clocksSinceLatch_ =
            static_cast<int>(number(j, at, "clocks_since_latch", 0, kPllWordBits));
        h.readOut_ = static_cast<uint32_t>(number(j, at, "read_out", 0, kWordMax));
        h.readOutLeft_ = static_cast<int>(number(j, at, "read_out_left", 0, kPllWordBits));
        h.hmcBits_ = static_cast<int>(number(j, at, "hmc_bits", 0, kCountMax));
        h.hmcRead_ = flag(j, at, "hmc_read");
        h.hmcOut_ = static_cast<uint32_t>(number(j, at, "hmc_out", 0, kPllDataMax));
        h.sdo_ = flag(j, at, "sdo");
    }
};

std::string saveInstrumentState(SimulatedInstrument& inst) {
    // Indented by two spaces, so a saved state can be read and edited by hand.
    return StateCodec::save(inst).dump(2);
}

bool restoreInstrumentState(SimulatedInstrument& inst, const std::string& text,
                            std::string* error) {
    // With exceptions off, malformed text comes back as a discarded value instead of throwing.
    const json j = json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        if (error) *error = "not JSON";
        return false;
    }
    try {
        // A fresh instrument takes the same chip set from populate(), so any refusal happens here
        // and leaves inst untouched.
        SimulatedInstrument scratch;
        StateCodec::restore(scratch, j);
        // This second pass writes inst only after the scratch instrument has accepted the whole
        // state.
        StateCodec::restore(inst, j);
        return true;
    } catch (const std::exception& e) {
        // error is optional; when given, it receives the "where: what" message or "not JSON".
        if (error) *error = e.what();
        return false;
    }
}

}  // namespace sim
