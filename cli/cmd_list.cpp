// list: the attached instruments (or every FTDI device) with the index the USB
// layer opens them by, their description and serial number, tab-separated.
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "app/exported.h"
#include "cli/commands.h"
#include "link/d2xx.h"
#include "link/lowlevel.h"

namespace cli {

namespace {

// A list field is NUL-terminated only when shorter than the field.
template <size_t N>
std::string field(const char (&text)[N])
{
    return std::string(text, strnlen(text, N));
}

}  // namespace

int cmd_list(const Invocation& inv)
{
    bool all = false;
    for (const std::string& a : inv.args) {
        if (a != "--all") {
            inv.err << "klyxfs-cli list: unexpected argument '" << a << "' (usage: list [--all])\n";
            return EXIT_USAGE;
        }
        all = true;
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
    int shown = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!all && !isInstrumentDescription(devices[i].Description))
            continue;
        inv.out << i << "\t" << field(devices[i].Description) << "\t" << field(devices[i].SerialNumber) << "\n";
        ++shown;
    }
    if (shown == 0)
        inv.err << (all ? "klyxfs-cli list: no FTDI device attached\n" : "klyxfs-cli list: no instrument attached\n");
    return EXIT_OK;
}

}  // namespace cli
