// SPDX-License-Identifier: MIT
// list: the attached instruments (or every FTDI device) with the index the USB
// layer opens them by, their description and serial number, tab-separated or as
// a JSON array.
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/exported.h"
#include "cli/commands.h"
#include "link/d2xx.h"
#include "link/lowlevel.h"
#include "core/default_instrument.h"

namespace cli {

namespace {

// A list field is NUL-terminated only when shorter than the field.
template <size_t N>
std::string field(const char (&text)[N]) {
    return std::string(text, strnlen(text, N));
}

// An instrument, and the chosen one when --serial names it.
bool shown(const FT_DEVICE_LIST_INFO_NODE& d) {
    if (!usb_is_instrument(d.Description)) return false;
    return defaultInstrument().port.chosenSerial.empty() ||
           defaultInstrument().port.chosenSerial == field(d.SerialNumber);
}

}  // namespace

int cmd_list(const Invocation& inv) {
    bool all = false;
    bool json = false;
    for (const std::string& a : inv.args) {
        if (a == "--all") {
            all = true;
        } else if (a == "--json") {
            json = true;
        } else {
            inv.err << "klyxfs-cli list: unexpected argument '" << a
                    << "' (usage: list [--all] [--json])\n";
            return EXIT_USAGE;
        }
    }
    useExportedBackend();
    std::uint32_t count = 0;
    if (FT_CreateDeviceInfoList(&count) != FT_OK) {
        inv.err << "klyxfs-cli list: the USB device list cannot be read\n";
        return EXIT_FAILED;
    }
    std::vector<FT_DEVICE_LIST_INFO_NODE> devices(count);
    if (count > 0 && FT_GetDeviceInfoList(devices.data(), &count) != FT_OK) {
        inv.err << "klyxfs-cli list: the USB device list cannot be read\n";
        return EXIT_FAILED;
    }
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    int listed = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!all && !shown(devices[i])) continue;
        const std::string description = field(devices[i].Description);
        const std::string serial = field(devices[i].SerialNumber);
        ++listed;
        if (json)
            rows.push_back({{"index", i}, {"description", description}, {"serial", serial}});
        else
            inv.out << i << "\t" << description << "\t" << serial << "\n";
    }
    if (json) inv.out << rows.dump() << "\n";
    if (listed == 0)
        inv.err << (all ? "klyxfs-cli list: no FTDI device attached\n"
                        : "klyxfs-cli list: no instrument attached\n");
    return EXIT_OK;
}

}  // namespace cli
