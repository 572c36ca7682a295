#include "link/lowlevel.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/instrument_events.h"
#include "link/i2c_comms.h"

LowLevelState lowlevel;

void resetLowLevel() { lowlevel = LowLevelState{}; }

bool isInstrumentDescription(const char (&description)[FT_DESCRIPTION_SIZE]) {
    const std::size_t n = std::strlen(KLYX_DESCRIPTION);
    if (strnlen(description, FT_DESCRIPTION_SIZE) != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const auto a = static_cast<unsigned char>(description[i]);
        const auto b = static_cast<unsigned char>(KLYX_DESCRIPTION[i]);
        if (std::toupper(a) != std::toupper(b)) return false;
    }
    return true;
}

namespace {

// Rebuilds and reads the device list into lowlevel.deviceList; the number of
// records read, or 0 when either call fails or nothing is attached. The list
// never takes more than its ten records.
std::uint32_t readDeviceList(bool* listFailed) {
    std::uint32_t count = 0;
    *listFailed = false;
    if (FT_CreateDeviceInfoList(&count) != FT_OK || count == 0) return 0;
    count = DEVICE_LIST_SIZE;
    if (FT_GetDeviceInfoList(lowlevel.deviceList, &count) != FT_OK || count == 0) {
        *listFailed = true;
        return 0;
    }
    return count < DEVICE_LIST_SIZE ? count : DEVICE_LIST_SIZE;
}

bool heldOpen(FT_HANDLE h) { return h != FT_HANDLE_NONE && h != nullptr; }

// Baud rate, then asynchronous bit-bang with the I2C pins as outputs.
bool setUpPort(FT_HANDLE h) {
    return FT_SetBaudRate(h, KLYX_BAUD_RATE) == FT_OK &&
           FT_SetBitMode(h, PINS_I2C, FT_BITMODE_ASYNC_BITBANG) == FT_OK;
}

}  // namespace

int usb_aliveQ() {
    bool listFailed = false;
    const std::uint32_t count = readDeviceList(&listFailed);
    for (std::uint32_t i = 0; i < count; ++i)
        if (isInstrumentDescription(lowlevel.deviceList[i].Description)) return 1;
    return 0;
}

int init_usb() {
    bool listFailed = false;
    const FT_HANDLE previous = lowlevel.ftHandle;
    const std::uint32_t count = readDeviceList(&listFailed);
    if (count == 0) {
        if (listFailed && lowlevel.ftHandle != FT_HANDLE_NONE) FT_CyclePort(lowlevel.ftHandle);
        return 0;
    }

    int match = -1;
    for (std::uint32_t i = 0; i < count; ++i) {
        const FT_DEVICE_LIST_INFO_NODE& rec = lowlevel.deviceList[i];
        if (!isInstrumentDescription(rec.Description)) continue;
        lowlevel.ftHandle = rec.ftHandle;
        base::instrumentEvents().serialNumberFound(
            std::string(rec.SerialNumber, strnlen(rec.SerialNumber, FT_SERIAL_SIZE)));
        match = static_cast<int>(i);
    }
    if (lowlevel.ftHandle == FT_HANDLE_NONE) return 0;
    if (match < 0) {
        std::printf("Bug Check: Device KLYX_FS Not Found\n");
        std::fflush(stdout);
        return 0;
    }

    const FT_HANDLE listed = lowlevel.ftHandle;
    FT_HANDLE opened = FT_HANDLE_NONE;
    if (heldOpen(listed) && listed == previous) {
        // Our own handle on this very device: the device cannot be opened a second
        // time while we hold it, so its port is set up again on the handle we have.
        opened = listed;
    } else {
        // A stray handle of ours on the matched device would keep it from opening.
        if (heldOpen(listed)) FT_Close(listed);
        // The held handle stays in use until the new opening has succeeded.
        lowlevel.ftHandle = previous;
        if (FT_Open(match, &opened) != FT_OK) return 0;
    }
    if (!setUpPort(opened)) {
        if (opened != previous) FT_Close(opened);
        return 0;
    }
    // Only now is the replaced handle released, so that it is not leaked.
    if (heldOpen(previous) && previous != opened) FT_Close(previous);
    lowlevel.ftHandle = opened;
    lowlevel.pinDir = PINS_I2C;
    i2c_init(lowlevel.ftHandle);
    return 1;
}

void closeUsb() {
    if (lowlevel.ftHandle != FT_HANDLE_NONE) FT_Close(lowlevel.ftHandle);
}
